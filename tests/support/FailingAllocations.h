// Memory that runs out on demand, for the out-of-memory tests. Include this
// in exactly one source file of a test program: it replaces the program's
// global operator new with one that, once armed, fails the n-th allocation
// and every one after it. Scripting states can get an allocator that does
// the same for Lua's own memory.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

// Atomic: the code under test may allocate on several threads at once.
inline std::atomic<long> g_allocations{0};  // counted while not armed
inline std::atomic<long> g_fail_after{-1};  // allocations still allowed; -1 is not armed

namespace {

void* failing_new(size_t size) {
    // One allowance taken at a time, so that two threads never both take
    // the last one (and disarm the count below zero).
    long left = g_fail_after.load();
    while (left > 0 && !g_fail_after.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0)
        throw std::bad_alloc();
    if (left < 0)
        g_allocations++;
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

}  // namespace

// Shared libraries keep the sanitizer's operator new while this program's
// code uses the one below; a block may pass from one to the other, which is
// no fault here.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

void* operator new(size_t size) { return failing_new(size); }
void* operator new[](size_t size) { return failing_new(size); }
// The sanitizer's runtime has nothrow forms of its own, which would not
// call the ones above.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return failing_new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// The same for a scripting state's growing blocks (Lua never lets a block
// that shrinks fail): count, or fail the n-th and every one after it.
inline std::atomic<long> g_lua_allocations{0};
inline std::atomic<long> g_lua_fail_after{-1};

struct LuaAllocator {
    lua_Alloc alloc = nullptr;
    void* ud = nullptr;
};
inline LuaAllocator g_lua_allocator;

inline void* failing_lua_alloc(void*, void* ptr, size_t osize, size_t nsize) {
    bool grows = nsize > 0 && (!ptr || nsize > osize);
    if (grows && g_lua_fail_after == 0)
        return nullptr;
    if (grows && g_lua_fail_after > 0)
        g_lua_fail_after--;
    else if (grows)
        g_lua_allocations++;
    return g_lua_allocator.alloc(g_lua_allocator.ud, ptr, osize, nsize);
}

inline void install_failing_lua_allocator(lua_State* L) {
    g_lua_allocator.alloc = lua_getallocf(L, &g_lua_allocator.ud);
    lua_setallocf(L, failing_lua_alloc, nullptr);
}
