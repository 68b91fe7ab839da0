// SGA work memory: a process-wide pool of equal blocks, made once at
// start-up, from which operators with large short-lived needs (hash joins,
// hash grouping, sorts, set operations) take their memory through an
// SGACtl. Small pieces are carved from the ctl's current block by bumping
// an offset; requests of at least the large-request threshold go to the
// ctl's own LinkMem. With `ena_share_sga` on the blocks are the storage's
// data blocks and the data buffer pool borrows free ones (borrow_sga_blk);
// the SGA takes blocks back from the buffer pool when it runs out.
//
//   parameters       sharing           no sharing
//   block size       8,192             262,144
//   large threshold  2 x block / 3     (5,461 / 174,762)
//   usable bytes     block - 40
//   blocks per ctl   (1 MiB / block) x max_hash_mem
//
// A ctl's limit covers its blocks and the bytes charged to it: memory an
// operator holds outside the blocks (the bucket arrays it grows into) that
// must count against the same `max_hash_mem`.
//
// Block header, 40 bytes in front of the usable bytes:
//   0   HeldRes {next, prev, release}  entry in the holding thread's
//                                      held-resource list
//   24  SgaLink {prev, next}           the ctl's ring while held, the free
//                                      list while free
//
// Ownership: a held block is on its ctl's ring and on the held-resource
// list of the thread that took it, so a failed request gives it back when
// the thread runs that list. Concurrency: one mutex guards the free list
// and the pool counters (taken through a scoped guard; nothing raises under
// it); the block geometry is fixed by init_sga_mgr before any user; an
// SGACtl is used by one thread at a time.
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"
#include "base/thd.h"

struct SgaLink {
  SgaLink *prev;
  SgaLink *next;
};

struct SgaBlk {
  HeldRes res;
  SgaLink ring;
};
static_assert(sizeof(SgaBlk) == 40);

struct SGACtl {
  SgaLink ring;            // {last, first} of the blocks held
  SgaBlk *cur;             // current block, null when none
  LinkMem mem;             // large requests; unlocked
  int32_t blk_num;         // blocks held
  int32_t used;            // bytes used in the current block
  int64_t charged;         // bytes held outside the blocks, counted in the limit
};

// Builds the pool from `megabytes` (setting system_sga_mem) in 64 MiB
// areas; the areas are never given back. A second call (tests) drops the
// previous pool, which must then hold no block.
void init_sga_mgr(int32_t megabytes);
// Zeroes the ctl, empties its ring and initialises its LinkMem.
void init_sga_ctl(SGACtl &ctl, MemCtx *parent);
// 8-byte-aligned memory, or null when the ctl holds its maximum of blocks
// or no block can be had. Large requests raise error 64 when memory runs
// out.
void *alloc_sga_mem(SGACtl &ctl, uint32_t len);
// Counts `bytes` held elsewhere against the ctl's limit: false, nothing
// counted, when its blocks and charges would pass it. Blocks are given
// back (free_sga_mems) apart from charges; init_sga_ctl clears both.
bool sga_charge(SGACtl &ctl, uint64_t bytes);
void sga_uncharge(SGACtl &ctl, uint64_t bytes);
// Forgets all pieces but keeps the blocks, reused in ring order.
void reset_sga_mems(SGACtl &ctl);
// Gives every block back to the pool.
void free_sga_mems(SGACtl &ctl);
// Puts one block at the end of the free list (the release function of a
// held block); unlinks it from its ring and held-resource list first.
void free_sga_blk(SgaBlk *blk);
// Lends a free block (its whole block size) to the data buffer pool; null
// when a request failed less than 120 s ago or 200 or fewer are free.
void *borrow_sga_blk();
void get_sga_mem_info(int32_t *total, int32_t *free_blks, int32_t *largest, int32_t *blk_size);

// shrink_buff_mem of the data buffer pool: one free buffer's memory, or
// null. Registered by the buffer pool; unset, nothing is taken back.
using SgaShrinkFn = void *(*)();
// Filled by: storage/block/buff_mgr.cpp `init_buff_mgr`.
void set_sga_shrink(SgaShrinkFn fn);
// The installed function (the start-up check of the doors).
SgaShrinkFn sga_shrink_now();
