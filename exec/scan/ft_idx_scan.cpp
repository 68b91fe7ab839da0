// FtIdxScan: search pattern to ftlet positions to rows, group by group.
#include "exec/scan/ft_idx_scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/scan/bt_pick.h"
#include "exec/scan/idx_rowpos_rpc.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/pos_groups.h"
#include "runtime/sys_state.h"
#include "storage/ftidx/ft_idx.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/store/store.h"
#include "types/zm_var.h"

namespace {

constexpr int FT_TAB_GONE = 1126;
constexpr int FT_IDX_GONE = 1127;

// Set at start-up, then only read.
FtPattParser g_patt_parser = nullptr;

using PosVec = std::vector<int64_t>;

// The set operations in collect_rowpos need ascending input without repeats. A prefix lookup can
// name one row several times, once for each word that begins with it: 7, 3, 7 becomes 3, 7.
void sort_distinct(PosVec &v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The (sub-)partitions the ranges can touch, one flag each; all of them
// without ranges or without a scheme.
template <typename Clip>
std::vector<uint8_t> ft_touched(int32_t count, bool scheme, const PartiKeys &k, Clip clip) {
  // Without a scheme or ranges nothing can be ruled out, so every flag is set.
  if (!scheme || k.num <= 0) return std::vector<uint8_t>((size_t)count, 1);
  // The clip callback fills a bitmap of one bit per partition, and the byte count is rounded up.
  // With 10 partitions the map has 2 bytes, and partition 9 is read from byte 1, bit 1.
  std::vector<uint8_t> map((size_t)(count + 7) / 8, 0), out((size_t)count, 0);
  clip(k.lows, k.highs, k.num, map.data());
  for (int32_t i = 0; i < count; ++i) out[(size_t)i] = map[(size_t)i / 8] >> (i % 8) & 1;
  return out;
}

// The length is compared first, so memcmp never reads past the end of a word shorter than the
// term.
bool has_prefix(const Word *words, const FtPatt *t) {
  for (const Word *w = words; w; w = w->next)
    if (w->len >= t->len && memcmp(w->text, t->word, (size_t)t->len) == 0) return true;
  return false;
}

// Applies the operators of collect_rowpos to the words of a single row instead of to position
// sets. The two must agree on each operator, or rows found by the lookup would be dropped here. A
// missing node matches nothing.
bool row_matches(const Word *words, const FtPatt *t) {
  if (!t) return false;
  switch (t->op) {
    case 't':
    case '[': return t->len > 0 && has_prefix(words, t);
    case '&':
      // The found_none flag read here is written by collect_rowpos during the same begin, so the
      // positions have to be collected before any row is tested.
      return row_matches(words, t->left) &&
             ((t->right && t->right->op == '[' && t->right->found_none) || row_matches(words, t->right));
    case '^': return row_matches(words, t->left) && !row_matches(words, t->right);
    case '|': return row_matches(words, t->left) || row_matches(words, t->right);
    default: return false;
  }
}

// Called by the embedded unit with this scan's State as `arg`. Without a tree or an opened index
// there is nothing to test against, and the row passes.
bool ft_row_test(void *arg, const uint8_t *row) {
  auto *s = (const FtIdxScan::State *)arg;
  if (!s->tree || !s->ix || !s->ix->bt_idx) return true;
  return ft_test_row_words(
      (const FtIdx *)s->ix->bt_idx, (Row *)row,
      [](void *tree, const Word *words) { return row_matches(words, (const FtPatt *)tree); }, (void *)s->tree);
}

}  // namespace

void set_ft_patt_parser(FtPattParser fn) { g_patt_parser = fn; }

FtPatt *parse_pattern(const char *text, int32_t len) {
  // Until a parser has been registered, each search raises an error instead of returning no rows.
  if (!g_patt_parser) zm_raise(ERROR, ERR_NO_SUPPORT);
  return g_patt_parser(text, len);
}

FtIdxScan::FtIdxScan(MemCtx *, Index *ix, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num,
                     IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *patt, Eval *flt, Eval *local_flt,
                     bool for_upd, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd, !for_upd) {
  set_common(T_FtIdxScan, tgts, tgt_num, flt, step, side, sizeof(State));
  for_update = for_upd ? 1 : 0;
  plain_read = unit.plain_read = !for_upd;
  db_id = ix->db_id;
  tab_id = ix->table_id;
  idx_id = ix->index_id;
  // A temporary table's records belong to its session: found by ids then.
  if (ix->temp_type == TEMP_NONE) {
    index = ix;
    table = ix->table;
  } else {
    // `index` and `table` stay null here, which is what makes init open the table by its ids.
    temp_tab = 1;
  }
  local_filter = local_flt;
  pattern = patt;
  set_parti_ranges(p_low, p_high, p_num, sp_low, sp_high, sp_num);
}

// Leaves `index` and `table` null, so init resolves both ids. This form never reads for update,
// and `major` turns the plain read off in the scan and its unit alike.
FtIdxScan::FtIdxScan(MemCtx *, int32_t db, int32_t tab, int32_t idx, Eval **tgts, int32_t tgt_num, IKey **p_low,
                     IKey **p_high, int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *patt,
                     Eval *flt, Eval *local_flt, bool major, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, false, !major) {
  set_common(T_FtIdxScan, tgts, tgt_num, flt, step, side, sizeof(State));
  major_copy = major ? 1 : 0;
  plain_read = unit.plain_read = !major;
  db_id = db;
  tab_id = tab;
  idx_id = idx;
  local_filter = local_flt;
  pattern = patt;
  set_parti_ranges(p_low, p_high, p_num, sp_low, sp_high, sp_num);
}

void FtIdxScan::init(char *frame) {
  // The State lives in raw frame memory and no constructor runs for it. Zeroing it gives `lpos`
  // and the pointers their empty values before begin or clean touches them.
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.init(frame);
  // The unit projects the rows, and sharing its cell array makes them appear as this scan's own
  // output. The array remains the unit's, so clean only drops the pointer.
  head(frame)->cells = unit.head(frame)->cells;
  State *s = st(frame);
  s->tab = table;
  s->idx = index;
  if (!s->tab) {
    s->tab = open_table(db_id, tab_id, LOCK_NONE);
    if (!s->tab) zm_raise(ERROR, FT_TAB_GONE);
    for (int32_t i = 0; i < s->tab->idx_num; ++i)
      if (s->tab->indexes[i] && s->tab->indexes[i]->index_id == idx_id) s->idx = s->tab->indexes[i];
  }
  // Also compares the id of an index taken straight from the plan, so a pointer that now carries
  // another id is refused as well.
  if (!s->idx || s->idx->index_id != idx_id) zm_raise(ERROR, FT_IDX_GONE);
  s->ix = s->idx;
  // The unit keeps the address of the State, not a copy, so the tree set by a later begin is seen
  // by the row test without registering it again.
  unit.set_row_test(frame, ft_row_test, s);
}

// Looks one term up in each partition slot that survives the clipping and returns sorted, distinct
// global positions. An empty term, or an index without its full-text part, gives an empty set.
PosVec FtIdxScan::term_rowpos(char *frame, const FtPatt *t) {
  State *s = st(frame);
  Index *ix = s->idx;
  PosVec out;
  if (!t->word || t->len <= 0 || !ix->bt_idx) return out;
  auto *fi = (FtIdx *)ix->bt_idx;
  // Counts of zero are taken as one, so an unpartitioned index has the single slot 0. Otherwise
  // the slot is p * spn + sp: with 4 subpartitions, partition 2 and subpartition 1 give slot 9.
  int pn = ix->parti_num > 0 ? ix->parti_num : 1, spn = ix->subparti_num > 0 ? ix->subparti_num : 1;
  PartiKeys pk{}, spk{};
  init_parti_keys(this, frame, pk, spk);
  std::vector<uint8_t> parts =
      ft_touched(pn, ix->parti_type != 0, pk, [ix](auto... a) { clip_partitions(ix, a...); });
  std::vector<uint8_t> subs = ft_touched(spn, ix->parti_type != 0 && ix->subparti_type != 0, spk,
                                         [ix](auto... a) { clip_subpartitions(ix, a...); });
  for (int p = 0; p < pn; ++p) {
    if (!parts[(size_t)p]) continue;
    for (int sp = 0; sp < spn; ++sp) {
      if (!subs[(size_t)sp]) continue;
      for (const FtTablet &let : pick_ftlets(fi, p * spn + sp, (const uint8_t *)t->word, t->len)) {
        // Marks where this ftlet's results start. Only the entries behind it still need ft_pos_of,
        // since those of earlier ftlets are converted already and must not be converted twice.
        size_t from = out.size();
        if (let.node != (uint16_t)my_node_id) {
          rpc_get_ft_rowposs(let.node, let.store_no, (const char *)t->word, t->len, out);
        } else {
          Store *sto = get_store(let.store_no);
          if (!sto) zm_raise(SYSEX, 847);
          ftlet_get_rowposs(sto, (const uint8_t *)t->word, t->len, out);
        }
        for (size_t i = from; i < out.size(); ++i) out[i] = ft_pos_of(fi, out[i]);
        check_cancel(frame);
      }
    }
  }
  sort_distinct(out);
  return out;
}

// Evaluates the tree bottom up. Each result is sorted and distinct, which the std set algorithms
// require of their inputs. With left {1,3,5} and right {3,5,9}, AND gives {3,5}, AND NOT gives {1}
// and OR gives {1,3,5,9}.
PosVec FtIdxScan::collect_rowpos(char *frame, const FtPatt *t) {
  PosVec out;
  if (!t) return out;
  switch (t->op) {
    case 't':
    case '[':
      out = term_rowpos(frame, t);
      // Recorded for row_matches, which sees one row only and could not tell a term absent
      // everywhere from one absent in this row.
      const_cast<FtPatt *>(t)->found_none = out.empty() ? 1 : 0;
      return out;
    case '&': {
      PosVec l = collect_rowpos(frame, t->left);
      if (l.empty()) return l;
      PosVec r = collect_rowpos(frame, t->right);
      // Returning `r` here means returning the empty set; only a bracketed right side lets the
      // left survive.
      if (r.empty()) return t->right && t->right->op == '[' ? l : r;
      std::set_intersection(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
      return out;
    }
    case '^': {
      PosVec l = collect_rowpos(frame, t->left);
      if (l.empty()) return l;
      PosVec r = collect_rowpos(frame, t->right);
      if (r.empty()) return l;
      std::set_difference(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
      return out;
    }
    case '|': {
      PosVec l = collect_rowpos(frame, t->left);
      PosVec r = collect_rowpos(frame, t->right);
      if (l.empty()) return r;
      if (r.empty()) return l;
      std::set_union(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
      return out;
    }
    default: return out;
  }
}

// Extends the group from `first` over neighbouring entries only, so it relies on the list keeping
// equal nodes together. For nodes 1, 1, 2 the first group covers entries 0 and 1, and the next
// starts at 2. `first` must be a valid entry, hence the size check in begin.
void FtIdxScan::start_group(char *frame, int32_t first) {
  State *s = st(frame);
  const LPosTab &v = s->lpos;
  LPos f = v[first];
  int32_t last = first;
  while (last + 1 < v.size() && v[last + 1].node() == f.node() &&
         (!for_update || v[last + 1].store_no() == f.store_no()))
    ++last;
  unit.set_group(frame, v, first, last);
}

bool FtIdxScan::begin(char *frame) {
  State *s = st(frame);
  // A rescan starts afresh: a nested loop begins the inner input again for
  // every outer row, after an earlier begin may have ended empty.
  head(frame)->rows = 0;
  head(frame)->no_rows = 0;
  s->done = 0;
  s->lpos.release();
  if (const_filter_fails(frame)) {
    s->done = 1;
    return false;
  }
  ZMVar v{};
  // Releases the pattern's value on every way out, including an error raised by the parser or the
  // lookup.
  struct Rel {
    ZMVar *c;
    ~Rel() { var_release(c); }
  } rel{&v};
  // Cleared before the expression is computed, so no tree of an earlier begin remains if this one
  // ends early.
  s->tree = nullptr;
  if (pattern) compute_expr(pattern, &v, frame);
  if (!pattern || var_is_null(&v) || var_len(&v) == 0) {
    s->done = 1;
    return false;
  }
  PosVec found;
  {
    FtPatt *tree = parse_pattern((const char *)var_ptr(&v), (int32_t)var_len(&v));
    // The State keeps this pointer while rows are fetched, so the memory holding the tree has to
    // last beyond begin.
    s->tree = tree;
    // The lock covers the collection alone: it ends with this block, before positions are
    // translated and rows are read.
    BtPartiLock plock(s->tab, db_id, tab_id);
    found = collect_rowpos(frame, tree);
  }
  if (found.empty()) {
    s->done = 1;
    head(frame)->no_rows = 1;
    return false;
  }
  RowPosTab g;
  for (int64_t p : found) g.push_back(p);
  // Bit 0 stands for a plain read and bit 1 for a table or index marked slow_modify, so a plain
  // read of such a table passes 3.
  int mode = plain_read ? 1 : 0;
  if ((s->tab && s->tab->slow_modify) || (s->idx && s->idx->slow_modify)) mode |= 2;
  s->lpos = GPos2LPos(g, mode, true, true, true, 0);
  // Checked again because the translation may leave no local position even though global ones were
  // found, and start_group reads entry `first` unconditionally.
  if (s->lpos.size() == 0) {
    s->done = 1;
    head(frame)->no_rows = 1;
    return false;
  }
  start_group(frame, 0);
  return unit.begin(frame);
}

bool FtIdxScan::next(char *frame) {
  State *s = st(frame);
  if (s->done || head(frame)->no_rows) return false;
  check_cancel(frame);
  // Counts calls, including the last one that finds no row.
  ++head(frame)->rows;
  // Moves on to the next group when the unit has finished one, and sets `done` through the
  // reference. The local filter runs here, on rows the unit has already accepted.
  return next_in_pos_groups(
      unit, frame, head(frame), s->done, (int64_t)s->lpos.size(), [&](int32_t first) { start_group(frame, first); },
      [&](char *f) { return cond_passes(local_filter, f); });
}

void FtIdxScan::pause(char *frame) { unit.pause(frame); }

void FtIdxScan::stop(char *frame) {
  unit.stop(frame);
  st(frame)->lpos.release();
}

void FtIdxScan::clean(char *frame) {
  st(frame)->lpos.release();
  st(frame)->tree = nullptr;
  unit.clean(frame);
  // Set to null after unit.clean, since the array belonged to the unit.
  head(frame)->cells = nullptr;
  st(frame)->tab = nullptr;
  st(frame)->idx = nullptr;
}
