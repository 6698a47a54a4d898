/*
 * Keeps the timers in one array and moves each through its states until its completion is
 * delivered. start appends a pending entry, while skip and cancel only mark one, so their
 * callbacks run in an update. update walks the array by index, calls the ticks and completions,
 * then drops the done entries. kill_all delivers at once but leaves the done entries in place, so
 * has_animations stays true until the next update or release.
 */
#include "host/AnimationTimer.h"

#include "base/Log.h"
#include "base/NoThrow.h"

namespace talvik {

const char* animation_completion_name(AnimationCompletion reason) {
    switch (reason) {
    case ANIMATION_COMPLETION_FINISHED: return "finished";
    case ANIMATION_COMPLETION_SKIPPED: return "skipped";
    case ANIMATION_COMPLETION_CANCELED: return "canceled";
    }
    ASSERT_MSG(false, "Unknown completion reason: %d", int(reason));
}

bool AnimationList::start(uint32_t duration, AnimationTickFn tick_fn, AnimationCompletionFn completion_fn, void* user,
                          uint32_t* id) {
    // The id is handed out and advanced only after the entry is stored, so a failed start uses up
    // no id and leaves *id untouched.
    if (!run_nothrow("start_animation_timer", [&] {
            m_timers.push_back({m_next_id, ANIMATION_PENDING, duration, 0, tick_fn, completion_fn, user});
        }))
        return false;
    *id = m_next_id++;
    return true;
}

void AnimationList::request(uint32_t id, AnimationState state) {
    for (size_t i = 0; i < m_timers.size(); i++) {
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
    for (size_t i = 0; i < m_timers.size(); i++) {
        if (m_timers[i].state == ANIMATION_DONE)
            continue;
        // Marked done before the call, so that a completion which itself calls kill_all or cancel
        // cannot complete this entry twice.
        m_timers[i].state = ANIMATION_DONE;
        any = true;
        AnimationCompletionFn fn = m_timers[i].completion_fn;
        if (fn)
            fn(m_timers[i].user, ANIMATION_COMPLETION_CANCELED);
    }
    return any;
}

void AnimationList::update(uint32_t now) {
    for (size_t i = 0; i < m_timers.size(); i++) {
        if (m_timers[i].state == ANIMATION_PENDING) {
            m_timers[i].start = now;
            m_timers[i].state = ANIMATION_RUNNING;
        }
        if (m_timers[i].state == ANIMATION_RUNNING) {
            AnimationTimer& t = m_timers[i];
            double progress;
            // Unsigned arithmetic: the elapsed time survives the tick count's wrap.
            uint32_t elapsed = now - t.start;
            // With start 0xFFFFFFF0 and now 0x10, elapsed is 32. A duration of 0 ends here on the
            // first update, so the division below is not reached with it.
            if (elapsed >= t.duration) {
                t.state = ANIMATION_FINISHED;
                progress = 1.0;
            } else {
                progress = double(elapsed) / double(t.duration);
            }
            if (t.tick_fn)
                t.tick_fn(t.user, progress);
        }
        // These are separate tests, not an else chain: a tick above that skips or cancels its own
        // timer gets the completion in this same update.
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
    // Done entries go only after the walk, as removing them earlier would shift the indices in
    // use. The rest keep their order.
    size_t kept = 0;
    for (size_t i = 0; i < m_timers.size(); i++) {
        if (m_timers[i].state != ANIMATION_DONE)
            m_timers[kept++] = m_timers[i];
    }
    m_timers.resize(kept);
}

void AnimationList::release() {
    for (size_t i = 0; i < m_timers.size(); i++)
        ASSERT(m_timers[i].state == ANIMATION_DONE);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<AnimationTimer>().swap(m_timers);
}

}  // namespace talvik
