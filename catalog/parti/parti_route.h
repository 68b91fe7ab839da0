// Partition routing: which partition (sub-partition) of a table or an
// index holds a key or a row, and whether a new bound is already covered.
//
//   get_parti_no(obj, key | record | row)     partition number, or -1
//   get_subparti_no(obj, key | record | row)  sub-partition number, or -1
//   get_subparti_no1(idx, key)                sub-partition values from slot
//                                             parti_key_num on
//   key_cmp_parti_key(idx, key, bound)        one bound against a search key
//   exist_parti(obj, bound)                   ADD PARTITION overlap test
//
// Schemes: range (bound n is the exclusive upper end of partition n;
// a key equal to a bound goes right), list (bound n the one tuple of
// partition n; a marked last bound is the OTHERVALUES partition), hash
// (row_val_hash over the key's non-NULL values, taken unsigned modulo the
// partition count; NULLs leave the hash unchanged, no key columns gives 0).
//
// Comparisons: marker-aware members let a bound slot's marker m decide as
// -m; values-only members (the Key forms of a table and the Key forms of
// sub-partitions) compare the values alone, a marker slot holding NULL.
// NULL ranks above every value, two NULLs are equal. The Index Key form
// also honours markers on the search key (open ends of pruning ranges):
// an open low end finds partition 0, an open high end nothing (-1).
//
// One hash rule: every member hashes CHAR and NUMERIC values trimmed of
// their padding (storage/heap/row_hash.h), so a row has one partition
// whether its record or its stored image is routed.
//
// Where no partition takes the key the answer is -1, except the index
// sub-partition members for stored rows (and a list-scheme Record), which
// raise 1143, and the interval hook of the table's Record and Row forms
// (parti_ext.h), which raises 1142 for a NULL key beyond the declared
// partitions. Routing allocates nothing (a compressed Row is expanded in
// the current memory context) and reads the scheme without locks: bounds
// do not change while the table is open; the callers of an interval-
// partitioned table hold its partition-extension lock in S mode.
#pragma once

#include <cstdint>

struct Table;
struct Index;
struct Key;
struct Record;
struct Row;
struct BRow;
struct SRow;
struct BtLRow;  // a B-tree leaf row image (storage/btree/btlet.h)
// A bitmap-index leaf row: i64 base row position, 8 bytes of bits, i16
// total length at byte 16, one i16 offset per key field from byte 18 (0 or
// less: NULL; the magnitude is the field's position), the key bytes.
struct BmpLRow;

inline constexpr int ERR_PARTI_NOT_FOUND = 1142;
inline constexpr int ERR_SUBPARTI_NOT_FOUND = 1143;

// Scheme kinds (`parti_type`, `subparti_type`).
inline constexpr int32_t PARTI_NONE = 0;
inline constexpr int32_t PARTI_RANGE = 1;
inline constexpr int32_t PARTI_LIST = 2;
inline constexpr int32_t PARTI_HASH = 3;

int32_t get_parti_no(const Index *idx, const Key *key);
int32_t get_parti_no(const Index *idx, const Record *rec);
int32_t get_parti_no(const Index *idx, const Row *row);
int32_t get_parti_no(const Index *idx, const BRow *row);
int32_t get_parti_no(const Index *idx, const BtLRow *row);
int32_t get_parti_no(const Index *idx, const BmpLRow *row);
int32_t get_parti_no(const Table *tab, const Key *key);
// The Record and Row forms of an interval-partitioned table go through
// chk_ext_part (parti_ext.h), which may add a partition.
int32_t get_parti_no(Table *tab, const Record *rec);
int32_t get_parti_no(Table *tab, const Row *row);
int32_t get_parti_no(const Table *tab, const SRow *row);

int32_t get_subparti_no(const Index *idx, const Key *key);
int32_t get_subparti_no1(const Index *idx, const Key *key);
int32_t get_subparti_no(const Index *idx, const Record *rec);
int32_t get_subparti_no(const Index *idx, const Row *row);
int32_t get_subparti_no(const Index *idx, const BRow *row);
int32_t get_subparti_no(const Index *idx, const BtLRow *row);
int32_t get_subparti_no(const Index *idx, const BmpLRow *row);
int32_t get_subparti_no(const Table *tab, const Key *key);
int32_t get_subparti_no(const Table *tab, const Record *rec);
int32_t get_subparti_no(const Table *tab, const Row *row);
int32_t get_subparti_no(const Table *tab, const SRow *row);

int key_cmp_parti_key(const Index *idx, const Key *key, const Key *bound);

// True when an existing partition already covers `bound` (the table
// member compares values only, the index member honours markers).
bool exist_parti(const Table *tab, const Key *bound);
bool exist_parti(const Index *idx, const Key *bound);
