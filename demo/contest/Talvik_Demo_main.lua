-- The demonstration contest's init script.

function setup()
    Log.info("Welcome to the Talvik demo contest (" .. TALVIK_YEAR_STR .. ")")
    application:invoke_idle(function()
        Log.info("The demo contest is running")
    end)
end
