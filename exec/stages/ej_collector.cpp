// The stage collector (see ej_collector.h).
#include "exec/stages/ej_collector.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/pe/clu_pe.h"
#include "exec/exec_thd.h"
#include "exec/ops/aggr.h"
#include "exec/ops/distinct.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/index_join.h"
#include "exec/ops/index_link.h"
#include "exec/ops/nest_join.h"
#include "exec/ops/order_by.h"
#include "exec/ops/set_oper.h"
#include "exec/ops/sort_group.h"
#include "exec/ops/sub_qry.h"
#include "exec/ops/window.h"
#include "exec/ops/with_qry.h"
#include "exec/ops/with_ref.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_uni_scan.h"
#include "exec/scan/iot_scan.h"
#include "exec/scan/tid_scan.h"
#include "exec/ship/ej_head.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_registry.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"

std::atomic<uint32_t> task_seed{0};

uint64_t ej_new_tid() {
  uint32_t n = (task_seed.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFFFFFF;
  return (uint64_t)(uint16_t)my_node_id << 24 | n;
}

// --- Local stages ----------------------------------------------------------------

namespace {

// A call payload written and read back as its receiver reads it.
struct LocalWire {
  MsgBuff *first = nullptr, *cur = nullptr, *joined = nullptr;
  LocalWire() {
    first = cur = alloc_udp_lbuff(0);
    call_head_init(first, MSG_RFC_REQ);
  }
  ~LocalWire() {
    if (joined) free_udp_buff(joined);
    if (first) free_udp_buff(first);
  }
  MsgBuff *reader() {
    call_buff_close(cur);
    msg_number_frags(first);
    joined = merge_udp_buffs(first);
    if (!joined) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    joined->head.src = (uint16_t)my_node_id;
    set_call_cursor(joined, 0);
    return joined;
  }
};

}  // namespace

DataEj *ej_make_local(char *frame, const EjHead &h, EjPutFn put, EjMakeFn make, void *arg, EjeList *stages) {
  ExecThd *ex = exec_thd();
  // The build clears the thread's frame counter for the stage's own frame.
  uint32_t frame_len = ex->frame_len;
  struct Back {
    ExecThd *ex;
    uint32_t len;
    ~Back() { ex->frame_len = len; }
  } back{ex, frame_len};
  LocalWire wire;
  {
    EjSendScratch scratch;
    ej_put_head(frame, &wire.cur, h, false);
    if (put) put(frame, &wire.cur, arg);
  }
  MsgBuff *r = wire.reader();
  EjTransHead t = ej_curr_trans();
  DataEj *s;
  {
    EjStageBuild b;
    EjHead got{};
    ej_get_head_fixed(r, &got, false);
    ej_get_head_exprs(r, &got);
    s = make(r, got, arg);
    b.finish(s, r, t.trans_id ? &t : nullptr);
  }
  reg_ejector(s);
  stages->add(EjeNode{(uint16_t)my_node_id, s->step, s->lpu});
  return s;
}

// --- Planning ----------------------------------------------------------------------

namespace {

// The scans of sources that are not stored tables: each becomes one stage
// on this node (a cluster-wide virtual table one on every live node).
bool src_scan_fits(const Scan *s) {
  switch (s->tag) {
    case T_TextScan:
    case T_VTScan:
    case T_RemoteScan:
    case T_FuncTScan: return true;
    default: return false;
  }
}

// Every operator of the tree has a stage kind.
bool tree_fits(const Scan *s) {
  if (!s || s->for_update) return false;
  switch (s->tag) {
    case T_SeqScan: return !static_cast<const TabScan *>(s)->local_filter;
    case T_BtIdxScan: return static_cast<const BtIdxScan *>(s)->stage_fits();
    case T_TidScan: return static_cast<const TidScan *>(s)->stage_fits();
    case T_BtUniScan: return static_cast<const BtUniScan *>(s)->stage_fits();
    case T_IotSeqScan:
    case T_IotIdxScan: return static_cast<const IotScan *>(s)->stage_fits();
    case T_Window: return tree_fits(static_cast<const Window *>(s)->child);
    // A hierarchical query stays serial for now: the stage's depth limit
    // (1024 levels) is not yet the serial plan's (63), and a query must
    // not change its answer with its plan.
    case T_LevelTree: return false;
    // Its WITH query becomes stages of the same query.
    case T_WithRef: return tree_fits(static_cast<const WithRef *>(s)->wq->plan);
    case T_OrderBy: {
      auto *o = static_cast<const OrderBy *>(s);
      return !o->use_marks && tree_fits(o->child);
    }
    case T_Distinct: return tree_fits(static_cast<const Distinct *>(s)->child);
    case T_SortGroup: return tree_fits(static_cast<const SortGroup *>(s)->child);
    case T_Aggr: return tree_fits(static_cast<const Aggr *>(s)->child);
    case T_HashGroup: {
      // GROUP BY and grouping sets share the tag.
      if (auto *g = dynamic_cast<const HashGroup *>(s)) return tree_fits(g->child);
      auto *gs = dynamic_cast<const HashGrouping *>(s);
      return gs && tree_fits(gs->child);
    }
    case T_HashJoin: {
      auto *j = static_cast<const HashJoin *>(s);
      return tree_fits(j->probe) && tree_fits(j->build);
    }
    case T_IndexJoin: {
      // The index scan travels as a plan inside the join's call.
      auto *j = static_cast<const IndexJoin *>(s);
      return tree_fits(j->driving);
    }
    case T_NestJoin: {
      auto *j = static_cast<const NestJoin *>(s);
      return tree_fits(j->outer) && tree_fits(j->inner);
    }
    case T_SubQry: return tree_fits(static_cast<const SubQry *>(s)->child);
    case T_HashLink: {
      auto *l = static_cast<const HashLink *>(s);
      return tree_fits(l->outer) && l->inner && l->inner->tag == T_SubQry && tree_fits(l->inner);
    }
    case T_IndexLink: {
      // The index side travels as the stage's local plan.
      auto *l = static_cast<const IndexLink *>(s);
      if (!l->inner || l->inner->tag != T_SubQry) return false;
      return l->direction == 1 ? tree_fits(l->outer) : tree_fits(l->inner);
    }
    case T_SetOper: {
      auto *o = static_cast<const SetOper *>(s);
      return tree_fits(o->left) && tree_fits(o->right);
    }
    default: return src_scan_fits(s);
  }
}

// What the tree may build on one node: `per_pe` stages for each of its PEs
// there (one per step placed on the PEs; two for a grouping, which may
// run as a partial and a merging step) and `fixed` stages placed by the
// stores (a scan's fan-out, a position stage per node). An upper bound.
void count_stages(const Scan *s, int &per_pe, int &fixed) {
  if (!s) return;
  switch (s->tag) {
    case T_SeqScan: {
      int p = para_eje_seqscan_num.load(std::memory_order_relaxed);
      fixed += p < 2 ? 1 : p > EJ_MAX_NODE_STAGES ? EJ_MAX_NODE_STAGES : p;
      return;
    }
    case T_BtIdxScan: ++fixed, ++per_pe; return;
    case T_TidScan:
    case T_BtUniScan:
    case T_IotSeqScan:
    case T_IotIdxScan: ++fixed; return;
    case T_Window: ++per_pe; return count_stages(static_cast<const Window *>(s)->child, per_pe, fixed);
    case T_WithRef: per_pe += 2; return count_stages(static_cast<const WithRef *>(s)->wq->plan, per_pe, fixed);
    case T_OrderBy: per_pe += 2; return count_stages(static_cast<const OrderBy *>(s)->child, per_pe, fixed);
    case T_Distinct: ++per_pe; return count_stages(static_cast<const Distinct *>(s)->child, per_pe, fixed);
    case T_SortGroup: per_pe += 2; return count_stages(static_cast<const SortGroup *>(s)->child, per_pe, fixed);
    case T_Aggr: per_pe += 2; return count_stages(static_cast<const Aggr *>(s)->child, per_pe, fixed);
    case T_HashGroup:
      per_pe += 2;
      if (auto *g = dynamic_cast<const HashGroup *>(s)) return count_stages(g->child, per_pe, fixed);
      if (auto *gs = dynamic_cast<const HashGrouping *>(s)) count_stages(gs->child, per_pe, fixed);
      return;
    case T_HashJoin:
      ++per_pe;
      count_stages(static_cast<const HashJoin *>(s)->probe, per_pe, fixed);
      return count_stages(static_cast<const HashJoin *>(s)->build, per_pe, fixed);
    case T_IndexJoin: ++per_pe; return count_stages(static_cast<const IndexJoin *>(s)->driving, per_pe, fixed);
    case T_NestJoin:
      ++per_pe;
      count_stages(static_cast<const NestJoin *>(s)->outer, per_pe, fixed);
      return count_stages(static_cast<const NestJoin *>(s)->inner, per_pe, fixed);
    case T_SubQry: ++per_pe; return count_stages(static_cast<const SubQry *>(s)->child, per_pe, fixed);
    case T_HashLink:
      ++per_pe;
      count_stages(static_cast<const HashLink *>(s)->outer, per_pe, fixed);
      return count_stages(static_cast<const HashLink *>(s)->inner, per_pe, fixed);
    case T_IndexLink:
      ++per_pe;
      count_stages(static_cast<const IndexLink *>(s)->outer, per_pe, fixed);
      return count_stages(static_cast<const IndexLink *>(s)->inner, per_pe, fixed);
    case T_SetOper:
      ++per_pe;
      count_stages(static_cast<const SetOper *>(s)->left, per_pe, fixed);
      return count_stages(static_cast<const SetOper *>(s)->right, per_pe, fixed);
    default: ++per_pe; return;
  }
}

}  // namespace

namespace {

// The most entries of the first `n` of `pes` that name one node.
int most_on_one_node(int n, const PE *pes) {
  std::vector<int> on(65536, 0);
  int most = 0;
  for (int i = 0; i < n; ++i) most = std::max(most, ++on[pes[i].node]);
  return most;
}

// The largest degree up to `n` at which no node gets more stages than the
// cancel receipts can count (1 at least).
int capped_degree(const Scan *tree, int n, const PE *pes) {
  int per_pe = 0, fixed = 0;
  count_stages(tree, per_pe, fixed);
  while (n > 1 && fixed + per_pe * most_on_one_node(n, pes) > EJ_MAX_NODE_STAGES) --n;
  return n;
}

}  // namespace


// Every kind's stages are built on the node of their PE, this one or
// another (creation calls), so the cluster's size does not matter.
bool ej_collector_fits(const Scan *tree) { return max_node_num >= 1 && tree_fits(tree); }

Scan *new_ej_collector(MemCtx *ctx, Scan *child, Eval **outs, int32_t n) {
  if (!ej_collector_fits(child)) return nullptr;
  return new (ctx) EjCollector(ctx, child, outs, n);
}

namespace {

void add_with(std::vector<WithQry *> &v, WithQry *w) {
  for (WithQry *x : v)
    if (x == w) return;
  v.push_back(w);
}

// The WITH queries below `s`, each after those its own plan reads; every
// reader is marked staged.
void collect_withs(Scan *s, std::vector<WithQry *> &v) {
  if (!s) return;
  switch (s->tag) {
    case T_WithRef: {
      auto *r = static_cast<WithRef *>(s);
      if (!r->staged) {
        r->staged = 1;
        ++r->wq->staged_refs;
      }
      collect_withs(r->wq->plan, v);
      add_with(v, r->wq);
      return;
    }
    case T_Window: return collect_withs(static_cast<Window *>(s)->child, v);
    case T_OrderBy: return collect_withs(static_cast<OrderBy *>(s)->child, v);
    case T_Distinct: return collect_withs(static_cast<Distinct *>(s)->child, v);
    case T_SortGroup: return collect_withs(static_cast<SortGroup *>(s)->child, v);
    case T_Aggr: return collect_withs(static_cast<Aggr *>(s)->child, v);
    case T_HashGroup:
      if (auto *g = dynamic_cast<HashGroup *>(s)) return collect_withs(g->child, v);
      if (auto *gs = dynamic_cast<HashGrouping *>(s)) collect_withs(gs->child, v);
      return;
    case T_HashJoin:
      collect_withs(static_cast<HashJoin *>(s)->probe, v);
      return collect_withs(static_cast<HashJoin *>(s)->build, v);
    case T_IndexJoin: return collect_withs(static_cast<IndexJoin *>(s)->driving, v);
    case T_NestJoin:
      collect_withs(static_cast<NestJoin *>(s)->outer, v);
      return collect_withs(static_cast<NestJoin *>(s)->inner, v);
    default: return;
  }
}

}  // namespace

// --- The operator --------------------------------------------------------------------

EjCollector::EjCollector(MemCtx *mem, Scan *c, Eval **outs, int32_t n) : child(c) {
  std::vector<WithQry *> ws;
  collect_withs(c, ws);
  if (!ws.empty()) {
    with_num = (int32_t)ws.size();
    withs = (WithQry **)mc_alloc0(mem, (uint32_t)(sizeof(WithQry *) * ws.size()));
    for (size_t i = 0; i < ws.size(); ++i) withs[i] = ws[i];
  }
  coll_step = (uint16_t)(c->step_no + 2);
  set_common(T_EjCollector, outs, n, nullptr, coll_step, c->input_side ? (uint8_t)c->input_side : 1,
             sizeof(State));
  parallel = c->parallel;
  est_rows = c->est_rows;
  est_cost = c->est_cost;
}

void EjCollector::init(char *frame) {
  child->init(frame);
  init_state(frame, sizeof(State));
  State *s = st(frame);
  s->own_pe = PE{(uint16_t)my_node_id, 0, 0};
  s->tid = ej_new_tid();
  MemCtx *m = curr_mem();
  s->nodes = new (mc_alloc0(m, sizeof(EjeList))) EjeList();
  int want = parallel < 1 ? 1 : parallel > EJ_MAX_PARALLEL ? EJ_MAX_PARALLEL : parallel;
  int have = pe_tab_num();
  s->pe_num = want < have ? want : have;
  if (s->pe_num > 0) {
    s->pes = (PE *)mc_alloc0(m, (uint32_t)(sizeof(PE) * (size_t)s->pe_num));
    alloc_work_pe(s->pes, s->pe_num);
    // The cancel receipts count a node's stages in one byte: the degree
    // comes down until no node gets more than that (the list's first
    // entries are what a smaller request would have drawn).
    s->pe_num = capped_degree(child, s->pe_num, s->pes);
  }
  // WITH stages made by an earlier collector of the statement serve this
  // one: its query id and PEs are theirs.
  for (int32_t i = 0; i < with_num; ++i) {
    uint64_t tid = 0;
    int n = 0;
    PE *pes = nullptr;
    if (!withs[i]->stage_pes(frame, &tid, &n, &pes)) continue;
    s->tid = tid;
    if (n != s->pe_num) {
      if (s->pes) mc_free(mc_owner(s->pes), s->pes);
      s->pes = (PE *)mc_alloc0(m, (uint32_t)(sizeof(PE) * (size_t)(n > 0 ? n : 1)));
      s->pe_num = n;
    }
    for (int k = 0; k < n; ++k) s->pes[k] = pes[k];
    break;
  }
  s->sink = new EjResult(s->tid, coll_step, 0, 0, s->nodes, s->pe_num, s->pes);
}

void EjCollector::release_sink(char *frame, bool cancel) {
  State *s = st(frame);
  if (s->sink) {
    if (cancel) cancel_ejectors(*s->nodes, s->pe_num, s->pes, s->tid);
    EjResult *k = s->sink;
    s->sink = nullptr;
    unreg_ejector(k);
    k->clear(frame);
    delete k;
  }
  s->ended = 1;
  // The child's cells referred into the sink's messages.
  if (ZMVar *cells = scan_cells(child, frame))
    for (int32_t i = 0; i < child->target_num; ++i) cells[i] = ZMVar{};
}

bool EjCollector::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  if (s->serial) return child->begin(frame);
  if (!s->sink) return false;
  bool fired = false;
  try {
    for (int32_t i = 0; i < with_num; ++i) withs[i]->use_stages(frame, s->tid, s->pe_num, s->pes);
    int n = child->run(frame, s->tid, s->pe_num, s->pes, coll_step, &s->own_pe, 6, 0, nullptr, s->nodes, nullptr);
    s->sink->in[0].open_senders = n;
    s->sink->scheduled.store(1, std::memory_order_relaxed);
    s->ended = 0;
    reg_ejector(s->sink);
    // Every WITH share is complete before a reference stage starts.
    for (int32_t i = 0; i < with_num; ++i) withs[i]->make_stages(frame);
    fired = true;
    fire_ejectors(*s->nodes, s->tid);
  } catch (ZMEx &e) {
    release_sink(frame, true);
    // A tree that cannot become stages runs as it is, before any started.
    if (e.no != ERR_EJ_NOT_SHIPPABLE || fired) throw;
    clear_error();
    s->serial = 1;
    return child->begin(frame);
  }
  return true;
}

bool EjCollector::next(char *frame) {
  State *s = st(frame);
  if (s->serial) {
    if (!child->next(frame)) return false;
    eval_targets(frame);
    return true;
  }
  if (!s->sink) return false;
  try {
    const uint8_t *row = s->sink->get_srow(1);
    if (!row) {
      s->ended = 1;
      return false;
    }
    ++s->rows;
    ZMVar *cells = scan_cells(child, frame);
    int cols = row[1] * 4 + (row[0] >> 6);
    for (int32_t i = 0; i < child->target_num; ++i) {
      ZMVar &c = cells[i];
      var_release(&c);
      c = ZMVar{};
      const uint8_t *p = nullptr;
      int len = 0;
      if (i >= cols || !srow_field(row, i, &p, &len)) continue;  // NULL
      if (len <= 8) {
        memcpy(c.data.b, p, (size_t)len);
        c.len = VF_NOT_NULL | (uint32_t)len;
      } else {
        // By reference: valid until the next row is read.
        c.data.ptr = (void *)p;
        c.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
      }
    }
    eval_targets(frame);
    return true;
  } catch (...) {
    release_sink(frame, true);
    throw;
  }
}

void EjCollector::stop(char *frame) {
  State *s = st(frame);
  if (s->serial) {
    child->stop(frame);
  } else if (s->sink) {
    // Cancel what may still run: the rows did not end, or some stage
    // stopped reading early.
    bool cancel = !s->ended || s->sink->early_end.load(std::memory_order_relaxed);
    release_sink(frame, cancel);
  }
  release_cells(frame);
}

void EjCollector::clean(char *frame) {
  State *s = st(frame);
  release_sink(frame, !s->serial && !s->ended);
  free_cells(frame);
  if (s->nodes) {
    s->nodes->~EjeList();
    mc_free(mc_owner(s->nodes), s->nodes);
    s->nodes = nullptr;
  }
  if (s->pes) mc_free(mc_owner(s->pes), s->pes);
  s->pes = nullptr;
  child->clean(frame);
}
