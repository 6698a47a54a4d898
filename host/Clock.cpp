/*
 * Serves time and timers from SDL through one replaceable pointer, which current_clock reads
 * afresh at each call.
 */
#include "host/Clock.h"

namespace talvik {

namespace {

class SystemClock : public Clock {
public:
    double now_ms() override {
        // Doubles keep the fraction: 15 counts at 10000 a second give 1.5 ms.
        return double(SDL_GetPerformanceCounter()) * 1000.0 / double(SDL_GetPerformanceFrequency());
    }
    uint32_t ticks_ms() override { return SDL_GetTicks(); }
    SDL_TimerID add_timer(uint32_t interval_ms, SDL_TimerCallback callback, void* param) override {
        return SDL_AddTimer(interval_ms, callback, param);
    }
    void remove_timer(SDL_TimerID id) override { SDL_RemoveTimer(id); }
};

SystemClock g_system_clock;
Clock* g_clock = &g_system_clock;

}  // namespace

Clock& current_clock() { return *g_clock; }

// Takes no ownership: the caller must keep clock alive while it is set.
void set_clock(Clock* clock) { g_clock = clock ? clock : &g_system_clock; }

}  // namespace talvik
