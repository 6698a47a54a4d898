/*
 * Reads and writes recorded sessions as lines of text, and converts their events to and from
 * SDL's. parse_session expects a header line, then settings and timed events in order of time;
 * format_session writes the same layout, so its field order has to match the parser's. The kind
 * strings ("move", "key_down" and so on) tie everything together: the parser, the formatter and
 * both converters each branch on them, so a new kind needs a place in all four. Apart from
 * constant tables there is no shared state.
 */
#include "tools/dev/Session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/Window.h"

namespace talvik {

namespace {

const char HEADER[] = "talvik-session 1";

// The counterpart of the quoted branch in split_line. A newline must be escaped because a session
// is read line by line; a quote or backslash would otherwise end the string or change the next
// character.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// Words and quoted strings of one line.
bool split_line(const std::string& line, std::vector<std::string>& words, std::vector<bool>& quoted) {
    // words and quoted grow together, so quoted[i] tells how words[i] was written. The parser
    // needs this to tell a comment from a quoted "#" and to insist on quotes around key names and
    // texts.
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
        } else if (line[i] == '"') {
            std::string word;
            i++;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    i++;
                    // Only \n has a meaning of its own. Any other escaped character stands for
                    // itself, which covers \" and \\.
                    word += line[i] == 'n' ? '\n' : line[i];
                } else {
                    word += line[i];
                }
                i++;
            }
            // The line ended before the closing quote. This is the only way splitting can fail.
            if (i >= line.size())
                return false;
            i++;
            words.push_back(word);
            quoted.push_back(true);
        } else {
            // An unquoted word runs to the next blank, and a quote in the middle of it is an
            // ordinary character.
            size_t j = line.find_first_of(" \t\r", i);
            if (j == std::string::npos)
                j = line.size();
            words.push_back(line.substr(i, j - i));
            quoted.push_back(false);
            i = j;
        }
    }
    return true;
}

bool to_int(const std::string& s, long long& value) {
    // Without this test an empty string would pass as 0, since strtoll would leave end on the
    // terminator.
    if (s.empty())
        return false;
    char* end = nullptr;
    // The whole word has to be a number: "-5" passes, "12x" does not. A number too large for long
    // long is clamped by strtoll, and bounds are left to the caller; a clamped time fails the
    // range test in parse_session.
    value = strtoll(s.c_str(), &end, 10);
    return *end == '\0';
}

// Scripts get X11's numbers for the back and forward buttons (8, 9), SDL
// numbers them 4 and 5.
uint8_t sdl_button(int script_button) { return uint8_t(script_button <= 3 ? script_button : script_button - 4); }

// The two arrays are parallel: a name and its SDL event share an index. The first pair is about
// the pointer, the second about keyboard focus.
const char* const FOCUS_NAMES[] = {"enter", "leave", "focus", "blur"};
const SDL_WindowEventID FOCUS_EVENTS[] = {SDL_WINDOWEVENT_ENTER, SDL_WINDOWEVENT_LEAVE, SDL_WINDOWEVENT_FOCUS_GAINED,
                                          SDL_WINDOWEVENT_FOCUS_LOST};

}  // namespace

bool parse_session(const std::string& text, Session& session, std::string& error) {
    // Starts from a fresh Session, so nothing of an earlier one survives. After a failure it holds
    // what was read before the bad line, and error says which line that was.
    session = Session();
    size_t start = 0;
    int number = 0;
    bool header = false;
    // With <=, a text that ends in a newline yields one more, empty line, which is skipped for
    // having no words. start then becomes text.size() + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        number++;
        std::vector<std::string> w;
        std::vector<bool> q;
        if (!split_line(line, w, q)) {
            error = "line " + std::to_string(number) + ": unclosed quote";
            return false;
        }
        // Blank lines and comments may come anywhere, also before the header. An unquoted word has
        // at least one character, so w[0][0] exists once q[0] is known to be false.
        if (w.empty() || (!q[0] && w[0][0] == '#'))
            continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (!header) {
            // The raw line is compared, and only its beginning, so a carriage return at its end
            // does no harm while leading blanks are refused.
            if (line.compare(0, strlen(HEADER), HEADER) != 0)
                return fail(std::string("expected \"") + HEADER + "\"");
            header = true;
            continue;
        }
        long long v = 0;
        if (w[0] == "seed" || w[0] == "start") {
            if (w.size() != 2 || !to_int(w[1], v))
                return fail(w[0] + " takes one number");
            if (w[0] == "seed")
                session.seed = uint32_t(v);
            else
                session.start = v;
            continue;
        }
        if (w[0] == "args") {
            // A bare "args" line gives an empty list with has_args set, which differs from having
            // no such line. format_session keeps the two apart in the same way.
            session.has_args = true;
            session.args.assign(w.begin() + 1, w.end());
            continue;
        }
        // Whatever is not a setting must begin with a time that fits 32 bits, so a misspelt
        // setting ends up here too; hence the wording of the message.
        if (!to_int(w[0], v) || v < 0 || v > 0xFFFFFFFFLL)
            return fail("expected a time in milliseconds or a setting");
        if (w.size() < 2)
            return fail("expected an event after the time");
        SessionEvent e;
        e.time = uint32_t(v);
        e.kind = w[1];
        std::vector<long long> n;
        // Wants exactly count numbers after the time and kind, and collects them in n in the order
        // written. On false n may be partly filled, but every caller then gives up on the session.
        auto numbers = [&](size_t count) {
            if (w.size() != count + 2)
                return false;
            for (size_t i = 2; i < w.size(); i++) {
                long long x;
                if (!to_int(w[i], x))
                    return false;
                n.push_back(x);
            }
            return true;
        };
        if (e.kind == "end") {
            if (w.size() != 2)
                return fail("end takes nothing");
            // The end is kept apart from the events and is not held to their order. If there are
            // several, the last one counts.
            session.end = e.time;
            continue;
        } else if (e.kind == "move") {
            if (!numbers(2))
                return fail("move takes x y");
            e.x = int(n[0]), e.y = int(n[1]);
        } else if (e.kind == "down" || e.kind == "up") {
            if (!numbers(3))
                return fail(e.kind + " takes x y button");
            e.x = int(n[0]), e.y = int(n[1]), e.button = int(n[2]);
        } else if (e.kind == "wheel") {
            if (!numbers(4))
                return fail("wheel takes dx dy x y");
            e.dx = int(n[0]), e.dy = int(n[1]), e.x = int(n[2]), e.y = int(n[3]);
        } else if (e.kind == "key_down" || e.kind == "key_up") {
            // Quotes are required because SDL's key names can contain blanks, as in "Left Shift".
            // Unquoted, the second half would be read as a flag.
            if (w.size() < 3 || !q[2])
                return fail(e.kind + " takes a quoted key name");
            e.text = w[2];
            // Checking the name here reports it with its line number, before session_event_to_sdl
            // has to turn it into a scancode.
            if (SDL_GetScancodeFromName(e.text.c_str()) == SDL_SCANCODE_UNKNOWN)
                return fail("unknown key name \"" + e.text + "\"");
            for (size_t i = 3; i < w.size(); i++) {
                if (w[i] == "shift")
                    e.shift = true;
                else if (w[i] == "ctrl")
                    e.ctrl = true;
                else if (w[i] == "alt")
                    e.alt = true;
                else if (w[i] == "repeat" && e.kind == "key_down")
                    e.repeat = true;
                else
                    return fail("unknown key flag " + w[i]);
            }
        } else if (e.kind == "text") {
            if (w.size() != 3 || !q[2])
                return fail("text takes a quoted text");
            e.text = w[2];
        } else if (e.kind == "focus") {
            if (w.size() != 3 ||
                std::find(std::begin(FOCUS_NAMES), std::end(FOCUS_NAMES), w[2]) == std::end(FOCUS_NAMES))
                return fail("focus takes \"enter\", \"leave\", \"focus\" or \"blur\"");
            e.text = w[2];
        } else if (e.kind == "quit") {
            if (w.size() != 2)
                return fail("quit takes nothing");
        } else {
            return fail("unknown event " + e.kind);
        }
        // Equal times are allowed and keep the order of the file. Comparing with the last event is
        // enough, as those before it are already in order.
        if (!session.events.empty() && e.time < session.events.back().time)
            return fail("times must not go back");
        session.events.push_back(e);
    }
    if (!header) {
        error = std::string("empty session: expected \"") + HEADER + "\"";
        return false;
    }
    return true;
}

// Gives the line without a newline, which format_session adds. The numbers must come in the
// parser's order: for the wheel that is dx dy x y, the amounts before the position.
std::string format_session_event(const SessionEvent& e) {
    std::string out = std::to_string(e.time) + " " + e.kind;
    if (e.kind == "move")
        out += " " + std::to_string(e.x) + " " + std::to_string(e.y);
    else if (e.kind == "down" || e.kind == "up")
        out += " " + std::to_string(e.x) + " " + std::to_string(e.y) + " " + std::to_string(e.button);
    else if (e.kind == "wheel")
        out += " " + std::to_string(e.dx) + " " + std::to_string(e.dy) + " " + std::to_string(e.x) + " " +
               std::to_string(e.y);
    else if (e.kind == "key_down" || e.kind == "key_up") {
        out += " " + quote(e.text);
        if (e.shift)
            out += " shift";
        if (e.ctrl)
            out += " ctrl";
        if (e.alt)
            out += " alt";
        if (e.repeat)
            out += " repeat";
    } else if (e.kind == "text" || e.kind == "focus")
        out += " " + quote(e.text);
    return out;
}

std::string format_session(const Session& s) {
    std::string out =
        std::string(HEADER) + "\nseed " + std::to_string(s.seed) + "\nstart " + std::to_string(s.start) + "\n";
    if (s.has_args) {
        out += "args";
        for (const std::string& a : s.args)
            out += " " + quote(a);
        out += "\n";
    }
    for (const SessionEvent& e : s.events)
        out += format_session_event(e) + "\n";
    // An end of 0 means none was set, so no line is written for it.
    if (s.end)
        out += std::to_string(s.end) + " end\n";
    return out;
}

// Returns false for a kind it does not know. The window id is put into each event except quit,
// which concerns the whole program.
bool session_event_to_sdl(const SessionEvent& e, uint32_t window_id, SDL_Event* sdl) {
    *sdl = SDL_Event{};
    if (e.kind == "move") {
        sdl->type = SDL_MOUSEMOTION;
        sdl->motion.windowID = window_id;
        sdl->motion.x = e.x;
        sdl->motion.y = e.y;
    } else if (e.kind == "down" || e.kind == "up") {
        sdl->type = e.kind == "down" ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        sdl->button.windowID = window_id;
        sdl->button.x = e.x;
        sdl->button.y = e.y;
        sdl->button.button = sdl_button(e.button);
        sdl->button.state = e.kind == "down" ? SDL_PRESSED : SDL_RELEASED;
        sdl->button.clicks = 1;
    } else if (e.kind == "wheel") {
        sdl->type = SDL_MOUSEWHEEL;
        sdl->wheel.windowID = window_id;
        // In SDL's wheel event x and y are the scrolled amounts, and the pointer's position goes
        // into mouseX and mouseY.
        sdl->wheel.x = e.dx;
        sdl->wheel.y = e.dy;
        sdl->wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        sdl->wheel.mouseX = e.x;
        sdl->wheel.mouseY = e.y;
    } else if (e.kind == "key_down" || e.kind == "key_up") {
        sdl->type = e.kind == "key_down" ? SDL_KEYDOWN : SDL_KEYUP;
        sdl->key.windowID = window_id;
        sdl->key.state = e.kind == "key_down" ? SDL_PRESSED : SDL_RELEASED;
        sdl->key.repeat = e.repeat ? 1 : 0;
        sdl->key.keysym.scancode = SDL_GetScancodeFromName(e.text.c_str());
        // The name fixes the physical key, and the key code is then looked up in the current
        // keyboard layout, so it can differ between machines.
        sdl->key.keysym.sym = SDL_GetKeyFromScancode(sdl->key.keysym.scancode);
        // A session doesn't record which side a modifier was on, so the left one stands for both.
        // Shift with ctrl gives KMOD_LSHIFT | KMOD_LCTRL, 0x0001 | 0x0040 = 0x0041.
        sdl->key.keysym.mod =
            uint16_t((e.shift ? KMOD_LSHIFT : 0) | (e.ctrl ? KMOD_LCTRL : 0) | (e.alt ? KMOD_LALT : 0));
    } else if (e.kind == "text") {
        // SDL's text events hold up to 31 bytes; longer texts are split on
        // character boundaries by the caller.
        sdl->type = SDL_TEXTINPUT;
        sdl->text.windowID = window_id;
        // Copies at most one byte less than the array holds, which leaves the last for the
        // terminator; strncpy fills up a shorter text with zeros.
        strncpy(sdl->text.text, e.text.c_str(), sizeof sdl->text.text - 1);
    } else if (e.kind == "focus") {
        sdl->type = SDL_WINDOWEVENT;
        sdl->window.windowID = window_id;
        for (size_t i = 0; i < 4; i++)
            if (e.text == FOCUS_NAMES[i])
                sdl->window.event = uint8_t(FOCUS_EVENTS[i]);
    } else if (e.kind == "quit") {
        sdl->type = SDL_QUIT;
    } else {
        return false;
    }
    return true;
}

bool session_event_from_sdl(const SDL_Event& sdl, uint32_t time, SessionEvent* e) {
    *e = SessionEvent{};
    // The time comes from the caller, not from SDL's own timestamp, so the recorder decides which
    // clock the session runs on.
    e->time = time;
    if (sdl.type == SDL_QUIT) {
        e->kind = "quit";
        return true;
    }
    WindowEvent w;
    // Decoding is left to the window's own function, so a session records what the window would
    // make of the event. What that function turns down, or gives a kind not listed below, is not
    // recorded.
    if (!window_event_from_sdl(sdl, &w))
        return false;
    switch (w.kind) {
    case WINDOW_MOUSE_MOVE: e->kind = "move"; break;
    case WINDOW_MOUSE_DOWN: e->kind = "down"; break;
    case WINDOW_MOUSE_UP: e->kind = "up"; break;
    case WINDOW_MOUSE_WHEEL: e->kind = "wheel"; break;
    case WINDOW_KEY_DOWN: e->kind = "key_down"; break;
    case WINDOW_KEY_UP: e->kind = "key_up"; break;
    case WINDOW_TEXT_INPUT: e->kind = "text"; break;
    case WINDOW_FOCUS: e->kind = "focus"; break;
    default: return false;
    }
    e->x = w.x, e->y = w.y, e->button = w.button, e->dx = w.dx, e->dy = w.dy;
    // w.text can be null, and a std::string must not be assigned a null pointer.
    e->text = w.text ? w.text : "";
    e->shift = w.shift, e->ctrl = w.ctrl, e->alt = w.alt, e->repeat = w.repeat;
    // A key SDL has no name for cannot be replayed.
    if ((e->kind == "key_down" || e->kind == "key_up") && e->text.empty())
        return false;
    return true;
}

}  // namespace talvik
