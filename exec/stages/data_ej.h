// Distributed stages: the stage base `DataEj` with its pipes and row
// streaming, the result sink `EjResult`, and the list of stage instances a
// query builds (`EjeNode`, `EjeList`).
//
// A stage reads rows from its input pipes (filled by the stages of earlier
// steps), does its operator's work, and sends result rows through its
// output pipes, one per destination processing element, to the stages of
// step `aim_step`. Rows travel as SRow images batched into data messages
// (kind 55) under a credit window per output pipe:
//
//   eject_srow(frame, row, len)          pick pipes by eje_mode (table below)
//     eject_data(pipe[, tag], data, len) batch into the pipe's message;
//       flush when full: check_flow_wind (credit, wait state 22), post
//       a record too big for one message: a fragment chain, one credit
//   get_srow(input[, tag])               next row of an input, in place in
//     the message; wait state 21; a fully read message is answered with a
//     receipt (kind 57) that gives its sender one credit back
//   end_eject                            pending rows, then kind 56 per pipe
//   eject_error / eject_signal           kinds 60 / 58 from the chain's end
//   abort(no)                            error set, one waiter woken
//
// Distribution kinds (eje_mode): 0 none; 1 hash of `keys`; 2 hash of the
// first key_num columns; 3 hash of the whole image; 4 every pipe; 5 round
// robin; 6 the single pipe to dest_pe; 7 every pipe with the keys' hash
// tag; 8 round robin with the keys' hash tag; above 8 none. Kinds 1, 2,
// 3, 7 and 8 send a 4-byte tag (tag_hash chained from seed 0) before
// each row; kinds 1, 2 and 3 pick the pipe ej_hash_pipe(tag, pipes).
//
// Data message (offsets from the start of the wire message, little-endian):
//   24 tid u64; 32 sender step u16; 34 aim_step u16; 36 sender's output
//   pipe u16; 38 sender lpu u8; 39 receiver lpu u8; 40 aim_input u16;
//   42.. rows (tagged: u32 tag then the SRow). Length 42 + row bytes, at
//   most 42 + msg_data_size; a bigger record goes as a fragment chain whose
//   pieces each carry this header (the first 46 + n with the tag).
//
// Concurrency: a stage's members belong to the thread that runs it except
// the pipes' queues, waiters and credits, the discard flags, the error
// fields, `scheduled` and `early_end`, which the message handlers, the
// cancel, node-loss and kill paths also change: all under the stage's
// registry stripe (ej_registry.h). The fields read outside it are atomic
// (relaxed: the stripe or the semaphore post orders what they guard). A
// sleeping thread is woken once, by whoever clears its waiter field under
// the stripe. Messages are posted with no stripe held.
//
// See also: ej_registry.h (registry, handlers, the stage task, cancel,
// node loss), filter_ej.h (filter and subquery stages).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/xvector.h"
#include "cluster/pe/clu_pe.h"
#include "exec/hash_row.h"
#include "exec/ship/ej_head.h"
#include "types/zm_var.h"

struct Eval;
struct MemCtx;
struct MsgBuff;
struct OwnInserts;
struct SRow;
struct Thd;

// Kind tags of the stage classes named here.
inline constexpr uint32_t EJ_SUBQRY = 871;
inline constexpr uint32_t EJ_WITHQRY = 872;
inline constexpr uint32_t EJ_FILTER = 874;
inline constexpr uint32_t EJ_RESULT = 875;
inline constexpr uint32_t EJ_SUBQRY_CHAINED = 876;

// Stage message layout.
inline constexpr int EJ_DATA_HEAD = 42;
inline constexpr int EJ_END_LEN = 48;
inline constexpr int EJ_RPT_LEN = 40;
inline constexpr int EJ_SIG_LEN = 48;
inline constexpr int EJ_CANCEL_RESP_LEN = 40;
inline constexpr int EJ_ERR_LEN = 40;
inline constexpr int EJ_TID_OFF = 24;

// Signal values with a meaning of their own.
inline constexpr int EJ_SIG_START = 11;
inline constexpr int EJ_SIG_NONE = 12;

// Error numbers of the stages.
inline constexpr int ERR_EJ_KILLED = 1;       // level 4: the transaction was killed
inline constexpr int ERR_EJ_CANCELLED = 11;
inline constexpr int ERR_EJ_NODE_LOST = 1125;

// Thread wait states.
inline constexpr uint16_t WAIT_EJ_DATA = 21;
inline constexpr uint16_t WAIT_EJ_CREDIT = 22;
inline constexpr uint16_t WAIT_EJ_CANCEL = 23;

// The node that coordinates query `tid` (bits 24-39).
inline uint16_t ej_coordinator(uint64_t tid) { return (uint16_t)(tid >> 24); }

// The pipe among `pipes` of a row with hash tag `tag`: the top bits of the
// mixed tag. A tag's low bits follow only the low bits of each word it
// hashed, so tag % pipes sent rows alike there (integers that differ above
// their lowest byte, whole rows of fixed text beside) mostly to one stage.
// The top bits leave the receivers' own splits, (tag / pipes) mixed or
// not, independent of this choice. Every producer of a step calls this,
// on every node, so equal keys from both inputs meet in one stage; tag 0
// (no keys) goes to pipe 0.
inline int ej_hash_pipe(uint32_t tag, int pipes) {
  return (int)(((uint64_t)hash_mix(tag) * (uint32_t)pipes) >> 32);
}

// One stage instance of a query: where it runs.
struct EjeNode {
  uint16_t node;
  uint16_t step;
  uint8_t lpu;
};
struct EjeList : XVector<EjeNode> {};

struct EjOutPipe {
  uint16_t node;
  uint8_t lpu;
  uint8_t credits;                 // under the stripe
  uint16_t pending;                // bytes placed in `current`
  std::atomic<uint8_t> discard;    // set under the stripe, never cleared
  MsgBuff *current;
  Thd *waiter;                     // under the stripe
};

struct EjInPipe {
  int32_t open_senders;            // under the stripe
  uint32_t offset;                 // read position in current's row area (a joined chain may pass 64 KiB)
  MsgBuff *head, *tail;            // queue, under the stripe
  MsgBuff *current;                // being read (the queue's head)
  MsgBuff *previous;               // last fully read, kept for the last row
  Thd *waiter;                     // under the stripe
};

struct DataEj {
  // The common constructor prefix: members stored, output cells zeroed,
  // output pipes built (one to dest_pe for kind 6, else one per dests
  // entry) with eje_wind_num credits. Everything comes from curr_mem(),
  // which the creator has set to the stage's own context.
  DataEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
         int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
         Eval **outs, Eval *filter, uint32_t kind = 0);
  virtual ~DataEj();
  DataEj(const DataEj &) = delete;
  DataEj &operator=(const DataEj &) = delete;

  // Stage objects come from the task pool's locked context; delete gives
  // a block back to whatever context it records.
  static void *operator new(size_t n);
  // A chained successor lives in its first stage's context.
  static void *operator new(size_t n, MemCtx *ctx);
  static void operator delete(void *p);
  static void operator delete(void *p, MemCtx *ctx);

  virtual void execute(char *frame);
  virtual void clear(char *frame);
  virtual void chain_proc(char *frame, const uint8_t *row);
  virtual void chain_over();
  virtual void on_signal(int value);

  void eject_srow(char *frame, const uint8_t *row, int len);
  void eject_data(int pipe, uint32_t tag, const void *data, int len);
  void eject_data(int pipe, const void *data, int len);
  void check_flow_wind(EjOutPipe *pipe);
  const uint8_t *get_srow(int input);
  const uint8_t *get_srow(int input, uint32_t &tag);
  template <class T>
  bool get_data(int input, T &value);
  void end_eject();
  // With DEBUG_PRINT on, the stage's line under `tag`: its step, PE,
  // consumer, routing and the rows it sent.
  void debug_sent(const char *tag, int64_t rows) const;
  void eject_error(int level, int no);
  void eject_signal(int value);
  // REQUIRES: the stage's stripe held.
  void abort(int no);

  // The input pipes: subclasses allocate them (zeroed) in their
  // constructors.
  void make_inputs(int n, const int32_t *senders);
  // Raises the stored error, if any.
  void raise_if_failed() const;
  bool failed() const { return err_no.load(std::memory_order_relaxed) != 0; }

  uint32_t stage_kind;
  uint32_t stripe = 0;
  MemCtx *owner = nullptr;
  DataEj *reg_next = nullptr;
  DataEj *chain = nullptr;
  uint64_t tid;
  uint64_t cancel_token = 0;
  uint16_t owner_node = 0;
  // The node that cancelled the running stage; its receipt goes there.
  // Written under the stage's stripe, read after the stage leaves it.
  uint16_t cancel_node = 0;
  uint16_t step;
  uint16_t aim_step;
  int16_t charset_id;
  std::atomic<uint8_t> scheduled{0};
  std::atomic<uint8_t> early_end{0};
  uint16_t aim_input;
  uint8_t lpu;
  uint8_t eje_mode;
  std::atomic<int8_t> err_level{0};
  std::atomic<int16_t> err_no{0};
  EjTransHead trans{};
  // A reading command's: what of its transaction's work on this node its
  // creation found (its inserts, the highest record id issued), for the
  // stand-in record the stage reads through; in `owner`.
  OwnInserts *ins_mark = nullptr;
  uint64_t rec_mark = ~0ull;
  uint32_t frame_len = 0;
  uint16_t dest_num;
  uint16_t in_num = 0;
  uint16_t out_pipes;
  uint16_t key_num;
  uint16_t rr_next = 0;
  ZMVar row_cell{};
  int32_t out_num;
  ZMVar *out_cells = nullptr;
  Eval **outs;
  Eval *join_cond = nullptr;
  Eval *filter;
  Eval **keys;
  EjInPipe *in = nullptr;
  EjOutPipe *out = nullptr;

 private:
  const uint8_t *read_record(int input, bool tagged, uint32_t *tag, int fixed);
  void advance_input(EjInPipe *p);
  void join_current(EjInPipe *p);
  int32_t key_hash(char *frame);
  int32_t column_hash(const uint8_t *row);
  void flush_pipe(int pipe, bool take_credit);
  void send_fragments(int pipe, const uint32_t *tag, const uint8_t *data, int len);
  MsgBuff *new_data_msg(int pipe);
  void fill_data_head(MsgBuff *b, int pipe, uint32_t rows);
  void wait_on(Thd **slot, uint16_t state);
  // Sleeps until woken (wait states 21 and 22); on a task worker, grows
  // the task pool when the task queue stands still.
  static void sleep_stage();
};

// The result sink of a collector or of the select executor: one input
// pipe, no outputs, no owner context, never queued as a task. Node loss
// fails it when any of its stages or PEs was on the lost node.
struct EjResult : DataEj {
  EjResult(uint64_t tid, uint16_t step, uint8_t lpu, int32_t senders, EjeList *nodes, int pe_num, const PE *pes);

  EjeList *nodes;
  int32_t pe_num;
  const PE *pes;
};

// The SRow length from its header; 0 when the bytes cannot be one.
int ej_srow_len(const uint8_t *row, uint32_t room);

template <class T>
bool DataEj::get_data(int input, T &value) {
  static_assert(sizeof(T) == 8);
  const uint8_t *p = read_record(input, false, nullptr, 8);
  if (!p) {
    value = 0;
    return false;
  }
  __builtin_memcpy(&value, p, 8);
  return true;
}
