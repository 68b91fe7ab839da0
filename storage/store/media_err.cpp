// Media errors of tablespaces and blocks: stopping the node, or giving up
// the copies on the failed media and telling their masters. See
// media_err.h.
#include "storage/store/media_err.h"

#include <cstring>
#include <vector>

#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/block/chkpt.h"
#include "storage/space/chunk_bmp.h"
#include "storage/space/ctl_file.h"
#include "storage/space/space.h"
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

// Gives up this node's copy in a record: a store in use goes to copy
// state 3; every record on the media gets the media-error bit, so that
// its chunk is never handed out again. Saved with log.
void give_up(Store *s) {
  int from;
  {
    MutexLock lk(store_latch(s->store_no));
    from = store_state(s);
    bool live = s->lsn != 0 && from != STO_DROPPED && !(s->store_flags & STO_F_DELAY);
    if (live) set_state_bits(s, STO_DROPPED);
    else from = STO_DROPPED;
    s->copy_flags |= STO_C_MEDIA_ERR;
  }
  count_state_change(s, from, STO_DROPPED);
  save_store_ctl(s, true, false);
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

// Every record on the space, batches in order.
template <class Fn>
void each_record_on(int space, Fn fn) {
  for (int32_t b = 0; b < store_batch_num.load(std::memory_order_acquire); ++b) {
    Store *batch = store_batch_tab[b].load(std::memory_order_acquire);
    if (!batch) continue;
    for (int i = 0; i < STORE_BATCH; ++i)
      if (batch[i].space_id == (uint16_t)space) fn(&batch[i]);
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
  each_record_on(space, [&](Store *s) {
    give_up(s);
    if (s->gsto_no != 0) notices.add(s->gsto_no, s->store_no);
  });
  notices.post_all();
  forcibly_checkpoint(true);
}

void on_block_error(int space, int blk) {
  Tablespace *ts = find_failed(space, false);
  if (!ts) return;
  reg_sys_trace("MEDIA_ERR", "space %s,blk:%d media error.", ts->name, blk);
  if (system_kind(ts, false)) stop_node(ts, blk);
  const int chunk = blk / blks_per_chunk();
  Store *found = nullptr;
  for (int32_t b = 0; !found && b < store_batch_num.load(std::memory_order_acquire); ++b) {
    Store *batch = store_batch_tab[b].load(std::memory_order_acquire);
    for (int i = 0; batch && i < STORE_BATCH; ++i) {
      Store *s = &batch[i];
      if (s->space_id == (uint16_t)space && s->chunk_no == chunk && !(s->copy_flags & STO_C_MEDIA_ERR)) {
        found = s;
        break;
      }
    }
  }
  if (!found) return;
  reg_sys_trace("MEDIA_ERR", "space %s,blk:%d store(%d,%d,%d)media error.", ts->name, blk, (int)found->gsto_no,
                (int)found->store_no, chunk);
  // A node alone has no other copy to fall back on: the whole space fails
  // and the node stops.
  if (found->gsto_no == 0 || clu_node_count() <= 1) {
    on_space_error_batch(space, blk);
    return;
  }
  give_up(found);
  clu_invalid_copy(found->gsto_no, my_node_id, found->store_no);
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
  each_record_on(space, [&](Store *s) {
    give_up(s);
    if (s->gsto_no != 0) clu_invalid_copy(s->gsto_no, my_node_id, s->store_no);
  });
  forcibly_checkpoint(true);
}

void init_media_err() {
  set_event_handler(EV_SPACE_ERROR, [](const SysEvent *ev) { on_space_error_batch(ev->op[0], ev->op[1]); });
  set_event_handler(EV_BLOCK_ERROR, [](const SysEvent *ev) { on_block_error(ev->op[0], ev->op[1]); });
}
