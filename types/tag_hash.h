// `tag_hash`: the one byte-string hash of the executor, of the row layer's
// value hash (storage/heap/row_hash.h) and of partition routing. Hash joins,
// grouping, DISTINCT, IN lists, stage distribution and hash partitioning
// all call it, and rows hashed on one node are found by a hash computed on
// another or read back from a spill file, so the result is fixed bit for
// bit:
//   h = seed; for each whole little-endian 32-bit word w: h = h*37 ^ w;
//   for each of the last 1-3 bytes b (as signed 8-bit): h = h*37 ^ b;
//   return h % 1315423911 (signed remainder, wrap-around multiplication).
// It sits here, below storage/ and catalog/, so that every layer that
// routes or hashes rows calls the same routine.
#pragma once

#include <cstdint>

int32_t tag_hash(int32_t seed, const void *bytes, int32_t len);
