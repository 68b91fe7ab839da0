// The stage base: construction, row routing, batching into data messages,
// the credit window, reading rows back, ending a stream, errors, signals,
// chaining and the release of a stage's messages (see data_ej.h).
#include "exec/stages/data_ej.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/obj/obj_notice.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/stages/ej_int.h"
#include "exec/stages/ej_registry.h"
#include "runtime/log.h"
#include "runtime/task_pool.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"
#include "types/tag_hash.h"


// The first two bytes give the field count n: byte 1 times 4 plus the top two bits of byte 0. One
// bit per field and one offset entry per field follow, and the first entry holds the length of the
// data area. Bytes C0 00 give n = 3 with 1-byte entries, so the head is 2 + 1 + 3 = 6; an entry of
// 10 makes the row 16 bytes. Zero means the row does not fit in `room`, which read_record turns
// into an error.
int ej_srow_len(const uint8_t *row, uint32_t room) {
  if (room < 2) return 0;
  uint32_t n = (uint32_t)row[1] * 4 + (row[0] >> 6);
  uint32_t w = (row[0] & 0x20) ? 2 : 1;
  uint32_t head = 2 + (n + 7) / 8 + n * w;
  if (head > room) return 0;
  uint32_t data = 0;
  if (n > 0) {
    const uint8_t *o = row + 2 + (n + 7) / 8;
    data = w == 2 ? ((uint32_t)o[0] << 8 | o[1]) : o[0];
  }
  if (head + data > room) return 0;
  return (int)(head + data);
}

void *DataEj::operator new(size_t n) { return mc_alloc0(task_mem, (uint32_t)n); }
void *DataEj::operator new(size_t n, MemCtx *ctx) { return mc_alloc0(ctx, (uint32_t)n); }
void DataEj::operator delete(void *p) {
  if (p) mc_free(mc_owner(p), p);
}
// The language calls this form when a constructor throws under new(ctx), so the block still goes
// back to the context that owns it.
void DataEj::operator delete(void *p, MemCtx *) {
  if (p) mc_free(mc_owner(p), p);
}

DataEj::DataEj(uint64_t tid_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_input_,
               uint8_t eje_mode_, int16_t charset_id_, int dest_num_, const PE *dests, PE dest_pe, int key_num_,
               Eval **keys_, int out_num_, Eval **outs_, Eval *filter_, uint32_t kind)
    : stage_kind(kind),
      tid(tid_),
      step(step_),
      aim_step(aim_step_),
      charset_id(charset_id_),
      aim_input(aim_input_),
      lpu(lpu_),
      eje_mode(eje_mode_),
      dest_num((uint16_t)dest_num_),
      key_num((uint16_t)key_num_),
      out_num(out_num_),
      outs(outs_),
      filter(filter_),
      keys(keys_) {
  MemCtx *m = curr_mem();
  if (out_num > 0) out_cells = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * (size_t)out_num));
  // Kind 6 has one pipe whatever dest_num says, and `dests` is not read. With no pipes `out` stays
  // null, so each user of `out` must be bounded by out_pipes.
  out_pipes = eje_mode == 6 ? 1 : (uint16_t)(dest_num_ > 0 ? dest_num_ : 0);
  if (out_pipes == 0) return;
  out = (EjOutPipe *)mc_alloc0(m, (uint32_t)(sizeof(EjOutPipe) * out_pipes));
  // The pipe keeps its credits in one byte, so the setting is held to 1..255: an unclamped 300
  // would be stored as 44, and 0 would put the first flush to sleep with no receipt due.
  uint8_t credits = (uint8_t)(eje_wind_num < 1 ? 1 : eje_wind_num > 255 ? 255 : eje_wind_num);
  for (int i = 0; i < out_pipes; ++i) {
    const PE &pe = eje_mode == 6 ? dest_pe : dests[i];
    out[i].node = pe.node;
    out[i].lpu = pe.lpu;
    out[i].credits = credits;
  }
}

// Clearing `owner` takes with it what the stage allocated there, its pipes and output cells
// included, so nothing in that context may be used afterwards. A stage without an owner leaves its
// memory to whoever holds the context.
DataEj::~DataEj() {
  if (owner) {
    owner->clear(owner);
    mc_free(mc_owner(owner), owner);
    owner = nullptr;
  }
}

// The sender counts are copied, so `senders` may point to a local, as EjResult does. With n of 0
// or less `in` stays null.
void DataEj::make_inputs(int n, const int32_t *senders) {
  in_num = (uint16_t)n;
  if (n <= 0) return;
  in = (EjInPipe *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(EjInPipe) * (size_t)n));
  for (int i = 0; i < n; ++i) in[i].open_senders = senders[i];
}

void DataEj::execute(char *) {}
void DataEj::on_signal(int) {}
void DataEj::chain_over() { end_eject(); }

void DataEj::raise_if_failed() const {
  int no = err_no.load(std::memory_order_relaxed);
  if (no) zm_raise2(err_level.load(std::memory_order_relaxed), no);
}

// --- Routing ------------------------------------------------------------------

int32_t DataEj::key_hash(char *frame) {
  // Chains the hash through the keys in order from seed 0. A null key counts as length 0, so it
  // adds the same as an empty value. The value is released only after hashing, because var_ptr may
  // point into it.
  int32_t h = 0;
  for (int k = 0; k < key_num; ++k) {
    ZMVar v{};
    compute_expr(keys[k], &v, frame);
    const ZMVar *c = var_deref(&v);
    uint32_t n = var_is_null(c) ? 0 : var_len(c);
    h = tag_hash(h, var_ptr(c), (int32_t)n);
    var_release(&v);
  }
  return h;
}

int32_t DataEj::column_hash(const uint8_t *row) {
  int32_t h = 0;
  int n = row[1] * 4 + (row[0] >> 6);
  for (int i = 0; i < key_num; ++i) {
    // `p` starts at the row so that a column that is null or beyond the row's field count still
    // passes a valid pointer along with its length of 0.
    const uint8_t *p = row;
    int len = 0;
    if (i >= n || !srow_field(row, i, &p, &len)) len = 0;
    h = tag_hash(h, p, len);
  }
  return h;
}

void DataEj::eject_srow(char *frame, const uint8_t *row, int len) {
  // A chained successor takes the row directly and does its own routing, so in a chain only the
  // last stage's pipes carry rows.
  if (chain) return chain->chain_proc(frame, row);
  // Must come before the routing below: kinds 5 and 8 take a remainder by out_pipes, and the hash
  // kinds would pick pipe 0, which does not exist here.
  if (out_pipes == 0) return;
  int32_t h = 0;
  switch (eje_mode) {
    case 1:
    case 7:
    case 8: h = key_hash(frame); break;
    case 2: h = column_hash(row); break;
    case 3: h = tag_hash(0, row, len); break;
    default: break;
  }
  uint32_t tag = (uint32_t)h;
  switch (eje_mode) {
    case 1:
    case 2:
    case 3: return eject_data(ej_hash_pipe(tag, out_pipes), tag, row, len);
    case 4:
      for (int i = 0; i < out_pipes; ++i) eject_data(i, row, len);
      return;
    case 5: return eject_data(rr_next++ % out_pipes, row, len);
    case 6: return eject_data(0, row, len);
    case 7:
      for (int i = 0; i < out_pipes; ++i) eject_data(i, tag, row, len);
      return;
    case 8: return eject_data(rr_next++ % out_pipes, tag, row, len);
    default: return;   // 0 and above 8: dropped
  }
}

// --- Sending ------------------------------------------------------------------

MsgBuff *DataEj::new_data_msg(int pipe) {
  // Only the head is zeroed; the row area holds leftovers until rows are copied in, so the length
  // set by fill_data_head must cover just the bytes written.
  MsgBuff *b = alloc_udp_lbuff(pipe % ej_gates());
  memset(b->msg(), 0, EJ_DATA_HEAD);
  return b;
}

// `rows` is a count of bytes, not of rows. The receiver copies tid, step, pipe and lpu from this
// head into its receipt, so these offsets must agree with advance_input and clear. No field says
// whether the records carry tags: both ends have to know it.
void DataEj::fill_data_head(MsgBuff *b, int pipe, uint32_t rows) {
  b->head.kind = MSG_EJE_DATA;
  b->head.len = EJ_DATA_HEAD + rows;
  msg_set<uint64_t>(b, 24, tid);
  msg_set<uint16_t>(b, 32, step);
  msg_set<uint16_t>(b, 34, aim_step);
  msg_set<uint16_t>(b, 36, (uint16_t)pipe);
  msg_set<uint8_t>(b, 38, lpu);
  msg_set<uint8_t>(b, 39, out[pipe].lpu);
  msg_set<uint16_t>(b, 40, aim_input);
}

// Only registers the thread and does not sleep. Call it with the stripe held, after testing the
// condition under the same lock; otherwise a waker could run in between, find no waiter and post
// nothing.
void DataEj::wait_on(Thd **slot, uint16_t state) {
  Thd *t = curr_thd;
  *slot = t;
  t->wait_state.store(state, std::memory_order_relaxed);
}

namespace {

// How long a sleeping stage lets the task queue stand still before it
// grows the pool.
constexpr int64_t kStageNapMs = 20;

}  // namespace

void DataEj::sleep_stage() {
  // A sleeping stage keeps its worker, and the stage it waits for may be
  // queued behind it with every worker held by such sleepers: only the
  // pool's periodic check (five seconds a batch) would free them. So a
  // sleeper that sees tasks queued through a whole nap with none taken
  // from the queue grows the pool at once. A queue that moves is a busy
  // pool, not a stalled one, and is left to the periodic check.
  Thd *t = curr_thd;
  // Only a task worker holds up the queue by sleeping, so other threads wait plainly with no naps.
  if (t->kind != THD_TASK) return thd_wait(t);
  int64_t taken = task_peek_num.load(std::memory_order_relaxed);
  bool queued = task_queue_len.load(std::memory_order_seq_cst) > 0;
  while (!thd_wait_until(t, thd_deadline_ms(kStageNapMs))) {
    int64_t now = task_peek_num.load(std::memory_order_relaxed);
    bool still = task_queue_len.load(std::memory_order_seq_cst) > 0;
    // Tasks must be queued at both ends of the nap and the taken count unchanged: 7 then 7 grows
    // the pool, 7 then 8 only becomes the next baseline. The test repeats after each nap, so a
    // long stall can grow the pool more than once.
    if (queued && still && now == taken) task_worker_blocking();
    taken = now;
    queued = still;
  }
}

// Takes one credit, or sleeps until a receipt or an abort wakes it. A discarding pipe needs no
// credit, so callers must test `discard` again on return; it may also have been set during the
// sleep.
void DataEj::check_flow_wind(EjOutPipe *p) {
  if (!p->discard.load(std::memory_order_relaxed)) {
    Mutex &m = ej_stripe_mutex(stripe);
    MutexLock g(m);
    // The error is tested under the stripe because abort runs under it: either the error is seen
    // here, or abort finds the waiter registered below and wakes it.
    if (p->credits > 0 || failed()) {
      // A failed stage may get here with no credits left, and decrementing 0 would wrap to 255.
      if (p->credits > 0) --p->credits;
    } else {
      // The waker clears the waiter under the stripe and posts; its
      // receipt's credit is this send's.
      wait_on(&p->waiter, WAIT_EJ_CREDIT);
      // The handlers that return credits need this stripe, so it has to be released before
      // sleeping.
      g.unlock();
      sleep_stage();
    }
  }
  raise_if_failed();
}

void DataEj::flush_pipe(int pipe, bool take_credit) {
  EjOutPipe &p = out[pipe];
  MsgBuff *b = p.current;
  fill_data_head(b, pipe, p.pending);
  raise_if_failed();
  // The message stays in `current` while this may sleep or raise, so that clear can still free it
  // after an error. Only once the credit is granted is it taken off the pipe.
  if (take_credit) check_flow_wind(&p);
  p.current = nullptr;
  p.pending = 0;
  if (p.discard.load(std::memory_order_relaxed)) {
    free_udp_buff(b);
    raise_if_failed();
    return;
  }
  udp_post_msg(p.node, b);
}

// Sends one record as a chain of messages for a single credit; the receiver joins the chain and
// answers it with a single receipt. The caller has already flushed the pipe's pending rows, which
// keeps the records in order.
void DataEj::send_fragments(int pipe, const uint32_t *tag, const uint8_t *data, int len) {
  EjOutPipe &p = out[pipe];
  check_flow_wind(&p);
  if (p.discard.load(std::memory_order_relaxed)) return;
  const int room = msg_data_size;
  MsgBuff *first = nullptr, *last = nullptr;
  // Frees the fragments built so far if an allocation raises inside the loop. It holds the address
  // of `first`, so setting `first` to null disarms it.
  struct Chain {
    MsgBuff **first;
    ~Chain() {
      if (*first) free_udp_buff(*first);
    }
  } hold{&first};
  int done = 0;
  while (done < len || !first) {
    MsgBuff *b = new_data_msg(pipe);
    uint32_t at = 0;
    // Only the first fragment carries the tag. With room for 1000 bytes, a tagged record of 1500
    // goes as 4 + 996 bytes and then 504.
    if (!first && tag) {
      memcpy(ej_rows(b), tag, 4);
      at = 4;
    }
    int n = len - done;
    if (n > room - (int)at) n = room - (int)at;
    memcpy(ej_rows(b) + at, data + done, (size_t)n);
    done += n;
    fill_data_head(b, pipe, at + (uint32_t)n);
    if (!first)
      first = b;
    else
      last->next_frag = b;
    last = b;
  }
  MsgBuff *chain_head = first;
  // From here the chain belongs to the post, so the guard must not free it.
  first = nullptr;
  udp_post_msg(p.node, chain_head);
}

void DataEj::eject_data(int pipe, uint32_t tag, const void *data, int len) {
  EjOutPipe &p = out[pipe];
  const int room = msg_data_size;
  if (p.discard.load(std::memory_order_relaxed)) {
    if (p.current) free_udp_buff(p.current);
    p.current = nullptr;
    p.pending = 0;
    raise_if_failed();
    return;
  }
  // Same as pending + len + 4 > room, the 4 being the tag. With room 1000 and 900 pending, a row
  // of 96 fills the message exactly, while one of 97 flushes first.
  if (p.current && p.pending && p.pending + len + 3 >= room) {
    flush_pipe(pipe, true);
    if (p.discard.load(std::memory_order_relaxed)) return;
  }
  if (!p.current) {
    p.current = new_data_msg(pipe);
    p.pending = 0;
  }
  raise_if_failed();
  // A record that cannot fit even an empty message bypasses `current`. That message is empty at
  // this point and stays on the pipe for the next row.
  if (len + 3 >= room) return send_fragments(pipe, &tag, (const uint8_t *)data, len);
  uint8_t *at = ej_rows(p.current) + p.pending;
  memcpy(at, &tag, 4);
  memcpy(at + 4, data, (size_t)len);
  p.pending = (uint16_t)(p.pending + len + 4);
}

// The untagged form: the record's bytes alone, so a record may fill the room exactly. The reader
// must find the length from the record itself or know it beforehand, as get_data does with 8
// bytes.
void DataEj::eject_data(int pipe, const void *data, int len) {
  EjOutPipe &p = out[pipe];
  const int room = msg_data_size;
  if (p.discard.load(std::memory_order_relaxed)) {
    if (p.current) free_udp_buff(p.current);
    p.current = nullptr;
    p.pending = 0;
    raise_if_failed();
    return;
  }
  if (p.current && p.pending && p.pending + len > room) {
    flush_pipe(pipe, true);
    if (p.discard.load(std::memory_order_relaxed)) return;
  }
  if (!p.current) {
    p.current = new_data_msg(pipe);
    p.pending = 0;
  }
  raise_if_failed();
  if (len > room) return send_fragments(pipe, nullptr, (const uint8_t *)data, len);
  memcpy(ej_rows(p.current) + p.pending, data, (size_t)len);
  p.pending = (uint16_t)(p.pending + len);
}

// --- Reading ------------------------------------------------------------------

void DataEj::join_current(EjInPipe *p) {
  MsgBuff *old = p->current;
  if (!old || !old->next_frag) return;
  MsgBuff *joined = merge_udp_buffs(old);
  if (!joined) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  {
    MutexLock g(ej_stripe_mutex(stripe));
    // The link is read only now, under the stripe, because a handler may have queued another
    // message behind the old one during the merge. Head and tail must move to the new buffer
    // before the old one is freed.
    joined->link = old->link;
    if (p->head == old) p->head = joined;
    if (p->tail == old) p->tail = joined;
  }
  old->link = nullptr;
  free_udp_buff(old);
  p->current = joined;
}

void DataEj::advance_input(EjInPipe *p) {
  MsgBuff *done = p->current;
  MsgBuff *rpt = ej_ctl_msg(MSG_EJE_RPT, EJ_RPT_LEN);
  msg_set<uint64_t>(rpt, 24, msg_get<uint64_t>(done, 24));
  msg_set<uint16_t>(rpt, 32, msg_get<uint16_t>(done, 32));
  msg_set<uint16_t>(rpt, 34, msg_get<uint16_t>(done, 36));
  msg_set<uint8_t>(rpt, 36, msg_get<uint8_t>(done, 38));
  uint16_t src = done->head.src;
  // read_record is about to return a pointer into `done`, so `done` is kept and the message
  // finished before it is freed instead.
  if (p->previous) free_udp_buff(p->previous);
  p->previous = done;
  {
    MutexLock g(ej_stripe_mutex(stripe));
    p->head = done->link;
    if (!p->head) p->tail = nullptr;
    p->current = p->head;
  }
  done->link = nullptr;
  p->offset = 0;
  // Sent once per message, when its last record is handed out and not when the caller has finished
  // with it. One receipt also covers a whole fragment chain.
  udp_post_msg(src, rpt);
  join_current(p);
}

// Returns the next record of input `input`, counted from 1, or null once all senders have ended
// and the queue is empty. The pointer leads into the message and is good only until the next read
// of the same input, so a caller that needs the row longer must copy it.
const uint8_t *DataEj::read_record(int input, bool tagged, uint32_t *tag, int fixed) {
  if (input < 1 || input > in_num) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  EjInPipe *p = &in[input - 1];
  if (!p->current) {
    Mutex &m = ej_stripe_mutex(stripe);
    for (;;) {
      MutexLock g(m);
      // A queued message is taken even when no sender is left open, so the data is drained before
      // the end is reported. The loop tests again after each wake, since a wake does not promise a
      // message.
      if (p->head || p->open_senders <= 0 || failed()) {
        p->current = p->head;
        break;
      }
      wait_on(&p->waiter, WAIT_EJ_DATA);
      g.unlock();
      sleep_stage();
    }
    raise_if_failed();
    if (!p->current) return nullptr;
    p->offset = 0;
    join_current(p);
  }
  MsgBuff *b = p->current;
  uint32_t total = b->head.len;
  // Catches a message without any rows as well as a read position past the end; a sender never
  // posts an empty one, as only pipes with pending bytes are flushed.
  if (total <= (uint32_t)EJ_DATA_HEAD || p->offset >= total - EJ_DATA_HEAD) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  uint32_t area = total - EJ_DATA_HEAD;
  const uint8_t *rec = ej_rows(b) + p->offset;
  uint32_t room = area - p->offset;
  if (tagged) {
    if (room < 4) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    memcpy(tag, rec, 4);
    rec += 4;
    room -= 4;
  }
  int len = fixed ? fixed : ej_srow_len(rec, room);
  if (len <= 0 || (uint32_t)len > room) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  p->offset += (tagged ? 4 : 0) + (uint32_t)len;
  // The message is given up as soon as its last byte is consumed: with 40 bytes of rows and tagged
  // records of 4 + 16, the second read brings the offset to 40 and moves on. Hence a non-null
  // `current` has something left to read.
  if (p->offset < area) return rec;
  advance_input(p);
  return rec;
}

const uint8_t *DataEj::get_srow(int input) { return read_record(input, false, nullptr, 0); }
const uint8_t *DataEj::get_srow(int input, uint32_t &tag) { return read_record(input, true, &tag, 0); }

// --- Ending, errors, signals --------------------------------------------------

void DataEj::debug_sent(const char *tag, int64_t rows) const {
  if (g_debug_print.load(std::memory_order_relaxed))
    debug_printf(tag, "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode, (int)rows);
}

void DataEj::end_eject() {
  ej_rebind_own();
  if (chain) {
    chain->early_end.store(early_end.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return chain->chain_over();
  }
  for (int i = 0; i < out_pipes; ++i) {
    EjOutPipe &p = out[i];
    // The last rows go out without taking a credit, so ending a stream does not wait for the
    // window.
    if (p.current && p.pending) {
      MsgBuff *b = p.current;
      fill_data_head(b, i, p.pending);
      p.current = nullptr;
      p.pending = 0;
      udp_post_msg(p.node, b);
    }
    // Each pipe gets an end message, even one that carried no rows: the receiver's reads return
    // null only when its count of open senders has run out.
    MsgBuff *e = alloc_udp_lbuff(i % ej_gates());
    memset(e->msg(), 0, EJ_END_LEN);
    e->head.kind = MSG_EJE_END;
    e->head.len = EJ_END_LEN;
    msg_set<uint64_t>(e, 24, tid);
    msg_set<uint16_t>(e, 32, step);
    msg_set<uint16_t>(e, 34, aim_step);
    msg_set<uint8_t>(e, 36, lpu);
    msg_set<uint8_t>(e, 37, p.lpu);
    msg_set<uint16_t>(e, 38, aim_input);
    msg_set<uint8_t>(e, 40, early_end.load(std::memory_order_relaxed));
    udp_post_msg(p.node, e);
  }
}

// Goes to the end of the chain, whose pipes are the ones that lead to other stages, and sends
// under that stage's step. Pending rows are not flushed first.
void DataEj::eject_error(int level, int no) {
  DataEj *last = this;
  while (last->chain) last = last->chain;
  for (int i = 0; i < last->out_pipes; ++i) {
    MsgBuff *b = ej_ctl_msg(MSG_EJE_ERR, EJ_ERR_LEN);
    msg_set<uint64_t>(b, 24, last->tid);
    msg_set<uint16_t>(b, 32, last->step);
    msg_set<uint16_t>(b, 34, last->aim_step);
    msg_set<uint8_t>(b, 36, last->out[i].lpu);
    msg_set<uint8_t>(b, 37, (uint8_t)level);
    msg_set<uint16_t>(b, 38, (uint16_t)no);
    udp_post_msg(last->out[i].node, b);
  }
}

void DataEj::eject_signal(int value) {
  DataEj *last = this;
  while (last->chain) last = last->chain;
  // Unlike the error message, a signal carries the receiving step at offset 32 and no sender step.
  for (int i = 0; i < last->out_pipes; ++i) {
    MsgBuff *b = ej_ctl_msg(MSG_EJE_SIG, EJ_SIG_LEN);
    msg_set<uint64_t>(b, 24, last->tid);
    msg_set<uint16_t>(b, 32, last->aim_step);
    msg_set<uint8_t>(b, 36, last->out[i].lpu);
    msg_set<uint32_t>(b, 40, (uint32_t)value);
    udp_post_msg(last->out[i].node, b);
  }
}

void DataEj::abort(int no) {
  // A cancel is final and keeps its number; another stored error is replaced by a later one.
  if (err_no.load(std::memory_order_relaxed) == ERR_EJ_CANCELLED) return;
  err_level.store(ERROR, std::memory_order_relaxed);
  err_no.store((int16_t)no, std::memory_order_relaxed);
  // One thread runs the stage and sleeps on one pipe at a time, so the first waiter found is the
  // only one. Once awake it raises the stored error in read_record or check_flow_wind.
  for (int i = 0; i < in_num; ++i)
    if (Thd *w = in[i].waiter) {
      in[i].waiter = nullptr;
      ej_wake(w);
      break;
    }
  for (int i = 0; i < out_pipes; ++i)
    if (Thd *w = out[i].waiter) {
      out[i].waiter = nullptr;
      ej_wake(w);
      break;
    }
}

// --- Chaining and clear -------------------------------------------------------

void DataEj::chain_proc(char *frame, const uint8_t *row) {
  ExecThd *ex = exec_thd();
  const uint8_t *s1 = ex->in_row1, *s2 = ex->in_row2;
  // Puts the caller's input rows back on each way out, including a raise from an expression,
  // because the stage before this one goes on evaluating against them.
  struct Restore {
    ExecThd *ex;
    const uint8_t *a, *b;
    ~Restore() {
      ex->in_row1 = a;
      ex->in_row2 = b;
    }
  } back{ex, s1, s2};
  // Both inputs point to the same row, so an output expression may refer to either side.
  ex->in_row1 = ex->in_row2 = row;
  for (int i = 0; i < out_num; ++i) compute_expr(outs[i], &out_cells[i], nullptr);
  const uint8_t *img = (const uint8_t *)make_srow(out_cells, out_num, &row_cell);
  // From here the filter, and the routing keys in eject_srow, see the output row just built and
  // not the incoming one.
  ex->in_row1 = ex->in_row2 = img;
  if (filter) {
    ZMVar r{};
    compute_expr(filter, &r, frame);
    // Null counts as not passed, just like false.
    bool pass = !var_is_null(&r) && (int8_t)r.data.b[0] > 0;
    var_release(&r);
    if (!pass) return;
  }
  // The image belongs to row_cell and is replaced by the next row, which works because eject_data
  // copies the bytes before it returns.
  eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
}

void DataEj::clear(char *) {
  var_release(&row_cell);
  // A stage that ended early answers each unread message with a receipt marked 1 at offset 37;
  // otherwise unread messages are freed with no answer.
  bool drop = early_end.load(std::memory_order_relaxed) != 0;
  for (int i = 0; i < in_num; ++i) {
    EjInPipe &p = in[i];
    if (p.previous) free_udp_buff(p.previous);
    p.previous = nullptr;
    MsgBuff *q;
    {
      MutexLock g(ej_stripe_mutex(stripe));
      // The whole queue is detached under the stripe and then walked without it, since posting
      // must not happen with the stripe held. `current` is the queue's head, so it is freed in the
      // walk and not separately.
      q = p.head;
      p.head = p.tail = p.current = nullptr;
    }
    while (q) {
      MsgBuff *next = q->link;
      q->link = nullptr;
      if (drop) {
        // The sender's pipe turns to discard and never waits for us again.
        MsgBuff *rpt = ej_ctl_msg(MSG_EJE_RPT, EJ_RPT_LEN);
        msg_set<uint64_t>(rpt, 24, msg_get<uint64_t>(q, 24));
        msg_set<uint16_t>(rpt, 32, msg_get<uint16_t>(q, 32));
        msg_set<uint16_t>(rpt, 34, msg_get<uint16_t>(q, 36));
        msg_set<uint8_t>(rpt, 36, msg_get<uint8_t>(q, 38));
        msg_set<uint8_t>(rpt, 37, 1);
        uint16_t src = q->head.src;
        free_udp_buff(q);
        udp_post_msg(src, rpt);
      } else {
        free_udp_buff(q);
      }
      q = next;
    }
  }
  for (int i = 0; i < out_pipes; ++i) {
    // Rows still unsent are dropped. After a normal end_eject only an empty message can be left
    // here.
    if (out[i].current) free_udp_buff(out[i].current);
    out[i].current = nullptr;
    out[i].pending = 0;
  }
  if (chain) {
    // The successor leaves the registry before its messages are released, and its own clear
    // continues down the chain. It gets a null frame, so an override of clear must cope with one.
    unreg_ejector(chain);
    chain->clear(nullptr);
  }
}

EjResult::EjResult(uint64_t tid_, uint16_t step_, uint8_t lpu_, int32_t senders, EjeList *nodes_, int pe_num_,
                   const PE *pes_)
    : DataEj(tid_, step_, 0, lpu_, 0, 0, 0, 0, nullptr, PE{}, 0, nullptr, 0, nullptr, nullptr, EJ_RESULT),
      nodes(nodes_),
      pe_num(pe_num_),
      pes(pes_) {
  // Marked as scheduled from the start, since the thread that owns the sink reads it directly and
  // no task is to be queued for it.
  scheduled.store(1, std::memory_order_relaxed);
  make_inputs(1, &senders);
}
