// RtIdxScan: query rectangles to row positions to rows (rt_idx_scan.h).
#include "exec/scan/rt_idx_scan.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/rt_idx.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "exec/node_tag.h"
#include "exec/scan/bt_pick.h"
#include "exec/scan/idx_rowpos_rpc.h"
#include "exec/scan/pos_groups.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_search.h"
#include "storage/store/store.h"

namespace {

constexpr int E_RT_TAB_GONE = 1126;
constexpr int E_RT_IDX_GONE = 1127;

// A picked piece: (u16 node, u32 local store) in 8 bytes.
struct RtPiece {
  uint16_t node;
  uint16_t pad;
  uint32_t store_no;
};
// The array returned by pick_rtlets is read through a cast to this type, so another size would
// misplace every entry after the first.
static_assert(sizeof(RtPiece) == 8);

}  // namespace

RtIdxScan::RtIdxScan(MemCtx *, Index *ix, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num,
                     IKey **sp_low, IKey **sp_high, int32_t sp_num, RKey *k, Eval *flt, Eval *local_flt,
                     bool for_upd, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd, !for_upd) {
  // Reserves room in the frame for State. The run's values live there and not in the operator,
  // which holds just the plan's.
  set_common(T_RtIdxScan, tgts, tgt_num, flt, step, side, sizeof(State));
  for_update = for_upd ? 1 : 0;
  // The unit is built with the same step-independent choice: a plain read and an update read
  // exclude each other, and begin picks the copy mode from this flag.
  plain_read = unit.plain_read = !for_upd;
  db_id = ix->db_id;
  tab_id = ix->table_id;
  idx_id = ix->index_id;
  // A temporary table's records belong to its session: found by ids then.
  if (ix->temp_type == TEMP_NONE) {
    index = ix;
    table = ix->table;
  }
  set_parti_ranges(p_low, p_high, p_num, sp_low, sp_high, sp_num);
  key = k;
  local_filter = local_flt;
}

void RtIdxScan::init(char *frame) {
  // Zeroing leaves rects null and lpos empty, so the first begin can release both without a
  // special case.
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.init(frame);
  // The unit's cells are shared, so a row the unit fetches shows through this operator's head
  // without copying.
  head(frame)->cells = unit.head(frame)->cells;
  State *s = st(frame);
  s->tab = table;
  s->idx = index;
  if (!s->tab) {
    s->tab = open_table(db_id, tab_id, LOCK_NONE);
    if (!s->tab) zm_raise(ERROR, E_RT_TAB_GONE);
    for (int32_t i = 0; i < s->tab->idx_num; ++i)
      if (s->tab->indexes[i] && s->tab->indexes[i]->index_id == idx_id) s->idx = s->tab->indexes[i];
  }
  // Covers an index not found among the table's indexes as well as a held one whose id is no
  // longer idx_id.
  if (!s->idx || s->idx->index_id != idx_id) zm_raise(ERROR, E_RT_IDX_GONE);
}

void RtIdxScan::free_rects(State *s) {
  // The pointer is cleared after the free, so begin and stop can both call this in any order.
  if (s->rects) mc_free(mc_owner(s->rects), s->rects);
  s->rects = nullptr;
  s->rect_num = 0;
}

void RtIdxScan::collect_rowpos(char *frame, RowPosTab &out) {
  State *s = st(frame);
  Index *ix = s->idx;
  XVector1K found;
  {
    // The lock object lives to the end of this block, so it spans both picking the pieces and
    // reading them; sorting happens after it.
    BtPartiLock plock(s->tab, db_id, tab_id);
    // An unpartitioned index has counts of 0, taken as 1 so that the loops run once.
    int pn = ix->parti_num > 0 ? ix->parti_num : 1, spn = ix->subparti_num > 0 ? ix->subparti_num : 1;
    for (int p = 0; p < pn; ++p)
      for (int sp = 0; sp < spn; ++sp) {
        int count = 0;
        // Partition and subpartition form one flat number: with 4 subpartitions, p 2 and sp 1 give
        // 9.
        const auto *pieces = (const RtPiece *)pick_rtlets(ix, p * spn + sp, s->rect_num, s->rects, &count);
        for (int i = 0; pieces && i < count; ++i) {
          if (pieces[i].node != (uint16_t)my_node_id) {
            rpc_get_rt_rowposs(pieces[i].node, pieces[i].store_no, s->rect_num, (const Rect *)s->rects, found);
          } else {
            Store *sto = get_store(pieces[i].store_no);
            if (!sto) zm_raise(SYSEX, 847);
            rtlet_get_rowposs(sto, s->rect_num, s->rects, &found);
          }
          // Tested after each piece, so a cancelled query does not go on through the remaining
          // ones.
          check_cancel(frame);
        }
      }
  }
  for (int64_t i = 0; i < found.size(); ++i) out.push_back(found[i]);
  // The sort must come first, because distinct_rowpos_tab compares only neighbours.
  sort_rowpos_tab(out);
  distinct_rowpos_tab(out);
}

void RtIdxScan::start_group(char *frame, int32_t first) {
  State *s = st(frame);
  const LPosTab &v = s->lpos;
  LPos f = v[first];
  int32_t last = first;
  // Relies on LPos order to keep a node's entries together. For (node, store) pairs (1,5), (1,5),
  // (1,8), (2,3), a plain read groups entries 0-2 and 3; an update read also splits at the store
  // change, giving 0-1, 2 and 3.
  while (last + 1 < v.size() && v[last + 1].node() == f.node() &&
         (!for_update || v[last + 1].store_no() == f.store_no()))
    ++last;
  unit.set_group(frame, v, first, last);
}

bool RtIdxScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  head(frame)->no_rows = 0;
  s->done = 0;
  if (const_filter_fails(frame)) {
    s->done = 1;
    return false;
  }
  // begin can run again without a stop between, so the previous run's rectangles and positions are
  // freed before new ones are stored.
  free_rects(s);
  s->rect_num = compute_scan_key(key, &s->rects, frame);
  s->lpos.release();
  RowPosTab g;
  collect_rowpos(frame, g);
  // Converted in place: g's pages pass to s->lpos, so g must not be released here. Update reads
  // use mode 0, the major copy, and key 0 skips the object check.
  s->lpos = GPos2LPos(g, plain_read ? 1 : 0, true, true, true, 0);
  if (s->lpos.size() == 0) {
    s->done = 1;
    head(frame)->no_rows = 1;
    return false;
  }
  start_group(frame, 0);
  return unit.begin(frame);
}

bool RtIdxScan::next(char *frame) {
  State *s = st(frame);
  if (s->done || head(frame)->no_rows) return false;
  check_cancel(frame);
  ++head(frame)->rows;
  // The helper gets two callbacks: one opens the group that begins at a given index, the other
  // applies local_filter, which the unit was not given.
  return next_in_pos_groups(
      unit, frame, head(frame), s->done, (int64_t)s->lpos.size(), [&](int32_t first) { start_group(frame, first); },
      [&](char *f) { return cond_passes(local_filter, f); });
}

void RtIdxScan::pause(char *frame) { unit.pause(frame); }

void RtIdxScan::stop(char *frame) {
  // The unit was handed these positions through set_group, so it is stopped before their pages are
  // freed.
  unit.stop(frame);
  State *s = st(frame);
  free_rects(s);
  s->lpos.release();
}

void RtIdxScan::clean(char *frame) {
  State *s = st(frame);
  // Forgotten, not freed: the run's memory goes with its context.
  s->rects = nullptr;
  s->rect_num = 0;
  // Assigning an empty vector drops the page pointers without releasing them; release() here would
  // touch the context's memory again.
  s->lpos = LPosTab{};
  unit.clean(frame);
  head(frame)->cells = nullptr;
  s->tab = nullptr;
  s->idx = nullptr;
}

int RtIdxScan::run(char *, uint64_t, int, PE *, unsigned, PE *, int, int, Eval **, EjeList *, EjeList *) { return 0; }
