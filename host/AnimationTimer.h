// Animation timers: timed progress counters advanced by the main loop's
// tick count. Each reports progress 0..1 once per update and ends with
// exactly one completion that says why it ended.
#pragma once

#include <cstdint>
#include <vector>

namespace talvik {

enum AnimationState {
    ANIMATION_PENDING = 0,
    ANIMATION_RUNNING = 1,
    ANIMATION_FINISHED = 2,
    ANIMATION_SKIP_REQUESTED = 3,
    ANIMATION_CANCEL_REQUESTED = 4,
    ANIMATION_DONE = 5,  // completion delivered; removed at the end of the next update
};

enum AnimationCompletion {
    ANIMATION_COMPLETION_FINISHED = 0,
    ANIMATION_COMPLETION_SKIPPED = 1,
    ANIMATION_COMPLETION_CANCELED = 2,
};

typedef void (*AnimationTickFn)(void* user, double progress);
typedef void (*AnimationCompletionFn)(void* user, AnimationCompletion reason);

struct AnimationTimer {
    uint32_t id;
    AnimationState state;
    uint32_t duration;  // milliseconds
    uint32_t start;     // tick count of the first update, 0 before it
    AnimationTickFn tick_fn;
    AnimationCompletionFn completion_fn;
    void* user;
};

// "finished", "skipped" or "canceled".
const char* animation_completion_name(AnimationCompletion reason);

class AnimationList {
public:
    // False (logged) when there is no memory for another entry.
    bool start(uint32_t duration, AnimationTickFn tick_fn, AnimationCompletionFn completion_fn, void* user,
               uint32_t* id);
    void skip(uint32_t id) { request(id, ANIMATION_SKIP_REQUESTED); }
    void cancel(uint32_t id) { request(id, ANIMATION_CANCEL_REQUESTED); }
    // Delivers "canceled" to every entry not yet done, at once; returns
    // whether it delivered any.
    bool kill_all();
    bool has_animations() const { return !m_timers.empty(); }
    void update(uint32_t now);
    // Frees the array; every entry must be done.
    void release();

private:
    void request(uint32_t id, AnimationState state);

    uint32_t m_next_id = 0;
    // Callbacks may start animations, which can move the array: entries are
    // addressed by index afresh after every call.
    std::vector<AnimationTimer> m_timers;
};

}  // namespace talvik
