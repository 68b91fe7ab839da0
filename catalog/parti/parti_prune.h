// Partition pruning: which partitions (sub-partitions) a scan must visit.
//
//   test_parti_cond(obj, lows, highs, n, p)   can partition p hold a key of
//                                             one of the n ranges?
//   test_subparti_cond(obj, lows, highs, n, s)  the same for sub-partitions
//   test_parti_cond(idx, key, p)              does partition p hold the key?
//   clip_partitions(obj, lows, highs, n, map) set the bits of the partitions
//   clip_subpartitions(...)                   the ranges can touch
//   test_parti_name(tab, p, clip)             PARTITION (names) clause
//   test_subparti_name(tab, s, clip)          SUBPARTITION (names) clause
//   pre_set_clip_flag(idx)                    sets idx->parti_clip
//
// Key ranges: two packed lists of n Keys (parti_key.h), lows and highs,
// both ends inclusive; an open end is a slot with marker -1 (low) or +1
// (high) holding NULL. Bit maps: (count + 7) / 8 bytes, bit k % 8 of byte
// k / 8 for partition k, allocated and zeroed by the caller; the clips only
// set bits, so calls accumulate.
//
// Hash tests and clips hash with the routing rule (row_val_hash: CHAR and
// NUMERIC trimmed of padding), so a point range finds the partition its
// rows were routed to whichever way the key was built.
//
// Nothing here raises or allocates; the scheme is read without locks
// (parti_route.h says who holds what).
#pragma once

#include <cstdint>

struct Table;
struct Index;
struct Key;

// The catalog's view of `PartiClip`, the grammar's node (tag 214) of a
// table reference's partition clause: the node's tag word, the flag (0
// PARTITION, 1 SUBPARTITION) and the list of names as written. ClipCell mirrors a cell of the parse tree's List
// (next, tail, datum); the composition root asserts the layouts agree.
struct ClipCell {
  ClipCell *next;
  ClipCell *tail;
  const char *name;
};
struct CataPartiClip {
  int32_t tag;
  int32_t is_sub;
  ClipCell *names;
};
inline constexpr int32_t PARTI_CLIP_TAG = 214;

bool test_parti_cond(const Table *tab, const Key *lows, const Key *highs, int32_t n, int32_t p);
bool test_parti_cond(const Index *idx, const Key *lows, const Key *highs, int32_t n, int32_t p);
bool test_subparti_cond(const Table *tab, const Key *lows, const Key *highs, int32_t n, int32_t s);
bool test_subparti_cond(const Index *idx, const Key *lows, const Key *highs, int32_t n, int32_t s);
bool test_parti_cond(const Index *idx, const Key *key, int32_t p);

void clip_partitions(const Table *tab, const Key *lows, const Key *highs, int32_t n, uint8_t *map);
void clip_partitions(const Index *idx, const Key *lows, const Key *highs, int32_t n, uint8_t *map);
void clip_subpartitions(const Table *tab, const Key *lows, const Key *highs, int32_t n, uint8_t *map);
void clip_subpartitions(const Index *idx, const Key *lows, const Key *highs, int32_t n, uint8_t *map);

// Names compare without regard to ASCII letter case while g_cata_caps is
// set, exactly otherwise. A PARTITION clause leaves every sub-partition
// in, a SUBPARTITION clause every partition.
bool test_parti_name(const Table *tab, int32_t p, const CataPartiClip *clip);
bool test_subparti_name(const Table *tab, int32_t s, const CataPartiClip *clip);

void pre_set_clip_flag(Index *idx);
