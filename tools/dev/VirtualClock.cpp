/*
 * Keeps pending timers in an unsorted list that advance_to searches afresh before each callback,
 * so callbacks may add or remove timers meanwhile. A callback finds m_now at its due time or
 * later. next_timer_ms tells a caller how far to advance for the next one.
 */
#include "tools/dev/VirtualClock.h"

namespace talvik {

SDL_TimerID VirtualClock::add_timer(uint32_t interval_ms, SDL_TimerCallback callback, void* param) {
    // Ids start at 1, as SDL keeps 0 for a timer that could not be added.
    m_timers.push_back({++m_last_id, m_now + interval_ms, interval_ms, callback, param});
    return m_last_id;
}

void VirtualClock::remove_timer(SDL_TimerID id) {
    for (size_t i = 0; i < m_timers.size(); i++)
        if (m_timers[i].id == id) {
            m_timers.erase(m_timers.begin() + long(i));
            return;
        }
}

double VirtualClock::next_timer_ms() const {
    double next = -1;
    for (const Timer& t : m_timers)
        if (next < 0 || t.due < next)
            next = t.due;
    return next;
}

void VirtualClock::advance_to(double t) {
    while (true) {
        // The earliest due timer, the first added among equals.
        size_t best = m_timers.size();
        for (size_t i = 0; i < m_timers.size(); i++)
            if (m_timers[i].due <= t && (best == m_timers.size() || m_timers[i].due < m_timers[best].due))
                best = i;
        if (best == m_timers.size())
            break;
        // A copy: a callback that changes m_timers can move or erase the element.
        Timer timer = m_timers[best];
        if (timer.due > m_now)
            m_now = timer.due;
        uint32_t next = timer.callback(timer.interval, timer.param);
        // The callback may have removed or added timers: find it again.
        for (size_t i = 0; i < m_timers.size(); i++) {
            if (m_timers[i].id != timer.id)
                continue;
            if (next == 0) {
                m_timers.erase(m_timers.begin() + long(i));
            } else {
                m_timers[i].interval = next;
                // Counted from the due time, so a long advance skips no tick: with a steady 10 ms
                // interval, a timer due at 10 runs at 10, 20 and 30 in advance_to(35), then waits
                // for 40.
                m_timers[i].due = timer.due + next;
            }
            break;
        }
    }
    if (t > m_now)
        m_now = t;
}

}  // namespace talvik
