/*
 * Counts quit requests as they arrive and, on delivery, copies that count into a second counter. A
 * request waits while the two differ, so one delivery settles every arrival it has counted.
 */
#include "base/QuitRequest.h"

#include <atomic>
#include <cstdint>

namespace talvik {

namespace {

// Lock-free, so a signal handler may touch them.
std::atomic<uint32_t> g_arrived{0};
std::atomic<uint32_t> g_delivered{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "used from signal handlers");

}  // namespace

void note_quit_request() { g_arrived.fetch_add(1, std::memory_order_relaxed); }

void note_quit_delivered() { g_delivered.store(g_arrived.load(std::memory_order_relaxed), std::memory_order_relaxed); }

bool quit_request_waiting() {
    return g_arrived.load(std::memory_order_relaxed) != g_delivered.load(std::memory_order_relaxed);
}

}  // namespace talvik
