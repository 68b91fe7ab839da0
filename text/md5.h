// The MD5 digest of a byte string in one call, through libcrypto: password
// digests, backup-file attribute records, the MD5 SQL functions.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int MD5_DIGEST_LEN = 16;

// Writes the 16-byte digest of n bytes to out. Raises the out-of-memory
// error when libcrypto cannot allocate its context.
void str_md5(const void *bytes, size_t n, uint8_t *out);
