// The index link stage (idx_link_ej.h).
#include "exec/stages/idx_link_ej.h"

#include <algorithm>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/distinct.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/ops/index_link.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/parti_keys.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/btree/bt_search.h"
#include "storage/heap/row_image.h"
#include "types/tag_hash.h"

namespace {

inline constexpr int ERR_WORK_MEM = 1040;
inline constexpr int ERR_UNSUPPORTED = 245;

// Steps through the node types listed here; any other node gives null, which ends the search in
// find_iscan.
Scan *child_of(Scan *s) {
  if (auto *q = dynamic_cast<SubQry *>(s)) return q->child;
  if (auto *d = dynamic_cast<Distinct *>(s)) return d->child;
  if (auto *g = dynamic_cast<HashGroup *>(s)) return g->child;
  if (auto *g = dynamic_cast<HashGrouping *>(s)) return g->child;
  return nullptr;
}

// The plan itself, its child, the input of a DISTINCT or hash grouping
// child, or else the child's child.
BtIdxScan *find_iscan(Scan *plan) {
  // Looks at most two levels below the plan; a deeper index scan is not found, and the constructor
  // then raises.
  if (!plan) return nullptr;
  if (plan->tag == T_BtIdxScan) return (BtIdxScan *)plan;
  Scan *c = child_of(plan);
  if (!c) return nullptr;
  if (c->tag == T_BtIdxScan) return (BtIdxScan *)c;
  Scan *cc = child_of(c);
  return cc && cc->tag == T_BtIdxScan ? (BtIdxScan *)cc : nullptr;
}

}  // namespace

// The one stream is input 1 with main rows when marking and input 2 with sub rows when streaming;
// the plan supplies the other side. The filter goes to the base twice, as the filter and as the
// pair condition, and the first is dropped in the body.
IdxLinkEj::IdxLinkEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                     uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t link_kind_, int32_t rop_,
                     int32_t n_link_, Eval **links_, int32_t *cols_, CmpFunc *cmps_, int32_t n_key_,
                     Eval **hkeys_, Eval *unused9, int32_t arg10_, int32_t src_num, int32_t dir_, Scan *plan_,
                     int32_t n_ikey_, Eval **ikeys_)
    : HashLinkEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
                 out_num, outs, filter, link_kind_, rop_, n_link_, links_, cols_, cmps_, n_key_, hkeys_, unused9,
                 filter, 0, 0, dir_ ? src_num : 0, dir_ ? 0 : src_num, dir_),
      arg10(arg10_),
      n_ikey(n_ikey_),
      ikeys(ikeys_),
      plan(plan_),
      iscan(find_iscan(plan_)) {
  // The base constructor has registered the hash link kind, so it is replaced here.
  stage_kind = EJ_IDXLINK;
  // The filter decides pairs (the base's pair condition), not emitted rows.
  this->filter = nullptr;
  // A main row that no key fetches is never judged in stream mode; the
  // NOT IN form needs every sub row, which no key fetches.
  bool left_keys = !hkeys && n_key > 0 && n_key == n_link;
  // Streaming also needs hkeys, because next_plan_row hashes the main rows with them. Link
  // expressions used as keys are accepted only for "= ANY".
  if (!iscan || n_ikey < 1 || (dir != 0 && dir != 1) || (dir == 0 && !IndexLink::dir0_kind(link_kind)) ||
      (dir == 0 && !hkeys) || (left_keys && !(link_kind == SLK_ANY && rop == ROP_EQ)))
    zm_raise(ERROR, ERR_UNSUPPORTED);
}

// Evaluates the index key of the row that take_row has put in its slot. The probe serves as both
// ends of the range, so the upper key is redundant and is released at once.
void IdxLinkEj::add_key(char *frame, XVec1K<Key *> &keys) {
  BtIdxScan::State *is = iscan->st(frame);
  Key lo{}, hi{};
  bt_eval_range(is->idx, is->tab, probe, probe, lo, hi, nullptr, frame);
  bt_release_key(hi);
  // A NULL, or a value the key column cannot hold, finds no row.
  bool usable = lo.count == n_ikey;
  for (int i = 0; usable && i < lo.count; ++i) usable = !lo.ent[i].bound && !var_is_null(&lo.ent[i].val);
  if (!usable) {
    // The row itself stays in the table without a key. When marking, it gets no match through a
    // key of its own, and final_pass still judges it.
    bt_release_key(lo);
    return;
  }
  // The new Key takes over the contents of lo, and free_keys releases them later.
  auto *k = (Key *)mc_alloc(curr_mem(), sizeof(Key));
  *k = lo;
  keys.push_back(k);
}

// After a failed scan, marking can come here twice for the same array; this relies on release
// leaving it empty.
void IdxLinkEj::free_keys(XVec1K<Key *> &keys) {
  for (int64_t i = 0; i < keys.size(); ++i) {
    bt_release_key(*keys[i]);
    mc_free(mc_owner(keys[i]), keys[i]);
  }
  keys.release();
}

// One streamed row into the table and its index key into `keys`; false
// when the input has ended.
bool IdxLinkEj::take_row(char *frame, int input, XVec1K<Key *> &keys) {
  uint32_t h = 0;
  const uint8_t *row = get_srow(input, h);
  if (!row) return false;
  int len = ej_srow_len(row, 0x7FFFFFFF);
  // The table of this stage does not spill: a refused allocation ends the statement with an error.
  auto *e = (HashRow *)alloc_sga_mem(tab.sga, (uint32_t)(HASH_ROW_HEAD + len));
  if (!e) zm_raise(ERROR, ERR_WORK_MEM, len);
  hrow_set_hash(e, (int32_t)h);
  memcpy(hrow_srow(e), row, (size_t)len);
  ert_push(tab, e);
  ++tab.num;
  EjInRows g;
  (input == 1 ? g.ex->in_row1 : g.ex->in_row2) = row;
  add_key(frame, keys);
  return true;
}

bool IdxLinkEj::start_scan(char *frame, XVec1K<Key *> &keys) {
  // The index scan gets its keys before its parent begins. With a parent present, the parent's
  // answer is returned and that of the scan is not used.
  bool any = iscan->begin(frame, keys);
  if ((Scan *)iscan == plan) return any;
  // The scan keeps the positions the keys found when its parent begins it.
  iscan->st(frame)->parent_driven = 1;
  return plan->begin(frame);
}

const uint8_t *IdxLinkEj::next_plan_row(char *frame, uint32_t &h) {
  if (!plan->next(frame)) return nullptr;
  ZMVar *cells = scan_cells(plan, frame);
  const auto *img = (const uint8_t *)make_srow(cells, plan->target_num, &plan_row);
  int32_t hh = 0;
  // When marking, plan rows are sub rows, and their first n_key cells are the hash keys. When
  // streaming they are main rows, so the keys are computed from the image in slot 1.
  if (dir) {
    for (int32_t k = 0; k < n_key; ++k) {
      ZMVar *c = var_deref(&cells[k]);
      // A NULL adds a length of 0; the result must equal the hash that came with the streamed
      // rows, or no chain would match.
      hh = tag_hash(hh, var_ptr(c), var_is_null(c) ? 0 : (int32_t)var_len(c));
    }
  } else {
    EjInRows g;
    g.ex->in_row1 = img;
    for (int32_t k = 0; k < n_key; ++k) {
      compute_expr(hkeys[k], &lcell, frame);
      ZMVar *c = var_deref(&lcell);
      hh = tag_hash(hh, var_ptr(c), var_is_null(c) ? 0 : (int32_t)var_len(c));
    }
  }
  h = (uint32_t)hh;
  return img;
}

// Works batch by batch: hash some main rows, fetch the sub rows their keys reach, mark, then send
// by marks. A main row belongs to one batch only, so it can be judged as soon as that batch's scan
// is done.
void IdxLinkEj::marking(char *frame) {
  for (;;) {
    ert_free_rows(tab);
    XVec1K<Key *> keys;
    try {
      int32_t n = 0;
      while (n < EJ_IDX_LINK_BATCH && take_row(frame, 1, keys)) ++n;
      if (n == 0) {
        free_keys(keys);
        return;
      }
      ert_build(tab, (uint32_t)n);
      bool any = start_scan(frame, keys);
      free_keys(keys);
      uint32_t h = 0;
      // Without any sub row the marks stay as they were, and final_pass still runs, so that kinds
      // such as NOT EXISTS can send their rows.
      if (any)
        while (const uint8_t *sub = next_plan_row(frame, h)) mark_row(frame, sub, h);
    } catch (...) {
      free_keys(keys);
      plan->stop(frame);
      throw;
    }
    // The plan is stopped after every batch because the next one begins it again with other keys.
    plan->stop(frame);
    final_pass(frame);
  }
}

// All sub rows are loaded before the first scan, since stream_row decides a main row at once and
// needs its full set of candidates. Only the keys are handed to the scan in parts.
void IdxLinkEj::streaming(char *frame) {
  XVec1K<Key *> keys;
  try {
    if (in_num >= 2)
      while (take_row(frame, 2, keys)) {
      }
    // Without sub rows there is no key, and so no main row to fetch.
    if (tab.num == 0) {
      free_keys(keys);
      return;
    }
    ert_build(tab, (uint32_t)tab.num);
    // Distinct keys, so a main row is fetched by one key only.
    std::vector<Key *> all;
    for (int64_t i = 0; i < keys.size(); ++i) all.push_back(keys[i]);
    // Sorting puts equal keys side by side, so a repeat shows up against the last key taken into
    // the part.
    std::sort(all.begin(), all.end(), [](const Key *a, const Key *b) { return key_cmp(a, b) < 0; });
    size_t at = 0;
    while (at < all.size()) {
      XVec1K<Key *> part;
      for (; at < all.size() && part.size() < EJ_IDX_LINK_BATCH; ++at)
        if (part.size() == 0 || !key_repeats(part[part.size() - 1], all[at])) part.push_back(all[at]);
      bool any;
      try {
        any = start_scan(frame, part);
      } catch (...) {
        part.release();
        throw;
      }
      // Only the array is released: part borrows its keys from keys, which frees them once at the
      // end.
      part.release();
      uint32_t h = 0;
      if (any)
        while (const uint8_t *main = next_plan_row(frame, h)) stream_row(frame, main, h);
      plan->stop(frame);
    }
  } catch (...) {
    free_keys(keys);
    // The plan may have been left in the middle of a scan, so it is stopped before the error goes
    // on.
    plan->stop(frame);
    throw;
  }
  free_keys(keys);
}

void IdxLinkEj::execute(char *frame) {
  // The plan is initialised on the first run only; the flag also tells clear() that there is
  // something to clean.
  if (!inited) {
    plan->init(frame);
    inited = true;
  }
  // One key object built from ikeys serves all rows; add_key evaluates it anew for each of them.
  probe = make_ikey(curr_mem(), n_ikey, ikeys);
  if (dir)
    marking(frame);
  else
    streaming(frame);
  end_eject();
  debug_sent("execute", sent);
}

void IdxLinkEj::clear(char *frame) {
  // Without a frame the plan is not cleaned, but the flag is reset all the same.
  if (inited && frame) plan->clean(frame);
  inited = false;
  var_release(&plan_row);
  HashLinkEj::clear(frame);
}
