// A clock that moves only when told to: the window timer's callbacks run
// on the main thread as their times are passed, in time order.
#pragma once

#include <vector>

#include "host/Clock.h"

namespace talvik {

class VirtualClock : public Clock {
public:
    double now_ms() override { return m_now; }
    uint32_t ticks_ms() override { return uint32_t(m_now); }
    SDL_TimerID add_timer(uint32_t interval_ms, SDL_TimerCallback callback, void* param) override;
    void remove_timer(SDL_TimerID id) override;

    // The time of the next timer callback, or a negative value when none runs.
    double next_timer_ms() const;
    // Runs every timer callback due up to t, then stands at t.
    void advance_to(double t);

private:
    struct Timer {
        SDL_TimerID id;
        double due;
        uint32_t interval;
        SDL_TimerCallback callback;
        void* param;
    };
    double m_now = 0;
    SDL_TimerID m_last_id = 0;
    std::vector<Timer> m_timers;
};

}  // namespace talvik
