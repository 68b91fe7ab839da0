// `chk_ext_part`: the interval hook of range routing. For a table with
// interval partitioning (`auto_parti_type` not 0), the Record and Row
// forms of the table's get_parti_no hand it the partition range routing
// found (n, -1 beyond the last) and the row's key:
//   1. n in 0..auto_parti_no (a declared partition): n;
//   2. the first key value NULL: error 1142;
//   3. a table with sub-partitions, or a first key column that is not DATE
//      or DATETIME, has no interval rule: error 245;
//   4. otherwise the door's `extend` (parti_if.h) finds or adds the
//      interval partition and answers its number.
// The caller holds the table's partition-extension lock in S mode.
#pragma once

#include <cstdint>

struct Table;
struct Key;

int32_t chk_ext_part(Table *tab, int32_t n, const Key *key);
