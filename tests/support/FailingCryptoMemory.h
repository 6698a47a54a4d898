// libcrypto's memory, which runs out while g_crypto_memory_fails is set.
// Include this in exactly one source file of a test program: the hooks are
// set while the program starts, before anything in it calls libcrypto
// (OpenSSL 3 refuses them after its first allocation).
#pragma once

#include <openssl/crypto.h>

#include <cstdlib>

inline bool g_crypto_memory_fails = false;

inline void* crypto_malloc(size_t size, const char*, int) { return g_crypto_memory_fails ? nullptr : malloc(size); }
inline void* crypto_realloc(void* p, size_t size, const char*, int) {
    return g_crypto_memory_fails ? nullptr : realloc(p, size);
}
inline void crypto_free(void* p, const char*, int) { free(p); }

// Whether the hooks took.
inline const bool CRYPTO_MEMORY_HOOKED = CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free) == 1;
