// Keeping the shared buffer pool healthy: the memory thread (kind 4,
// buff_mem_maintd) keeps free block memories in every group by borrowing
// from the SGA and evicting released buffers from the LRU slots (writing
// dirty ones first); the age thread (kind 5, buff_maint_daem) writes back
// buffers dirty for longer than checkpoint_delay minutes less 30 s, and at
// shutdown every dirty buffer. Also the flushers that write dirty buffers
// on demand, and the preloading of a chunk (a store's: store/store.h).
//
// Eviction thresholds per group: act when free < 128 (min_free <= 256) or
// free < min_free - 128; work until free > min_free + 127. Batches of at
// most 10 buffers or 31 slot visits per mutex hold.
//
// Both threads sleep until there is work: the memory thread until an
// allocator finds a group short (wake_mem_thd), polling every 1 ms only
// while threads wait for a block memory it cannot free yet; the age
// thread until its oldest dirty buffer comes of age.
//
// Flushers take one group mutex at a time, never during I/O, waits or
// traces; a dirty buffer held exclusive is waited for as a shared waiter.
// A buffer whose write failed again while a flusher ran is left dirty for
// the next flush rather than retried in a loop; the memory thread likewise
// takes such a buffer off the LRU instead of writing it again.
#pragma once

#include <cstdint>

struct Thd;
struct Tablespace;

// Stop flags, semaphore and the bodies of kinds 4 and 5 (by init_buff_mgr;
// the threads must not run).
void init_buff_maint();
// Stops the age thread (which writes every dirty buffer and syncs the
// data files first), then the memory thread; returns once both have left
// (block/thd_stop.h).
void stop_buff_thds();
// Both threads have started (tests wait for it).
bool buff_thds_running();

void buff_mem_maintd(Thd *thd);
void buff_maint_daem(Thd *thd);

void flush_all_buffs();
// Dirty buffers whose dirty_clock is not later than `clock` (32-bit
// serial comparison).
void flush_buffs(uint32_t clock);
void flush_space_buffs(Tablespace *ts);
// The cached dirty blocks of one chunk of a space, waiting for their
// writes (flush_store_buffs).
void flush_chunk_buffs(uint32_t space, int32_t chunk_no);
// Reads the first `count` blocks of a chunk (a store's used ones) into the
// pool 1 MiB at a time, skipping cached ones (load_store_buffs): -1 when
// all were read; else a read failed, the buffers bound for it are dropped
// and the answer is the failed read's first block within the chunk.
int32_t load_chunk_buffs(uint32_t space, int32_t chunk_no, int32_t count);
// After a flush (the checkpoint's look): a dirty buffer whose last write
// failed, of a space that is neither gone, condemned nor temporary; its
// space and block in *space and *blk. Takes one group mutex at a time.
bool find_unwritten_buff(uint32_t *space, uint32_t *blk);

// One pass of each thread (the loops call them; tests drive them): true
// when a group needed work, and in *waiters whether a group is still short
// with threads waiting for a block memory; the number of buffers written,
// and in *next_ms the time until the oldest dirty buffer left comes of
// age (limit_ms when none is dirty).
bool buff_mem_pass(bool *waiters = nullptr);
int buff_age_pass(uint32_t now, uint32_t limit_ms, uint32_t *next_ms = nullptr);
