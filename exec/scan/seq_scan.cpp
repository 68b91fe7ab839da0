// SeqScan: the partition walk, the choice of the copy to read, the retry
// of moved stores and the skipping of stores without a major copy; rows
// come from the embedded USeqScan.
#include "exec/scan/seq_scan.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include <algorithm>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/scan/scan_cols.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/scan_calls.h"
#include "exec/stages/scan_ej.h"
#include "runtime/sys_state.h"
#include "types/registry.h"
#include "types/ttype.h"

int seq_retry_ms = 100;

namespace {

constexpr int kMoved = 1148;

}  // namespace

SeqScan::SeqScan(Table *tab, Eval **tgts, int32_t tgt_num, Eval *flt, Eval *local_flt, bool for_upd,
                 bool latest_img)
    : unit(tgts, tgt_num, flt, for_upd, !for_upd && !latest_img) {
  set_common(T_SeqScan, tgts, tgt_num, flt, 0, 0, sizeof(State));
  for_update = for_upd ? 1 : 0;
  latest = latest_img ? 1 : 0;
  unit.latest = latest;
  plain_read = unit.plain_read;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
  local_filter = local_flt;
}

SeqScan::SeqScan(Table *tab, Eval **tgts, int32_t tgt_num, IKey **plow, IKey **phigh, int32_t pnum,
                 IKey **slow, IKey **shigh, int32_t snum, void *clip, Eval *flt, Eval *local_flt,
                 bool for_upd, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd, !for_upd) {
  set_common(T_SeqScan, tgts, tgt_num, flt, step, side, sizeof(State));
  for_update = for_upd ? 1 : 0;
  plain_read = unit.plain_read;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
  set_parti_ranges(plow, phigh, pnum, slow, shigh, snum);
  parti_clip = clip;
  local_filter = local_flt;
}

SeqScan::SeqScan(MemCtx *, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **plow, IKey **phigh,
                 int32_t pnum, IKey **slow, IKey **shigh, int32_t snum, Eval *flt, Eval *local_flt, bool major,
                 uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, false, true) {
  set_common(T_SeqScan, tgts, tgt_num, flt, step, side, sizeof(State));
  major_copy = major ? 1 : 0;
  plain_read = unit.plain_read;
  db_id = db;
  tab_id = tab;
  set_parti_ranges(plow, phigh, pnum, slow, shigh, snum);
  local_filter = local_flt;
}

void SeqScan::add_key(MemCtx *mem, int32_t col, const ZMVar *val) {
  const FieldInfo &f = table->fields[col];
  TType *ty = f.type ? f.type : get_type_by_id(f.type_id);
  Operator *op = ty ? get_operator("=", ty, ty) : nullptr;
  if (!op) zm_raise(ERROR, 564, f.name);
  Eval *cond = make_oper_node(mem, op, scan_field(mem, table, col), make_const_node(mem, val, f.type_id), nullptr);
  cond->type = op->result->type_id;
  filter = filter ? make_bool_and(mem, filter, cond) : cond;
  unit.filter = filter;
}

void SeqScan::init(char *frame) {
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.init(frame);
  head(frame)->cells = unit.head(frame)->cells;
  st(frame)->w.tab = scan_fix_table(this);
}

WalkFilter SeqScan::walk_filter(char *frame) const {
  WalkFilter f;
  f.clip = parti_clip;
  f.pkeys = &st(frame)->pkeys;
  f.spkeys = &st(frame)->spkeys;
  return f;
}

// The walk this run will make, done ahead on a copy of its position: the
// extent of each local copy of every store it admits, before any row is
// read (and so before the statement can add any).
void SeqScan::fix_extents(char *frame) {
  State *s = st(frame);
  s->ext_num = 0;
  s->ext_at = 0;
  auto add = [&](const Extent &e) {
    if (s->ext_num == s->ext_cap) {
      int32_t cap = s->ext_cap ? s->ext_cap * 2 : 8;
      auto *n = (Extent *)mc_alloc(curr_mem(), (uint32_t)(sizeof(Extent) * (size_t)cap));
      if (s->ext_num) memcpy(n, s->ext, sizeof(Extent) * (size_t)s->ext_num);
      if (s->ext) mc_free(mc_owner(s->ext), s->ext);
      s->ext = n;
      s->ext_cap = cap;
    }
    s->ext[s->ext_num++] = e;
  };
  PartiWalk w = s->w;
  WalkFilter f = walk_filter(frame);
  for (bool more = walk_next_parti(w, f); more; more = walk_next_gstore(w, f)) {
    GStore g{};
    bool local = false;
    if (get_gstore(w.gsto, g)) {
      for (int i = 0; i < g.copies && i < 3; ++i) {
        Extent e{w.gsto, g.store_no[i], -1, -1, 1};
        if (g.node_id[i] != (uint16_t)my_node_id || !USeqScan::store_extent(e.store_no, e.last_blk, e.last_slot))
          continue;
        add(e);
        local = true;
      }
    }
    if (!local) add(Extent{w.gsto, 0, -1, -1, 0});
  }
}

// Cuts the started unit to the extent its store had at begin; a store
// that joined the chain since then holds only rows written after begin.
void SeqScan::cut_unit(char *frame) {
  State *s = st(frame);
  USeqScan::State *u = unit.st(frame);
  bool seen = false;
  // Units start in walk order: the search begins where the last one matched.
  for (int32_t k = 0; k < s->ext_num; ++k) {
    int32_t i = (s->ext_at + k) % s->ext_num;
    const Extent &e = s->ext[i];
    if (e.gsto != s->w.gsto) continue;
    seen = true;
    s->ext_at = i;
    if (!e.known || e.store_no != u->store_no) continue;
    if (e.last_blk < u->last_blk || (e.last_blk == u->last_blk && e.last_slot < u->last_slot)) {
      u->last_blk = e.last_blk;
      u->last_slot = e.last_slot;
    }
    return;
  }
  if (!seen) {
    u->last_blk = -1;
    u->last_slot = -1;
  }
}

bool SeqScan::switch_parti(char *frame) { return walk_next_parti(st(frame)->w, walk_filter(frame)); }

// The copy of the current global store, written into the unit; a moved
// store is retried on its refreshed major copy.
bool SeqScan::start_unit(char *frame) {
  PartiWalk &w = st(frame)->w;
  USeqScan::State *u = unit.st(frame);
  bool slow = w.tab->slow_modify != 0;
  if (plain_read && (enable_read_copy2.load(std::memory_order_relaxed) || slow)) {
    get_copy_info2(w.gsto, u->node, u->store_no, 1 + (slow ? 2 : 0));
  } else {
    uint32_t split = 0;
    get_major_info(w.gsto, u->node, u->store_no, split);
  }
  u->r.gsto_no = w.gsto;
  for (int tries = 0; !unit.begin(frame); ++tries) {
    if (u->err != kMoved) return false;
    if (tries >= SEQ_RETRY_NUM) zm_raise(ERROR, kMoved);
    u->err = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(seq_retry_ms));
    reget_gstore(w.gsto);
    uint32_t split = 0;
    get_major_info(w.gsto, u->node, u->store_no, split);
  }
  cut_unit(frame);
  return true;
}

bool SeqScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  // A join begins its inner input again for every outer row: the end of
  // the last pass must not end this one.
  s->done = 0;
  if (const_filter_fails(frame)) {
    s->done = 1;
    return false;
  }
  walk_reset(s->w);
  s->pkeys = PartiKeys{};
  s->spkeys = PartiKeys{};
  init_parti_keys(this, frame, s->pkeys, s->spkeys);
  fix_extents(frame);
  WalkFilter f = walk_filter(frame);
  if (!walk_next_parti(s->w, f) || !walk_start(s->w, f, [&] { return start_unit(frame); })) {
    s->done = 1;
    return false;
  }
  return true;
}

bool SeqScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  check_cancel(frame);
  ++head(frame)->rows;
  for (;;) {
    if (unit.next(frame)) {
      head(frame)->cells = unit.head(frame)->cells;
      if (cond_passes(local_filter, frame)) return true;
      continue;
    }
    unit.stop(frame);
    WalkFilter f = walk_filter(frame);
    if (!walk_next_gstore(s->w, f) || !walk_start(s->w, f, [&] { return start_unit(frame); })) {
      s->done = 1;
      return false;
    }
    check_cancel(frame);
  }
}

void SeqScan::pause(char *frame) { unit.pause(frame); }

void SeqScan::stop(char *frame) { unit.stop(frame); }

void SeqScan::clean(char *frame) {
  unit.clean(frame);
  State *s = st(frame);
  if (s->ext) mc_free(mc_owner(s->ext), s->ext);
  s->ext = nullptr;
  s->ext_num = s->ext_cap = 0;
  head(frame)->cells = nullptr;
  st(frame)->w.tab = nullptr;
}

// --- Stages --------------------------------------------------------------------------

namespace {

struct SeqStageArg {
  const uint32_t *stores;
  int num;
};

DataEj *make_seq_stage(MsgBuff *, const EjHead &h, void *arg) {
  auto *a = (SeqStageArg *)arg;
  return new SeqScanEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, a->num,
                       a->stores);
}

}  // namespace

int SeqScan::run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                 int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  // A row of no columns does not travel in a data message (its image is
  // not one the readers measure): such a scan stays serial.
  if (latest || local_filter || for_update || target_num <= 0) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  // The large objects of a temporary table lie in this session's stores,
  // which no other node can read: its rows go to stages of this node only.
  if (table && table->temp_type != TEMP_NONE && table->lob_num > 0) {
    bool away = consumer && consumer->node != (uint16_t)my_node_id;
    for (int i = 0; i < dest_num && !away; ++i) away = dests[i].node != (uint16_t)my_node_id;
    if (away) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  }
  State *s = st(frame);
  walk_reset(s->w);
  s->pkeys = PartiKeys{};
  s->spkeys = PartiKeys{};
  init_parti_keys(this, frame, s->pkeys, s->spkeys);
  WalkFilter f = walk_filter(frame);
  // The stores by the node of the copy each is read from, in walk order.
  std::vector<uint16_t> nodes;
  std::vector<std::vector<uint32_t>> by_node;
  for (bool more = walk_next_parti(s->w, f); more; more = walk_next_gstore(s->w, f)) {
    uint16_t node = 0;
    uint32_t store_no = 0, split = 0;
    get_major_info(s->w.gsto, node, store_no, split);
    if (node == 0) zm_raise(ERROR, ERR_EJ_NODE_LOST);
    size_t k = (size_t)(std::find(nodes.begin(), nodes.end(), node) - nodes.begin());
    if (k == nodes.size()) {
      nodes.push_back(node);
      by_node.emplace_back();
    }
    by_node[k].push_back(store_no);
  }
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  // A join's second input reads the rows of its side 2.
  uint16_t aim_input = input_side == 2 ? 2 : 1;
  int total = 0;
  for (size_t k = 0; k < nodes.size(); ++k) {
    std::vector<uint32_t> &stores = by_node[k];
    if (nodes[k] != (uint16_t)my_node_id) {
      // Listed before the call: a failure on the way cancels on that node
      // what it built before it.
      stages->add(EjeNode{nodes[k], step_no, 0});
      int got = rpc_cre_seqscan_ej(frame, nodes[k], query_id, step_no, (uint16_t)consumer_step, aim_input,
                                   (uint8_t)dist_kind, dest_num, dests, to, dist_keys ? dist_opt : 0, dist_keys,
                                   target_num, targets, filter, stores.data(), (int)stores.size());
      if (got < 1 || got > EJ_MAX_NODE_STAGES) zm_raise(ERROR, ERR_EJ_BAD_ANSWER);
      for (int i = 1; i < got; ++i) stages->add(EjeNode{nodes[k], step_no, (uint8_t)i});
      total += got;
      continue;
    }
    int want = para_eje_seqscan_num.load(std::memory_order_relaxed);
    int n = want < 2 ? 1 : std::max(1, std::min(want, (int)stores.size()));
    if (n > EJ_MAX_NODE_STAGES) n = EJ_MAX_NODE_STAGES;
    int each = (int)stores.size() / n;
    for (int i = 0; i < n; ++i) {
      int from = i * each;
      SeqStageArg a{stores.data() + from, i == n - 1 ? (int)stores.size() - from : each};
      EjHead h = ej_head_of(query_id, step_no, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind, dest_num,
                            dests, to, dist_keys ? dist_opt : 0, dist_keys, target_num, targets, filter);
      h.lpu = (uint8_t)i;
      ej_make_local(frame, h, nullptr, make_seq_stage, &a, stages);
    }
    total += n;
  }
  // A table with no store left by the filters still gives its consumer
  // one sender that ends at once.
  if (nodes.empty()) {
    SeqStageArg a{nullptr, 0};
    EjHead h = ej_head_of(query_id, step_no, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind, dest_num, dests,
                          to, dist_keys ? dist_opt : 0, dist_keys, target_num, targets, filter);
    h.lpu = 0;
    ej_make_local(frame, h, nullptr, make_seq_stage, &a, stages);
    total = 1;
  }
  return total;
}
