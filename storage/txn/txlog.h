// The commit-clock log "TRANSCMT.LOG" (redo directory): for every
// transaction id of the node, the clock at which it ended (0 when it ended
// without a commit clock), so that readers can decide whether a version
// written by an ended transaction is in their snapshot.
//
// File: a ring of 4096-byte blocks, def_txlog_file_size MB fixed at
// creation. Id t is entry e = t mod 500 of block b = t div 500, stored at
// byte (b * 4096) mod file size. Block layout, little-endian:
//   off  width  field
//   0    8      block number b (low 56 bits; top 8 bits 0)
//   8    8      bits 0-9 entries set (0..500); bits 10-41 reuse count of
//               the file position; higher bits 0
//   16   8      smallest commit clock recorded (all ones while none)
//   24   8      largest commit clock recorded (0 while none)
//   32   64     entry bitmap: bit (e & 7) of byte (e >> 3) set once e is
//               recorded (500 bits used)
//   96   4000   500 u64 commit clocks, entry e at 96 + 8 e
// A block read whose number is not b is started empty (reuse count + 1).
//
// Cache: def_txlog_buff_gnum groups of max(1, buff MB / gnum) MB each
// (256 buffers per MB, as many hash buckets); block b is in group
// b mod gnum, bucket (b div gnum) mod hsize. A write-back thread (kind
// 0x27) writes blocks queued by the maintenance thread (kind 0x26): blocks
// that are full or lie wholly below the oldest active transaction.
//
// Concurrency: each group's writer-preferring rwlock guards its buckets,
// lists, counters and its buffers' flags and images; readers of a valid
// block share it. The writing list has its own mutex. No thread holds two
// group locks. Waiters for a block being read sleep on their semaphores.
// The file descriptor is set by create/open and closed by close while no
// thread uses the log (after the threads stopped). See txlog_int.h.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int TXLOG_BLK = 4096;
inline constexpr int TXLOG_IDS = 500;

extern int txlog_hfile;
extern int64_t txlog_file_size;
// Blocks below it have left the cache; advanced by the maintenance thread,
// set at start-up: relaxed.
extern std::atomic<uint64_t> eliminate_check_tid;

void init_txlog_system();
void create_txlog_file();
void open_txlog_file();
void close_txlog_file();
void init_eliminate_check_tid(uint64_t tid);

void reg_trans_commit(uint64_t tid, uint64_t clock);
void get_trans_commit_clock(uint64_t tid, uint64_t &clock);
// The largest commit clock of block b: from the cache when the block is
// there, else read from the file into a scratch area (0 when the file
// holds another block there). False when the read failed.
bool get_txlog_block_max_clock(uint64_t b, uint64_t &clock);

void txlog_buff_maint_daem();
void txlog_wback_daem();
void stop_txlog_wback_thds();
void stop_txlog_buff_maint_thds();
// Writes every block changed when it is called and makes the file
// durable; false when a write or the sync failed. Safe beside the threads:
// a checkpoint calls it before it moves past commit records whose clocks
// the recovery would no longer meet; also the orderly shutdown and
// recovery.
bool flush_txlog_buffs();
