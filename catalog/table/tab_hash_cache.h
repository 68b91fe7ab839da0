// The table hash cache: an in-memory copy of every row of a small table,
// chained in 1,048,576 buckets by a hash of its CACHE_HASH_KEY columns,
// which the hash-key table access reads instead of the table.
//
//   directory  2^20 bucket heads (8 MiB) in the table's memory, zeroed
//   entry      from the table's SGA handle `sga`:
//     off  width  field
//     0    8      next entry of the bucket
//     8    4      row hash, i32
//     12   ..     the row's SRow image, whole
//   bucket     hash & 0xFFFFF; new entries go to the head
//   row hash   h = 0; per key column in order h = tab_key_hash(h, value);
//              NULL leaves h. A key value hashes by its value, as the
//              executor's hashing operators meet keys (types/key_hash.h):
//              NUMERIC of any scale alike, DOUBLE and REAL -0.0 as 0.0, a
//              CHAR without the padding of its stored image
//              (storage/heap/row_hash.h); so the lookup of a value finds
//              the rows `=` finds equal to it
//
// The rows come from a row source the executor registers (every stored
// row not flagged deleted, as SRow images). Without one, or when the
// source cannot begin, or the SGA runs out while copying, the table simply
// has no cache: the access falls back to reading the table.
//
// Staleness: any change of the table's rows on this node (insert, update,
// delete, truncate) drops the cache (`drop_hash_cache`) until the record
// is built again; the memory stays with the table until it is closed, so a
// reader that took the directory before the drop finishes on memory that
// is still there.
//
// Concurrency: the cache is built before the record is published; the
// directory pointer is then read without locks and only ever cleared
// (release store).
#pragma once

#include <cstdint>

struct Table;

inline constexpr uint32_t TAB_HASH_BUCKETS = 1u << 20;

// Filled by: stmt/ddl/hash_feed.cpp `install_hash_row_source` (every slot).
struct HashRowSource {
  // A started walk over the table's rows, or null when it cannot begin.
  void *(*open)(Table *tab);
  // The next row image and its length, or null after the last.
  const uint8_t *(*next)(void *walk, int *len);
  // Ends the walk (also after an error).
  void (*close)(void *walk);
};
void set_hash_row_source(const HashRowSource &src);
// The installed source, all null when none (the start-up check of the
// doors).
HashRowSource hash_row_source_now();

// The cache from the table's rows (`hash_keys` set, `sga` initialised).
void build_tab_hash_cache(Table *tab);
// The hash of one row image over the table's cache key columns.
int32_t tab_row_hash(const Table *tab, const uint8_t *srow);
// Continues h over the non-NULL value of cache key `key_no` (its bytes as
// a value of the column's type: stored, or converted to it).
int32_t tab_key_hash(int32_t h, const Table *tab, int key_no, const void *bytes, int32_t len);
// Stops serving the cache; its memory stays until free_tab_hash_cache.
void drop_hash_cache(Table *tab);
// The directory as published, or null (acquire load).
void *tab_hash_cache(const Table *tab);
// Gives back the SGA memory and forgets the directory (closing the table).
void free_tab_hash_cache(Table *tab);
