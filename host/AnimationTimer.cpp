#include "host/AnimationTimer.h"

#include <cstdlib>

#include "base/Log.h"

namespace talvik {

const char* animation_completion_name(AnimationCompletion reason) {
    switch (reason) {
    case ANIMATION_COMPLETION_FINISHED: return "finished";
    case ANIMATION_COMPLETION_SKIPPED: return "skipped";
    case ANIMATION_COMPLETION_CANCELED: return "canceled";
    }
    ASSERT_MSG(false, "Unknown completion reason: %d", int(reason));
}

AnimationList::~AnimationList() { free(m_timers); }

bool AnimationList::grow() {
    uint32_t new_size = m_capacity == 0 ? 4 : m_capacity * 2;
    ASSERT(new_size >= m_num_timers);
    void* grown = realloc(m_timers, new_size * sizeof(AnimationTimer));
    if (!grown) {
        log_message(LOG_ERROR, "start_animation_timer: out of memory");
        return false;
    }
    m_timers = static_cast<AnimationTimer*>(grown);
    m_capacity = new_size;
    return true;
}

bool AnimationList::start(uint32_t duration, AnimationTickFn tick_fn, AnimationCompletionFn completion_fn, void* user,
                          uint32_t* id) {
    if (m_num_timers == m_capacity && !grow())
        return false;
    *id = m_next_id++;
    m_timers[m_num_timers++] = {*id, ANIMATION_PENDING, duration, 0, tick_fn, completion_fn, user};
    return true;
}

void AnimationList::request(uint32_t id, AnimationState state) {
    for (uint32_t i = 0; i < m_num_timers; i++) {
        AnimationTimer& t = m_timers[i];
        if (t.id != id)
            continue;
        if (t.state != ANIMATION_FINISHED && t.state != ANIMATION_DONE)
            t.state = state;
        return;
    }
}

bool AnimationList::kill_all() {
    bool any = false;
    // The count is read again each time: a completion may start animations.
    for (uint32_t i = 0; i < m_num_timers; i++) {
        if (m_timers[i].state == ANIMATION_DONE)
            continue;
        m_timers[i].state = ANIMATION_DONE;
        any = true;
        AnimationCompletionFn fn = m_timers[i].completion_fn;
        if (fn)
            fn(m_timers[i].user, ANIMATION_COMPLETION_CANCELED);
    }
    return any;
}

void AnimationList::update(uint32_t now) {
    // Callbacks may start animations, which can move the array: address
    // entry i afresh after every call.
    for (uint32_t i = 0; i < m_num_timers; i++) {
        if (m_timers[i].state == ANIMATION_PENDING) {
            m_timers[i].start = now;
            m_timers[i].state = ANIMATION_RUNNING;
        }
        if (m_timers[i].state == ANIMATION_RUNNING) {
            AnimationTimer& t = m_timers[i];
            double progress;
            // Unsigned arithmetic: the elapsed time survives the tick count's wrap.
            uint32_t elapsed = now - t.start;
            if (elapsed >= t.duration) {
                t.state = ANIMATION_FINISHED;
                progress = 1.0;
            } else {
                progress = double(elapsed) / double(t.duration);
            }
            if (t.tick_fn)
                t.tick_fn(t.user, progress);
        }
        if (m_timers[i].state == ANIMATION_FINISHED) {
            m_timers[i].state = ANIMATION_DONE;
            if (m_timers[i].completion_fn)
                m_timers[i].completion_fn(m_timers[i].user, ANIMATION_COMPLETION_FINISHED);
        }
        if (m_timers[i].state == ANIMATION_SKIP_REQUESTED) {
            m_timers[i].state = ANIMATION_DONE;
            if (m_timers[i].tick_fn)
                m_timers[i].tick_fn(m_timers[i].user, 1.0);
            if (m_timers[i].completion_fn)
                m_timers[i].completion_fn(m_timers[i].user, ANIMATION_COMPLETION_SKIPPED);
        }
        if (m_timers[i].state == ANIMATION_CANCEL_REQUESTED) {
            m_timers[i].state = ANIMATION_DONE;
            if (m_timers[i].completion_fn)
                m_timers[i].completion_fn(m_timers[i].user, ANIMATION_COMPLETION_CANCELED);
        }
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_num_timers; i++) {
        if (m_timers[i].state != ANIMATION_DONE)
            m_timers[kept++] = m_timers[i];
    }
    m_num_timers = kept;
}

void AnimationList::release() {
    for (uint32_t i = 0; i < m_num_timers; i++)
        ASSERT(m_timers[i].state == ANIMATION_DONE);
    free(m_timers);
    m_timers = nullptr;
    m_num_timers = 0;
    m_capacity = 0;
}

}  // namespace talvik
