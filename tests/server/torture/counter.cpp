// See counter.h.
#include "server/torture/counter.h"
#include "server/torture/work_loop.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/err.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_visible.h"
#include "storage/undo/undo.h"

namespace torture {
namespace {

constexpr uint16_t CNT_REDO_LEN = 48;
constexpr uint16_t CNT_UNDO_LEN = 64;
constexpr int CNT_ENTRY = 16;      // value, writer
constexpr int CNT_ROW = CNT_SLOTS * CNT_ENTRY;

struct Entry {
  uint64_t value;
  uint64_t writer;
};

uint32_t counter_blk(const Store *s) { return (uint32_t)((int64_t)s->chunk_no * blks_per_chunk()); }

// Byte offset of a slot in a counter block; -1 when the block holds no
// counter row.
int slot_off(const Block *b, int slot) {
  int len = 0;
  const uint8_t *row = blk_type(b) == BLK_T_HEAP ? blk_get_tup(b, 0, &len) : nullptr;
  if (!row || len != CNT_ROW) return -1;
  return (int)(row - (const uint8_t *)b) + slot * CNT_ENTRY;
}

// Writes an entry at (space, blk, off) and logs it; the buffer stays
// dirty.
void put_entry(uint32_t space, uint32_t blk, uint16_t off, Entry e) {
  Buffer *b = lock_space_buff(space, blk, 2, 0);
  if (!b) zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)space, (int)blk);
  memcpy((uint8_t *)b->data + off, &e, sizeof e);
  uint8_t rec[CNT_REDO_LEN] = {};
  xwr16(rec, 0, XK_TORTURE_CNT);
  xwr32(rec, 16, space);
  xwr32(rec, 20, blk);
  xwr16(rec, 24, off);
  xwr64(rec, 32, e.value);
  xwr64(rec, 40, e.writer);
  uint64_t pos = reg_redo_item(rec, CNT_REDO_LEN);
  if (pos > b->redo_pos) b->redo_pos = pos;
  unlock_buff(b, 1, true);
}

bool redo_torture_cnt(const uint8_t *rec) {
  uint32_t space = xrd32(rec, 16), blk = xrd32(rec, 20);
  uint16_t off = xrd16(rec, 24);
  if (off + CNT_ENTRY > g_blk_size) return false;
  Buffer *b = lock_space_buff(space, blk, 2, 0);
  if (!b) return false;
  Entry e = {xrd64(rec, 32), xrd64(rec, 40)};
  memcpy((uint8_t *)b->data + off, &e, sizeof e);
  unlock_buff(b, 1, true);
  return true;
}

int64_t undo_torture_cnt(const uint8_t *item, uint32_t len) {
  if (len < CNT_UNDO_LEN || memcmp(item + 8, CNT_MAGIC, 8) != 0) return 0;
  put_entry(xrd32(item, 36), xrd32(item, 40), xrd16(item, 44), {xrd64(item, 48), xrd64(item, 56)});
  return 0;
}

// All entries of a counter store; false when its block holds no counters.
bool read_counters(const Store *s, Entry out[CNT_SLOTS]) {
  Buffer *b = lock_space_buff(s->space_id, counter_blk(s), 1, 0);
  if (!b) return false;
  int off = slot_off(b->data, 0);
  if (off >= 0) memcpy(out, (const uint8_t *)b->data + off, CNT_ROW);
  unlock_buff(b, 1, false);
  return off >= 0;
}

// Formats block 0 of a counter store: one row of zero entries.
void format_counters(const Store *s) {
  Buffer *b = lock_space_buff(s->space_id, counter_blk(s), 2, 0);
  if (!b) zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)s->store_no, 0);
  uint8_t zero[CNT_ROW] = {};
  init_slotted_blk(b->data, BLK_T_HEAP, 0, -1, blk_version(b->data));
  blk_insert_tup(b->data, zero, (int16_t)sizeof zero);
  uint64_t pos = xlog_reg_copy_blk(s->store_no, 0, b->data);
  if (pos > b->redo_pos) b->redo_pos = pos;
  unlock_buff(b, 1, true);
}

std::vector<const Store *> counter_stores() {
  std::vector<const Store *> out;
  each_live_store([&](const Store &s) {
    if (s.gsto_no >= CNT_TAG && s.gsto_no < CNT_TAG + 256) out.push_back(&s);
  });
  return out;
}

int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int fail(const char *fmt, ...) {
  char msg[400];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  printf("VERIFY FAIL counter: %s\n", msg);
  return 1;
}

}  // namespace

std::vector<int> cnt_slots(uint64_t s) {
  std::vector<int> out;
  uint64_t h = s * 0x9E3779B97F4A7C15ull;
  int n = 1 + (int)(s % 3);
  for (int i = 0; i < n; ++i) {
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    int slot = (int)(h % CNT_SLOTS);
    if (std::find(out.begin(), out.end(), slot) == out.end()) out.push_back(slot);
  }
  return out;
}

void register_counter_kinds() {
  set_redo_handler(XK_TORTURE_CNT, redo_torture_cnt);
  set_undo_handler(UK_TORTURE_CNT, undo_torture_cnt);
}

const Store *counter_store(int thread) {
  for (const Store *s : counter_stores())
    if (s->gsto_no == CNT_TAG + (uint32_t)thread) {
      Entry e[CNT_SLOTS];
      // Made by a killed round whose format did not reach the disk:
      // formatted again (nothing of it was acknowledged).
      if (!read_counters(s, e)) format_counters(s);
      return s;
    }
  if (data_space_num < 1 || !data_spaces[0]) return nullptr;
  Store *s = create_store(CNT_TAG + (uint32_t)thread, 0, STO_MAJOR, 0, 0, 0, data_spaces[0]->number);
  format_counters(s);
  return s;
}

void set_counter(const Store *s, int slot, uint64_t v) {
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  uint32_t blk = counter_blk(s);
  Buffer *b = lock_space_buff(s->space_id, blk, 1, 0);
  if (!b) zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)s->store_no, 0);
  int off = slot_off(b->data, slot);
  Entry old = {};
  if (off >= 0) memcpy(&old, (const uint8_t *)b->data + off, sizeof old);
  unlock_buff(b, 1, false);
  if (off < 0) zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)s->store_no, 0);
  // The undo item first: a change is never on disk without it.
  uint8_t item[CNT_UNDO_LEN] = {};
  init_undo_head(item, UK_TORTURE_CNT, t->tid, t->cmd_no);
  memcpy(item + 8, CNT_MAGIC, 8);
  xwr32(item, 36, s->space_id);
  xwr32(item, 40, blk);
  xwr16(item, 44, (uint16_t)off);
  xwr64(item, 48, old.value);
  xwr64(item, 56, old.writer);
  reg_undo_item(item, CNT_UNDO_LEN);
  put_entry(s->space_id, blk, (uint16_t)off, {v, t->tid});
}

int check_counters(const std::vector<Ack> &acks, uint64_t round) {
  int n = 0;
  // The last acknowledged value per (thread, slot), the threads with any,
  // and the open transaction of the round before.
  std::map<std::pair<int, int>, const Ack *> last;
  std::set<int> acked_threads;
  std::vector<const Ack *> open;
  // Open transactions that ended (taken back) before the kill: their
  // {.., s + 1, .., 0, 0} line. The book may list the open line again
  // after it (as the acknowledgement with the largest id).
  std::set<std::pair<int, uint64_t>> ended;
  for (const Ack &a : acks)
    if (is_cnt_ack(a) && a.store_no == CNT_OPEN_STORE && a.tid == 0) ended.insert({a.thread, a.seq - 1});
  for (const Ack &a : acks) {
    if (!is_cnt_ack(a)) continue;
    if (a.store_no == CNT_OPEN_STORE) {
      if (a.tid != 0 && round > 0 && a.seq / ACK_ROUND_SEQS == round - 1 && !ended.count({a.thread, a.seq}))
        open.push_back(&a);
      continue;
    }
    const Ack *&p = last[{a.thread, -1 - a.blk}];
    if (!p || a.seq > p->seq) p = &a;
    acked_threads.insert(a.thread);
  }
  // Visibility is judged by a snapshot of now: what committed is visible
  // even when its commit clock was lost with the crash; what the crash
  // left open is not, at either level.
  TransCtl *r = sto_thd(curr_thd)->own_trans;
  init_trans(r, true);
  {
    // The commit-clock threads read the registered record's check id.
    MutexLock g(trans_act_lock);
    r->check_tid = 0;
  }
  r->iso_level = 2;
  std::set<int> seen;
  std::string adopted;
  for (const Store *s : counter_stores()) {
    int t = (int)(s->gsto_no - CNT_TAG);
    seen.insert(t);
    Entry e[CNT_SLOTS] = {};
    if (!read_counters(s, e)) {
      if (acked_threads.count(t)) n += fail("thread %d: counter block of store %u unformatted", t, s->store_no);
      continue;
    }
    // Values above the last acknowledgement: the work of one transaction
    // whose ACK lines the kill cut (or, with no acknowledgement of the
    // thread booked, of earlier rounds).
    std::map<uint64_t, uint64_t> unacked;   // value -> writer
    for (int slot = 0; slot < CNT_SLOTS; ++slot) {
      auto it = last.find({t, slot});
      uint64_t acked = it == last.end() ? 0 : it->second->seq;
      if (e[slot].value & CNT_DOOMED)
        n += fail("thread %d slot %d holds %" PRIx64 " of tid %" PRIu64 ", a change that never committed", t, slot,
                  e[slot].value, e[slot].writer);
      else if (e[slot].value < acked)
        n += fail("thread %d slot %d lost acknowledged value %" PRIu64 "; holds %" PRIu64, t, slot, acked,
                  e[slot].value);
      else if (e[slot].value > acked)
        unacked[e[slot].value] = e[slot].writer;
    }
    if (acked_threads.count(t) && unacked.size() > 1)
      n += fail("thread %d: %zu unacknowledged transactions present", t, unacked.size());
    for (const auto &[val, writer] : unacked) {
      if (!is_visible_trans(writer)) {
        n += fail("thread %d: value %" PRIu64 " of tid %" PRIu64 ", which never committed, is present", t, val, writer);
        continue;
      }
      bool whole = true;
      for (int slot : cnt_slots(val))
        if (e[slot].value < val) {
          whole = false;
          n += fail("thread %d: tid %" PRIu64 " present in part: slot %d holds %" PRIu64 ", not %" PRIu64, t, writer,
                    slot, e[slot].value, val);
        }
      if (!whole) continue;
      for (int slot = 0; slot < CNT_SLOTS; ++slot)
        if (e[slot].value == val) adopted += format_ack({t, val, s->store_no, CNT_ACK_BLK(slot), writer, 0});
    }
  }
  for (int t : acked_threads)
    if (!seen.count(t)) n += fail("thread %d: counter store missing", t);
  for (int iso : {2, 1}) {
    r->iso_level = iso;
    for (const auto &[key, a] : last)
      if (!is_visible_trans(a->tid))
        n += fail("iso %d: committed tid %" PRIu64 " (thread %d) not visible", iso, a->tid, a->thread);
    if (g_b_repair)
      for (const Ack *a : open)
        if (is_visible_trans(a->tid))
          n += fail("iso %d: tid %" PRIu64 " left open by the crash is visible", iso, a->tid);
  }
  clean_trans(r);
  // Committed changes whose acknowledgements the kill cut: booked now.
  if (n == 0 && !adopted.empty()) {
    fputs(adopted.c_str(), stdout);
    fflush(stdout);
  }
  return n;
}

}  // namespace torture
