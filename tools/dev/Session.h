// A recorded session: the input events the main loop took, each with its
// time in milliseconds from the start, and what a replay needs to run the
// same way (the random seed, the start time, the arguments). One line each:
//
//   talvik-session 1
//   seed 12345
//   start 1766083958
//   args "demo"
//   120 move 400 300
//   130 down 400 300 1
//   180 up 400 300 1
//   500 key_down "Return" shift ctrl alt repeat   (flags optional)
//   560 key_up "Return"
//   600 text "Tallinn"
//   700 wheel 0 1 400 300                          (dx dy x y)
//   800 focus "blur"                               (enter leave focus blur)
//   900 quit
//   90000 end
//
// Blank lines and lines starting with # are left out.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvik {

struct SessionEvent {
    uint32_t time;
    std::string kind;  // move down up key_down key_up text wheel focus quit
    int x = 0, y = 0, button = 0, dx = 0, dy = 0;
    std::string text;  // key name, text, focus change
    bool shift = false, ctrl = false, alt = false, repeat = false;
};

struct Session {
    uint32_t seed = 1;
    int64_t start = 0;
    std::vector<std::string> args;
    bool has_args = false;
    std::vector<SessionEvent> events;  // in time order
    uint32_t end = 0;                  // 0: at the last event
};

bool parse_session(const std::string& text, Session& session, std::string& error);
std::string format_session(const Session& session);
std::string format_session_event(const SessionEvent& event);

// The SDL event a session event stands for, for the window with that id.
bool session_event_to_sdl(const SessionEvent& event, uint32_t window_id, SDL_Event* sdl);
// The session event for an event the loop took; false for one a session
// does not keep (timer events: the clock makes them again).
bool session_event_from_sdl(const SDL_Event& sdl, uint32_t time, SessionEvent* event);

}  // namespace talvik
