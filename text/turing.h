// Turing stream cipher: a 17-word shift register over 32-bit words, a
// nonlinear filter through four key-dependent 8x32 tables, 340 keystream
// bytes per call. Used by encrypted sessions and database links, the block
// encryptors of storage, the encryptor key file and encrypted backups.
//
//   TuringCtx *c = zeroed memory;       // plain record, nothing to free
//   turing_key(c, key, 32);
//   turing_IV(c, nullptr, 0);           // every caller loads an empty IV
//   turing_gen(c, c->buffer);           // as often as keystream is needed
//
// A new key needs a new turing_IV before turing_gen. Contexts share only
// the constant tables, so each may run on its own thread without locks; a
// context itself belongs to one user at a time. Nothing here raises.
//
// See also turing.cpp (key, IV, generator), turing_tab.cpp (constants),
// turing_global.cpp (the process-wide copy).
#pragma once

#include <cstdint>

constexpr int TURING_KEY_MAX = 32;  // bytes of key used; the rest is ignored
constexpr int TURING_IV_MAX = 48;   // bytes of IV plus key together
constexpr int TURING_BLOCK = 340;   // keystream bytes per turing_gen

// A cipher context. The fields up to S3 belong to the cipher; position and
// buffer belong to callers (the cipher routines never touch position;
// turing_gen writes the buffer only when it is passed as `out`).
struct TuringCtx {
  int32_t keylen;        // key words loaded, 0..8
  uint32_t K[8];         // key words after the fixed transform and mixing
  uint32_t R[17];        // the shift register R[0..16]
  uint32_t S0[256];      // keyed tables, one per byte of a filtered word
  uint32_t S1[256];
  uint32_t S2[256];
  uint32_t S3[256];
  int32_t position;      // callers' read position in buffer
  uint8_t buffer[TURING_BLOCK];  // callers' keystream block
};

// Loads a key of `length` bytes: over 32 is cut to 32, otherwise rounded
// down to a multiple of 4; under 4 bytes (or negative) loads no key word.
void turing_key(TuringCtx *ctx, const uint8_t *key, int length);

// Loads an IV and initialises the register. `length` must be a multiple
// of 4 with length + 4 * keylen <= 48, or the process aborts: every caller
// passes a fixed length, so a bad one is a programming error. `iv` may be
// null when length is 0.
void turing_IV(TuringCtx *ctx, const uint8_t *iv, int length);

// Writes the next 340 keystream bytes to `out`; returns 340.
int turing_gen(TuringCtx *ctx, uint8_t *out);

// Word mixing of key and IV loading: for n >= 2 the sum of the first n-1
// words is added to the last, then the new last word to each of the others.
void mixwords1(uint32_t *words, int n);

// The same cipher on one process-wide context (turing_global.cpp). Each
// call is serialised, but a key/IV/gen sequence is not; nothing in the
// server uses it.
void TuringKey(const uint8_t *key, int length);
void TuringIV(const uint8_t *iv, int length);
int TuringGen(uint8_t *out);
inline void mixwords(uint32_t *words, int n) { mixwords1(words, n); }
