// Sequences: 64-bit values handed out in steps, for NEXTVAL and SERIAL
// columns. The definition and the stored current value are a
// SYS_SEQUENCES row (CURR_VAL: the first value of the next block to be
// reserved) with a SYS_OBJECTS row of type 8. Each node keeps a `Sequence`
// in its catalog cache with one reserved block of CACHE_VAL values: most
// NEXTVALs touch neither disk nor another node. A block is reserved on
// the major copy of the row's store (alloc_seq_cache, storage/heap/
// heap_seq.h; another node's copy through SeqRemoteIf, remote call 18)
// and never given back, so sequences have gaps, never repeats (without
// CYCLE).
//
// Kinds: named (CREATE SEQUENCE), system ("$SYS_SEQ_%d", schema 1, IS_SYS,
// read by id only; SERIAL columns, cache 100) and memory-only (the serial
// columns of temporary tables: no row, no block, no lock, in the table's
// memory).
//
// Errors (level 3): 71 / 73 option text that is no number / out of range;
// 862 maximum below minimum; 958 start (or current value) outside the
// bounds; 1262 increment wider than the bounds; 1259 more cached values
// than one cycle holds; 1260 INCREMENT (or CACHE) 0; 1204 past the bound
// without CYCLE (past the 64-bit range counts as past the bound); 199 no
// such sequence; 880 dropping a system sequence; 889 something depends on
// it; 307 the name is taken; 279 / 280 / 305 names; 168 rights; 874 a
// lock not granted within ddl_timeout.
//
// Locks: the object lock (0x2 | db << 32 | id, global) in the caller's mode
// when opened by name, X for DDL; the database's catalog-name lock
// (0x12 | db) global X while CREATE checks the name, node-local X while a
// sequence is loaded into this node's cache. A Sequence's mutex guards
// its block (curr_val, used_num) and the values ALTER changes; it is a
// leaf but for the reservation it makes (a store block latch, or a remote
// call).
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "catalog/core/cata_rec.h"

struct MemCtx;

struct Sequence : ZMDBObj {
  uint64_t row_ver;        // the creating transaction here, else 0
  Mutex mutex;
  int64_t row_pos;         // SYS_SEQUENCES row: gstore << 32 | blk << 16 | slot
  int64_t curr_val GUARDED_BY(mutex);
  int64_t max_val;
  int64_t min_val;
  int64_t step_val;        // never 0
  int32_t cache_val;
  int32_t used_num GUARDED_BY(mutex);  // == cache_val: no block held
  // Redo position of the reservation of the block held: every value of it
  // is handed out only once that is durable (0: nothing to wait for).
  uint64_t block_redo GUARDED_BY(mutex);
  uint8_t is_cycle;
  uint8_t mem_only;
};

// By name (schema-qualified or not, synonyms followed): null when it is no
// sequence; a system sequence is not found by name. mode LOCK_NONE (0)
// takes no lock.
Sequence *open_sequence(int db, int schema, const char *name, int mode);
// By id (system sequences too), no lock; null when none.
Sequence *open_sequence(int db, int seq_id);
int64_t get_next_seq_val(Sequence *seq);
void close_sequence(Sequence *seq);

// Numeric form. name null: a system sequence. owner 0: the session's
// user. Returns the new id.
int cmd_create_sequence(int db, const char *name, int owner, bool cycle, int64_t start, int64_t min_val,
                        int64_t max_val, int64_t step, int32_t cache, bool is_sys, const char *comment);
// CREATE SEQUENCE in the session's database as the session's user; each
// text may be null (absent).
int cmd_create_sequence(const char *name, bool cycle, const char *start, const char *min_val, const char *max_val,
                        const char *increment, const char *cache, const char *comment);
Sequence *create_temp_sequence(MemCtx *mem, int64_t start, int64_t step);
// cycle: 0 keep, 1 CYCLE, 2 NOCYCLE.
int cmd_alt_sequence(int db, const char *name, int cycle, const char *curr_val, const char *min_val,
                     const char *max_val, const char *increment, const char *cache);
// mode 0: DROP SEQUENCE with its checks.
void drop_sequence(int db, const char *name, int mode);
void drop_sequence(int db, const ObjInfo &oi);
void cata_drop_serial(int db, int seq_id);

// A reservation on another node (call 18): 0 with the first value, the
// store's result (1132, 1204), or the number of an error the call raised
// (1125 the node died, 847 no such store there, ...).
// Filled by: catalog/seq/seq_rfc.cpp `init_seq_calls`.
struct SeqRemoteIf {
  int (*rfc_alloc_seq_cache)(int node, uint32_t store_no, int16_t blk, int16_t slot, int64_t *first);
};
void set_seq_remote_if(const SeqRemoteIf &f);
// The installed table (the start-up check of the doors).
SeqRemoteIf seq_remote_if_now();
// Registers the receiver of call 18 and fills the door. At start-up with
// the other calls.
void init_seq_calls();

// NEXTVAL's hook, the kind's close and drop routines, and the doors of
// the table layer (serial sequences) and of the analyser's open.
void install_sequences();
