// `Sort`: the server's one external sort. Items are added one at a time
// into the sort's SGA work memory (at most `max_hash_mem` MB), sorted in
// memory when they fit, else cut into sorted runs spilled to a spill file
// (exec/vfile.h) and merged two at a time; then read back one at a time,
// with a remembered position to return to.
//
// Item kinds (one per sort):
//   1 raw data   in memory: u16 length, then the bytes; ordered by the first
//                key's comparator only (no direction, no NULLs)
//   2 SRow       the image; keys are fields, NULLs placed by nulls_first
//   3 BtLRow     a B-tree leaf row (storage/btree/btlet.h); offset <= 0 is
//                NULL, handed to the comparator as a null pointer
// Runs use the single-length framing: per item u16 length, then the bytes
// (raw data without its stored length). Equal keys across two merged runs
// come out later run first; the in-memory quicksort is not stable.
//
// Calling protocol:
//   Sort *s = create_sort(mem, SORT_SROW, flag); s->keys = list;
//   sort_add_srow(s, ...) ...; do_sort(s);
//   sort_begin(s); while (p = sort_next_row(s)) use(p);
//   cleanup_sort(s) (empty again, same kind and keys) or delete_sort(s).
// A read pointer stays valid until cleanup_sort while the sort is in
// memory, and until the next read once it has spilled.
//
// Errors, each raised after cleanup_sort emptied the sort: 270 an item
// over 65,530 bytes; 1040 work memory cannot hold one item; 62 run files
// not created; 1 (level 4) the transaction was killed while spilling or
// merging. Spill-file errors (974, 329) pass through; the owner frees.
//
// Concurrency: one thread at a time. A finished sort holds no buffer lock;
// a reader of a spilled sort that pauses calls sort_release_buffs.
#pragma once

#include <cstdint>

#include "runtime/sga.h"
#include "types/ttype.h"

struct MemCtx;
struct SRow;
struct VFile;
struct ZMVar;

// One ordering key; a list built by the planner or a raw-data sort's user.
struct CmpItem {
  CmpItem *next;
  int32_t col_no;       // field of the row image, from 0
  int32_t dir;          // > 0 ascending, <= 0 descending
  uint32_t type_id;
  CmpFunc cmp;          // a null pointer is NULL, above every value
  CmpFunc cmp2;         // not used by the sort engine
  uint8_t nulls_first;
};

struct SortPos {
  int64_t idx;
  int64_t file_pos;
};

inline constexpr int SORT_DATA = 1;
inline constexpr int SORT_SROW = 2;
inline constexpr int SORT_BTROW = 3;
inline constexpr int SORT_KIND_MASK = 7;
inline constexpr int SORT_SPILLED = 8;
inline constexpr int SORT_MAX_ITEM = 65530;
inline constexpr int SORT_CHUNK_SLOTS = 8192;
inline constexpr int SORT_RUN_SLOTS = 256;
inline constexpr int SORT_MERGE_BUF = 2097152;

struct SortRun {
  int64_t start;
  int64_t end;
  uint32_t count;
};

struct Sort {
  int32_t flags;           // bits 0-2 kind, SORT_SPILLED
  uint32_t mem_count;      // items of the in-memory run
  int64_t total;           // items since creation or cleanup, all runs
  int64_t file_pos;        // spilled: record offset of the current item
  int64_t cursor;          // index of the current item; -1 before the first
  uint8_t cre_flag;        // stored for the caller; not read here
  SGACtl work;             // holds the in-memory items
  MemCtx *mem;             // tables, buffers and the read cell
  uint8_t *rd_buf;         // spilled: the current item's bytes
  uint32_t rd_cap;
  int32_t rd_len;          // length of the current item; -1 none
  CmpItem *keys;
  uint8_t ***items;        // directory of chunks of item pointers
  uint32_t item_cap;       // slots allocated, a multiple of 8192
  uint32_t item_num;       // slots in use
  SortRun *runs;
  uint32_t run_cap;        // a multiple of 256
  uint32_t run_num;
  VFile *file1;            // runs; the result after a spilled do_sort
  VFile *file2;            // merge target; gone once do_sort ends
  uint32_t spill_runs;     // runs written by local_sort, for EXPLAIN-like reports
  uint32_t passes;         // merge passes of the last do_sort
};

// A zeroed sort of `kind` in `mem`; the caller sets `keys` next.
Sort *create_sort(MemCtx *mem, int kind, uint8_t cre_flag);
void sort_add_srow(Sort *s, const SRow *row);
// Builds the SRow of `count` consecutive cells in work memory.
void sort_add_srow(Sort *s, ZMVar *vals, int count);
// Returns the number of items now in the item table.
int64_t sort_add_data(Sort *s, int len, const void *bytes);
void sort_add_btrow(Sort *s, const uint8_t *lrow);
void do_sort(Sort *s);
void sort_begin(Sort *s);
// Next SRow or BtLRow image; null at the end.
const uint8_t *sort_next_row(Sort *s);
// Next raw-data item's bytes and length; null at the end.
const uint8_t *sort_next_data(Sort *s, int *len);
SortPos sort_get_scan_pos(const Sort *s);
// Makes that item current again and returns it (raw data: its bytes, with
// the length in *len when given); null when the index is out of range.
const uint8_t *sort_set_scan_pos(Sort *s, SortPos pos, int *len = nullptr);
// Unlocks both run files' held buffers (an operator's pause).
void sort_release_buffs(Sort *s);
void cleanup_sort(Sort *s);
void delete_sort(Sort *s);
// Item comparison by the key list; items as held in memory (raw data
// addressed at its length word).
int sort_cmp(const Sort *s, const uint8_t *a, const uint8_t *b);
// Whether the sort spilled (until cleanup).
inline bool sort_spilled(const Sort *s) { return s->flags & SORT_SPILLED; }
