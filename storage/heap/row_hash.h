// The hash of one column value that every row form agrees on. The stored
// images pad values (row_image.h: a fixed CHAR with zero bytes up to its
// preset length, a NUMERIC with zero bytes up to its precision's width),
// while a value in a `Record` is held at its own length, trimmed of
// trailing blanks and zero bytes by the insert checks (row_check.h) or not
// at all. Hashing the bytes as they lie would send one row to two hash
// partitions; so the value is first shortened:
//   CHAR (type id 30): trailing blanks and zero bytes dropped (an all-blank
//                      value hashes as empty);
//   NUMERIC (type id 7): while the length exceeds 2 and the last byte is 0,
//                      the last byte dropped;
//   other types: the bytes as they are;
// and then chained with tag_hash (types/tag_hash.h). A NULL (bytes null)
// or an empty value leaves the hash unchanged.
//
// Concurrency: pure functions.
#pragma once

#include <cstdint>

// Length of the value's bytes once its padding is dropped.
int32_t row_val_trim_len(int32_t type_id, const void *bytes, int32_t len);
// h chained with the trimmed value.
int32_t row_val_hash(int32_t h, int32_t type_id, const void *bytes, int32_t len);
