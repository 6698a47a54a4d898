// The close button on Windows (under Wine): WM_CLOSE posted to the real
// window while a key handler never returns stops the handler, and the close
// handler runs. SDL reads the message only while the handler runs, through
// the script watch.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

#include <string>

#include "host/Application.h"
#include "host/Window.h"
#include "tests/support/TestSupport.h"

namespace {

Uint32 post_close(Uint32, void* hwnd) {
    PostMessageW(static_cast<HWND>(hwnd), WM_CLOSE, 0, 0);
    return 0;
}

TEST(ScriptWatchWindows, TheCloseButtonStopsAnEndlessKeyHandlerAndTheCloseHandlerRuns) {
    // The Windows video driver, not the dummy one: the message goes through
    // SDL's window procedure as a press of the button does. The 5 s limit
    // fails the test, instead of hanging it, when the message is not read.
    SDL_setenv("SDL_VIDEODRIVER", "windows", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError();
    {
        ScriptHost host;
        ASSERT_TRUE(
            host.run("got = {} application:set_script_time_limit(5) "
                     "application:create_window_size_border(100, 100) w = application:get_window() "
                     "w:set_key_down_handler(function() got[#got + 1] = 'key' while true do end end) "
                     "w:set_close_handler(function() got[#got + 1] = 'close' application:stop() end)"))
            << host.error();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(host.app()->window()->sdl_window(), &info)) << SDL_GetError();
        SDL_Event key = {};
        key.type = SDL_KEYDOWN;
        key.key.keysym.scancode = SDL_SCANCODE_A;
        ASSERT_EQ(SDL_PushEvent(&key), 1);
        SDL_TimerID timer = SDL_AddTimer(300, post_close, info.info.win.window);
        std::string log = capture_log([&] { host.app()->run(); });
        SDL_RemoveTimer(timer);
        EXPECT_EQ(host.eval("return table.concat(got, ';')"), "key;close");
        EXPECT_EQ(lines_containing(log, "[ERR] window_key_down_callback stopped by a quit request at test:1").size(),
                  1u)
            << log;
    }
    SDL_Quit();
}

}  // namespace
