// Where the main loop, the window timer and the animation timers take the
// time from: the system's clock, or one that a driver of the loop sets
// (a replay runs on a virtual clock that only moves when told to).
#pragma once

#include <SDL.h>

#include <cstdint>

namespace talvik {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds with a fraction, for pacing frames.
    virtual double now_ms() = 0;
    // Milliseconds as SDL_GetTicks counts them, for animations.
    virtual uint32_t ticks_ms() = 0;
    // As SDL_AddTimer and SDL_RemoveTimer: the callback returns the next
    // interval, or 0 to end the timer.
    virtual SDL_TimerID add_timer(uint32_t interval_ms, SDL_TimerCallback callback, void* param) = 0;
    virtual void remove_timer(SDL_TimerID id) = 0;
};

Clock& current_clock();
// Null puts the system clock back. Only while no window timer runs.
void set_clock(Clock* clock);

}  // namespace talvik
