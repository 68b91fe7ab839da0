// Thread record: what the code running on a server thread needs without
// passing it along (memory, error record, session fields, latches, task-pool
// fields). Every server thread, the boot thread included, owns one `Thd`,
// reached through the thread-local pointer `curr_thd`.
//
// Ownership: a record is written by its own thread, except
//   - `stmt_text` and `dbc`, which the thread writes under `mutex` and reads
//     without it (it is their only writer); other threads (the thread
//     views) read them under `mutex`;
//   - `sem` and the handed-task fields, through which other threads wake the
//     thread and hand it work (written before the semaphore is posted, read
//     after the wait: the semaphore orders them);
//   - `busy`, `wait_state` and `wait_item`, which a waker or a task adder
//     writes as well. These and `run_state`, `loops`, `sched_grp`
//     and `own_mem.held`, which the thread views read while the thread
//     changes them, are atomics: each value stands alone and publishes
//     nothing else (the semaphore and the queue locks do that), so the
//     views load them relaxed; the owner's plain reads and assignments
//     keep the default order.
// `mutex` is not annotated as guarding `dbc`: the owner's reads take no
// lock, which the analysis cannot express.
// Subsystems that land later add their own fields in the places the record
// gives them; keep the order of the existing ones. A subsystem above the
// runtime with per-thread state of its own keeps it in a record of its own
// behind an opaque pointer, set up by thread hooks it registers at start-up
// (thd_mgr.h): storage's is `sto` (storage/sto_thd.h).
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/mem_ctx.h"
#include "base/mutex.h"

struct DBC;
struct CharSet;
struct FaultPoint;
struct StoThd;
struct ExecThd;

// One latch taken and not yet released.
struct HeldLatch {
  int32_t kind;            // 1 pthread mutex, 2 buffer of the buffer pool
  void *obj;
};

// Entry of the held-resource list: run and removed when a request ends.
struct HeldRes {
  HeldRes *next;
  HeldRes *prev;
  void (*release)(HeldRes *res);
};

// One collected parse or compile error (see add_parse_error).
struct ParseErr {
  ParseErr *next;
  int32_t code;
  int32_t pos;             // line << 16 | column, from 0; 0 unknown
  char *text;
};

inline constexpr int MAX_HELD_LATCH = 1024;
inline constexpr int ERR_MSG_LEN = 255;

struct Thd {
  int32_t marker;          // 1 once the record is made
  int32_t tid;             // Linux thread id
  int32_t grp_slot;        // task workers: slot within the scheduling group
  std::atomic<int32_t> sched_grp;  // task workers: group, -1 without a slot
  int32_t numa_node;
  Thd *next, *prev;        // global thread list
  uint8_t kind;            // thread kind; 1 the boot thread
  std::atomic<uint8_t> run_state;
  Mutex mutex;             // guards stmt_text and dbc against the views
  sem_t sem;
  MemCtx *curr_mem;        // what curr_mem() returns
  BinMem own_mem;          // 64 KiB pieces (boot thread: 32 KiB)
  std::atomic<uint16_t> busy;
  uint8_t rcall;           // serving a call from another node
  std::atomic<uint64_t> wait_item;  // top 4 bits kind, low 60 bits id; 0 none
  std::atomic<int64_t> loops;
  int32_t latch_num;
  HeldLatch latches[MAX_HELD_LATCH];
  HeldRes res_list;        // circular; empty when next == &res_list
  DBC *dbc;
  int32_t db_id, user_id, schema_id;
  const CharSet *client_cs;
  const CharSet *db_cs;
  char dt_fmt[32];
  const char *stmt_text;   // under mutex
  void *params;
  int32_t param_num, param_rows;
  StoThd *sto;             // storage's state: transaction records, waits, redo staging
  ExecThd *exec;           // executor's state: row context, planning counters (exec/exec_thd.h)
  void *pl_stacks[3];      // call, function and exception stacks
  // 1 while the server runs statements on its own behalf (a procedural
  // compilation analysing its SQL): auditing and the checks meant for a
  // client's own statement stay off. 0 for a client's statement.
  int32_t internal_exec;
  // The procedural compilation running on this thread (pl/compiler/
  // compiler.h `Compiler`), or null; the SQL analyser resolves the
  // program's names through it. Set and put back by `compile`.
  void *compiler;

  // Error record (see err.h).
  int32_t err_level;
  int32_t err_no;
  int32_t err_code;
  char err_msg[ERR_MSG_LEN + 1];
  int32_t err_start_loc;   // line << 16 | column, both from 0; 0 unknown
  ParseErr *parse_errors;  // in the thread's own memory context
  ParseErr *parse_err_mark;  // last record before the statement being parsed
  void *planning_stmt;     // statement being planned (cleared on re-raise)
  void *compiling_objs;    // objects under compilation (cleared on re-raise)

  int32_t hand_task_type;  // task handed straight to this worker
  void *hand_task_data;

  // Thread manager (thd_mgr.h, thd_fault.h).
  int32_t net_no;          // network threads: number from tcp_udp_seed; else -1 (boot: 0)
  FaultPoint *fault_top;   // innermost fault catch point; null: a fault ends the process
  Thd *ended_next;         // ended threads: the list that keeps the record (thd_ended)

  // SQL front end (sql/parser): the rest of the error position (byte
  // offsets of the construct; err_end_loc as err_start_loc) and the token
  // code base_yylex last returned on this thread.
  int32_t err_start_pos;
  int32_t err_end_pos;
  int32_t err_end_loc;
  int32_t last_token;

  // What the thread waits for, as the thread views show it (the awaited
  // item is `wait_item`). Written by the thread as it queues itself and by
  // its waker before it posts `sem` (storage's queues and their locks:
  // storage/sto_thd.h).
  std::atomic<uint16_t> wait_state;  // 0 idle, 1 running, 2 buffer, 3 block memory, 26 block writes
};

// A thread's error record, kept across a clean-up whose own failed calls
// overwrite it, and put back so that the caller sees the first error.
struct ThdErrRecord {
  int32_t level, no, code, loc;
  char msg[ERR_MSG_LEN + 1];

  explicit ThdErrRecord(const Thd *t)
      : level(t->err_level), no(t->err_no), code(t->err_code), loc(t->err_start_loc) {
    memcpy(msg, t->err_msg, sizeof msg);
  }
  void restore(Thd *t) const {
    t->err_level = level;
    t->err_no = no;
    t->err_code = code;
    t->err_start_loc = loc;
    memcpy(t->err_msg, msg, sizeof msg);
  }
};

// constinit: read without a call to the thread-local's init wrapper.
extern thread_local constinit Thd *curr_thd;
