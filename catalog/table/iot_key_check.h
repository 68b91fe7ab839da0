// The key checks of an index-organised table for the constraint layer: a
// key value taken from a record's cells or from a serialised row's
// columns (the checks deferred to a statement's end keep the row so),
// looked for in the iotlets of the key index that may hold it.
//
// `cols` names the n columns of the record or row that carry the key, in
// key order; `mode` is not used by these checks. The answer is 0 (no live
// row with the key), 1 (one) or 2 (two or more). A partitioned key index
// takes the piece list of the key's partition: 1142 (level 3) when none
// takes it, 1143 (level 3) when no sub-partition does; 847 without the
// index's lists.
#pragma once

#include <cstdint>

struct Index;
struct Record;
struct SRow;

int iot_check_unique(Index *idx, Record *rec, const int32_t *cols, int n, uint8_t mode);
int iot_check_unique(Index *idx, const SRow *row, const int32_t *cols, int n, uint8_t mode);
int iot_check_fkey(Index *idx, Record *rec, const int32_t *cols, int n, uint8_t mode);
int iot_check_fkey(Index *idx, const SRow *row, const int32_t *cols, int n, uint8_t mode);
