// The event centre: conditions noticed by threads that must not handle
// them on the spot (an I/O error inside a block write, a failed replica
// sync, a dead node, an old transaction to kill) are reported as events,
// queued, and handled one by one by the system maintenance thread (kind
// 0x0c). Validity changes of stored objects are not queued here but handed
// to the task pool as tasks of type 14.
//
//   kind  reported by            handling (registered by its subsystem)
//   1     report_node_dead       broadcast state 4 (here), on_node_dead
//   2     report_event           on_space_error_batch(space, block)
//   3     report_store_error     rnt_invalid_copy of this node's copy
//   4     report_dsync_error     as kind 3
//   5     report_xlog_rewind     forcibly_checkpoint(false)
//   6     report_old_trans       kill_old_trans(id)
//   8     report_event           on_block_error(space, block)
//   7 and other kinds are taken off the queue and do nothing.
//
// Concurrency: any thread reports; only the system maintenance thread
// consumes. The queue mutex is held for the list change only, never while
// an event is handled. An event whose handling raises an error is lost
// (it was taken off the queue); the others wait for the next round. The
// handlers, the resend printer and the state broadcast are registered at
// start-up, possibly while the maintenance thread runs: each is an atomic
// pointer (release by the setter, acquire by the caller).
#pragma once

#include <cstdint>

enum SysEventKind : int32_t {
  EV_NODE_DEAD = 1,
  EV_SPACE_ERROR = 2,
  EV_STORE_ERROR = 3,
  EV_DSYNC_ERROR = 4,
  EV_XLOG_REWIND = 5,
  EV_OLD_TRANS = 6,
  EV_BLOCK_ERROR = 8,
};

// An event; allocated in cata_mem with an owner header.
struct SysEvent {
  SysEvent *next;
  int32_t kind;
  int32_t op[2];           // node; space, block; global store, local store
  uint64_t id;             // kind 6: transaction id
  int16_t err;             // kind 3: error value
  int32_t ext[2];          // kind 4: the two values
};

using EventHandler = void (*)(const SysEvent *ev);
void set_event_handler(int kind, EventHandler fn);
// The session layer's dead-session job (clear_dead_dbc), run every
// DEAD_DBC_JOB_SECS rounds (about seconds) until a job scheduler runs it.
inline constexpr int DEAD_DBC_JOB_SECS = 30;
// Filled by: net/net_init.cpp `init_net_front`.
void set_dead_dbc_job(void (*fn)(void *));
// The installed function (the start-up check of the doors).
auto dead_dbc_job_now() -> void (*)(void *);
// The catalog's row-count job (recompute_tables_statis_info), run every
// `secs` rounds until a job scheduler runs it.
void set_statis_job(void (*fn)(void *), int secs);
// print_resend_num of the cluster transport, run every third round.
// Filled by: server/boot_system.cpp `boot_system` (prints only while
// DEBUG_PRINT is on).
void set_resend_printer(void (*fn)());
// The installed function (the start-up check of the doors).
auto resend_printer_now() -> void (*)();
// Broadcast of a node's state to the other nodes (report_node_dead sends
// state 3 before queueing, process_events state 4 before the kind-1
// handler runs).
// Filled by: cluster/member/clu_barr.cpp `init_clu_member`.
void set_node_state_broadcast(void (*fn)(int32_t node, int32_t state));

void init_event_center();
// Queues a copy of ev and posts the maintenance semaphore; raises error 64
// when no memory is left.
void report_event(const SysEvent &ev);
void report_node_dead(int32_t node);
void report_store_error(int32_t gsto, int32_t sto, int16_t err);
void report_dsync_error(int32_t gsto, int32_t sto, int32_t a, int32_t b);
void report_xlog_rewind();
void report_old_trans(uint64_t trans_id);

// Validity changes: a task of type 14 with the record below (24 bytes in
// task_mem). Object kinds: 7 procedure, 9 view, 10 index, 11 trigger, 18
// package. `stamp`, when not 0, is the definition's CREATE_TIME the
// reporter saw fail: a row rewritten since then is left alone.
struct ValidityRec {
  int32_t obj_kind;
  int32_t db;
  int32_t obj;
  uint8_t all_valid;
  uint8_t body_valid;
  int64_t stamp;
};
void report_trig_invalid(int32_t db, int32_t obj);
void report_view_invalid(int32_t db, int32_t obj);
void report_proc_invalid(int32_t db, int32_t obj);
void report_proc_invalid(int32_t db, int32_t obj, int64_t stamp);
void report_index_invalid(int32_t db, int32_t obj);
void report_pack_invalid(int32_t db, int32_t obj);
void report_pack_all_ok(int32_t db, int32_t obj, bool body_valid);

// Drains the queue in report order.
void process_events();
// Loop of the system maintenance thread: wakes when posted or after a
// second, handles the queued events, every third round prints the
// transport's resend counters, resets its memory.
void system_maint_daem();
