// Media errors of tablespaces and blocks: stopping the node, or giving up
// the copies on the failed media and telling their masters. See
// media_err.h.
#include "storage/store/media_err.h"

#include <cstring>
#include <vector>

#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/file/ctl_file.h"
#include "storage/file/space_tab.h"
#include "storage/space/chunk_bmp.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"

namespace {

// The space of a number in 1..1023 under the catalogue mutex; with
// `mark`, only one not marked yet, which is then marked.
Tablespace *find_failed(int space, bool mark) {
  if (space < 1 || space > 1023) return nullptr;
  MutexLock lk(space_cata_lock);
  Tablespace *ts = all_spaces[space];
  if (!ts || !mark) return ts;
  if (ts->media_error.load(std::memory_order_relaxed)) return nullptr;
  ts->media_error.store(1, std::memory_order_relaxed);
  return ts;
}

[[noreturn]] void stop_node(const Tablespace *ts, int blk) {
  reg_sys_event("MEDIA_ERR", "SYSTEM", "", "tablespace %s(%d) media error at block %d: the node stops", ts->name,
                (int)ts->number, blk);
  sys_exit(3);
}

bool system_kind(const Tablespace *ts, bool undo_sys) {
  return ts->kind == SPACE_GSYS || ts->kind == SPACE_LSYS || (undo_sys && ts->kind == SPACE_USYS);
}

// The record of slot `no` when it lies on `space` (and, unless `chunk` is
// negative, holds that chunk), with its global store and copy flags. A
// record's space, chunk and global store are written under the system
// space's mutex (creation, drops, freeing) or its latch (creation, drops,
// binding an overflow head), so the walks below read them holding both:
// a record being created or dropped meanwhile is seen before or after,
// never half written. The caller holds the mutex.
bool lies_on(const Store *s, uint32_t no, int space, int chunk, uint32_t *gsto_no, uint8_t *copy_flags)
    REQUIRES(sys_space->mutex) {
  MutexLock lk(store_latch(no));
  if (s->space_id != (uint16_t)space || (chunk >= 0 && s->chunk_no != chunk)) return false;
  *gsto_no = s->gsto_no;
  *copy_flags = s->copy_flags;
  return true;
}

// Gives up this node's copy in record `no` if it still lies on `space`
// (and `chunk`, when not negative): a store in use goes to copy state 3;
// every record on the media gets the media-error bit, so that its chunk
// is never handed out again. Saved with log. Under the system space's
// mutex, which holds creation and drops off the record; the copy state
// is changed under the latch. False when the record lies elsewhere;
// its global store in *gsto_no.
bool give_up(Store *s, uint32_t no, int space, int chunk, uint32_t *gsto_no) REQUIRES(sys_space->mutex) {
  int from;
  // What the counts need of the record, taken with its state.
  Store seen{};
  {
    MutexLock lk(store_latch(no));
    if (s->space_id != (uint16_t)space || (chunk >= 0 && s->chunk_no != chunk)) return false;
    from = store_state(s);
    bool live = s->lsn != 0 && from != STO_DROPPED && !(s->store_flags & STO_F_DELAY);
    if (live) set_state_bits(s, STO_DROPPED);
    else from = STO_DROPPED;
    s->copy_flags |= STO_C_MEDIA_ERR;
    seen.gsto_no = s->gsto_no;
  }
  *gsto_no = seen.gsto_no;
  count_state_change(&seen, from, STO_DROPPED);
  save_store_ctl(s, true, false);
  return true;
}

// The open notice messages, one per master group.
class Notices {
 public:
  void add(uint32_t gsto_no, uint32_t store_no) {
    int grp = clu_gsto_grp(gsto_no);
    if ((size_t)grp >= msgs_.size()) msgs_.resize((size_t)grp + 1);
    std::vector<uint8_t> &m = msgs_[(size_t)grp];
    int room = clu_msg_room();
    if (room < NOTICE_HEAD + NOTICE_PAIR) room = NOTICE_HEAD + NOTICE_PAIR;
    if (m.empty()) m.assign(NOTICE_HEAD, 0);
    uint8_t pair[NOTICE_PAIR];
    memcpy(pair, &gsto_no, 4);
    memcpy(pair + 4, &store_no, 4);
    m.insert(m.end(), pair, pair + NOTICE_PAIR);
    if ((int)m.size() + NOTICE_PAIR > room) post(grp);
  }
  void post_all() {
    for (size_t g = 0; g < msgs_.size(); ++g)
      if (!msgs_[g].empty()) post((int)g);
  }

 private:
  void post(int grp) {
    std::vector<uint8_t> &m = msgs_[(size_t)grp];
    uint32_t len = (uint32_t)m.size();
    int32_t kind = NOTICE_MEDIA_ERR, cursor = (int32_t)len;
    m[2] = MSG_MEDIA_NOTICE;
    memcpy(&m[16], &len, 4);
    memcpy(&m[24], &kind, 4);
    memcpy(&m[28], &cursor, 4);
    clu_post_msg(clu_group_master(grp), m.data(), (int)len);
    m.clear();
  }

  std::vector<std::vector<uint8_t>> msgs_;
};

// Gives up every record on the space, batches in order, and calls
// fn(gsto_no, store_no) for each outside the system space's mutex (it may
// post messages). The mutex is taken record by record: creation waits
// for one record's check, not for the walk.
template <class Fn>
void give_up_all_on(int space, Fn fn) {
  if (!sys_space) return;  // no system space, no records
  for (int32_t b = 0; b < store_batch_num.load(std::memory_order_acquire); ++b) {
    Store *batch = store_batch_tab[b].load(std::memory_order_acquire);
    if (!batch) continue;
    for (uint32_t i = 0; i < (uint32_t)STORE_BATCH; ++i) {
      const uint32_t no = (uint32_t)b << 16 | i;
      uint32_t gsto_no;
      bool given;
      {
        MutexLock lk(sys_space->mutex);
        given = give_up(&batch[i], no, space, -1, &gsto_no);
      }
      if (given) fn(gsto_no, no);
    }
  }
}

}  // namespace

void on_space_error_batch(int space, int blk) {
  Tablespace *ts = find_failed(space, false);
  if (!ts) return;
  // A node that stops leaves the space unmarked: a marked space's failed
  // blocks no longer hold checkpoints back, and one taken before the exit
  // would move past changes the restart must replay.
  if (clu_node_count() <= 1 || system_kind(ts, true)) {
    reg_sys_trace("MEDIA_ERR", "%s media error.", ts->name);
    stop_node(ts, blk);
  }
  if (!(ts = find_failed(space, true))) return;
  reg_sys_trace("MEDIA_ERR", "%s media error.", ts->name);
  save_ctl_all();
  // Each pair goes to the master of its own global store's group.
  Notices notices;
  give_up_all_on(space, [&](uint32_t gsto_no, uint32_t store_no) {
    if (gsto_no != 0) notices.add(gsto_no, store_no);
  });
  notices.post_all();
  sto_force_chkpt(true);
}

void on_block_error(int space, int blk) {
  Tablespace *ts = find_failed(space, false);
  if (!ts) return;
  reg_sys_trace("MEDIA_ERR", "space %s,blk:%d media error.", ts->name, blk);
  if (system_kind(ts, false)) stop_node(ts, blk);
  if (!sys_space) return;
  const int chunk = blk / blks_per_chunk();
  Store *found = nullptr;
  uint32_t found_no = 0, gsto_no = 0;
  for (int32_t b = 0; !found && b < store_batch_num.load(std::memory_order_acquire); ++b) {
    Store *batch = store_batch_tab[b].load(std::memory_order_acquire);
    for (uint32_t i = 0; batch && i < (uint32_t)STORE_BATCH; ++i) {
      const uint32_t no = (uint32_t)b << 16 | i;
      uint8_t flags;
      MutexLock lk(sys_space->mutex);
      if (!lies_on(&batch[i], no, space, chunk, &gsto_no, &flags) || (flags & STO_C_MEDIA_ERR)) continue;
      found = &batch[i];
      found_no = no;
      break;
    }
  }
  if (!found) return;
  reg_sys_trace("MEDIA_ERR", "space %s,blk:%d store(%d,%d,%d)media error.", ts->name, blk, (int)gsto_no,
                (int)found_no, chunk);
  // A node alone has no other copy to fall back on: the whole space fails
  // and the node stops.
  if (gsto_no == 0 || clu_node_count() <= 1) {
    on_space_error_batch(space, blk);
    return;
  }
  bool given;
  {
    // Checked again: the store may have been dropped and its record
    // reused since it was found.
    MutexLock lk(sys_space->mutex);
    given = give_up(found, found_no, space, chunk, &gsto_no);
  }
  if (given && gsto_no != 0) clu_invalid_copy(gsto_no, my_node_id, found_no);
}

void on_space_error(int space) {
  Tablespace *ts = find_failed(space, false);
  if (!ts) return;
  // As for the batch form, a node alone has no copy to fall back on, and
  // a node that stops leaves the space unmarked.
  if (system_kind(ts, false) || clu_node_count() <= 1) {
    reg_sys_trace("MEDIA_ERR", "%s media error.", ts->name);
    stop_node(ts, 0);
  }
  if (!(ts = find_failed(space, true))) return;
  reg_sys_trace("MEDIA_ERR", "%s media error.", ts->name);
  save_ctl_all();
  give_up_all_on(space, [&](uint32_t gsto_no, uint32_t store_no) {
    if (gsto_no != 0) clu_invalid_copy(gsto_no, my_node_id, store_no);
  });
  sto_force_chkpt(true);
}

void init_media_err() {
  set_event_handler(EV_SPACE_ERROR, [](const SysEvent *ev) { on_space_error_batch(ev->op[0], ev->op[1]); });
  set_event_handler(EV_BLOCK_ERROR, [](const SysEvent *ev) { on_block_error(ev->op[0], ev->op[1]); });
}
