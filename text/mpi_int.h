// Helpers shared by the mp*, sp* and RSA files (internal: only text/mpi_*,
// sp_*, bp_num.cpp and rsa_keys.cpp include this).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Overwrites key-derived digits in a way the compiler may not drop as a
// dead store.
inline void mp_wipe(void *p, size_t bytes) {
  if (bytes > 0) explicit_bzero(p, bytes);
}

// *out = a uniform random digit in [lo, hi] (lo <= hi) from the kernel;
// 0, or -1 when no random bytes can be had.
int sp_rand_range(uint32_t lo, uint32_t hi, uint32_t *out);
