// LevelTree: hierarchical queries (level_tree.h).
#include "exec/ops/level_tree.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/hash_row.h"
#include "exec/ops/grp_util.h"
#include "exec/ship/ej_head.h"
#include "exec/sort.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/window_calls.h"
#include "runtime/sys_state.h"
#include "exec/tag_hash.h"
#include "storage/heap/row_image.h"
#include "types/ttype.h"

namespace {

// Answers a hierarchical query by building the complete result in begin and handing it out one row
// at a time in next. read_child turns the child's rows into hashed images, search_level attaches
// copies of matching images one level at a time, and the end of begin flattens the levels into
// output order. Keys and conditions take no row argument: they read the thread's in_row1 and
// in_row2, so both must be set before an evaluation. Images and hash table go away when begin
// ends, while the copies live in the state's own memory until stop, clean or the next begin.
constexpr int E_CONNECT_CYCLE = 1152;
constexpr int E_CONNECT_DEPTH = 1153;
constexpr uint32_t MIN_BUCKETS = 10;
constexpr uint32_t MAX_BUCKETS = 100000;

enum : int { C_PARENT = 0, C_LEVEL = 1, C_ISCYCLE = 2, C_ISLEAF = 3, C_SIBLINGS = 4, C_SEQ = 5 };

// Field `col` of a hierarchy row, written in place (fixed-width columns).
uint8_t *field_at(uint8_t *row, int col) {
  const uint8_t *d;
  int len;
  // The result of srow_field is ignored on purpose: column 0 is still NULL when set_parent asks
  // for its address, and the bytes reserved for it are there all the same.
  srow_field(row, col, &d, &len);
  return const_cast<uint8_t *>(d);
}
void put_int(uint8_t *row, int col, int32_t v) { memcpy(field_at(row, col), &v, sizeof v); }
int64_t seq_of(const uint8_t *row) {
  int64_t v;
  memcpy(&v, field_at(const_cast<uint8_t *>(row), C_SEQ), sizeof v);
  return v;
}
void set_parent(uint8_t *row, const uint8_t *parent) {
  memcpy(field_at(row, C_PARENT), &parent, sizeof parent);
  row[2] &= (uint8_t)~1u;  // column 0 is no longer NULL
}

// The key-hash rule over `n` keys. Equal values must meet in one bucket
// (the connect condition decides among them): NUMERIC hashes by value,
// whatever its scale, DOUBLE and REAL with -0.0 as 0.0, and text without
// trailing blanks and zero bytes (merging buckets never parts equal
// values).
int32_t key_hash(Eval **keys, int n, ZMVar *scratch, char *frame) {
  // A NULL key leaves the hash as it was, so (NULL, 5) hashes like (5) alone. That only adds
  // candidates to a bucket, since the connect condition still tests each one.
  int32_t h = 0;
  for (int i = 0; i < n; ++i) {
    compute_expr(keys[i], &scratch[i], frame);
    ZMVar *v = var_deref(&scratch[i]);
    if (var_is_null(v)) continue;
    const char *p = var_ptr(v);
    auto len = (int32_t)var_len(v);
    if (uint8_t kind = key_kind_of(keys[i]->type); kind != KEY_BYTES) {
      h = hash_key_bytes(h, p, len, kind);
    } else if (keys[i]->type == TID_CHAR) {
      while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == 0)) --len;
      h = tag_hash(h, p, len);
    } else {
      h = hash_cell(h, v, false);
    }
  }
  return h;
}

// Cells released on every exit.
struct Cells {
  std::vector<ZMVar> v;
  explicit Cells(size_t n) : v(n ? n : 1) {}
  ~Cells() {
    for (ZMVar &c : v) var_release(&c);
  }
};

// The thread's hierarchy pointers, put back when a call ends.
struct RowCtx {
  // ex must stay the first member: r1 and r2 are initialized through it, and members are
  // initialized in the order of declaration.
  ExecThd *ex;
  const uint8_t *r1, *r2;
  RowCtx() : ex(exec_thd()), r1(ex->in_row1), r2(ex->in_row2) {}
  ~RowCtx() {
    ex->in_row1 = r1;
    ex->in_row2 = r2;
  }
  RowCtx(const RowCtx &) = delete;
  RowCtx &operator=(const RowCtx &) = delete;
};

void drop_mem(LinkMem *&m) {
  if (!m) return;
  m->clear(m);
  mc_free(mc_owner(m), m);
  m = nullptr;
}

}  // namespace

// Working structures of one begin; the hash rows go with it.
struct LevelTree::Build {
  LinkMem *work = nullptr;              // the HashRows
  std::vector<HashRow *> all;           // arrival order
  std::vector<HashRow *> buckets;
  std::vector<uint8_t *> roots;         // images inside HashRows
  std::vector<std::vector<uint8_t *>> levels{2};  // entry 0 unused
  ~Build() { drop_mem(work); }
};

const uint8_t *LevelTree::parent_of(const uint8_t *row) {
  const uint8_t *p;
  // Column 0 starts right behind the row head, so its offset needs no lookup. memcpy is used
  // because the address may lie unaligned there.
  memcpy(&p, row + srow_head_len(row), sizeof p);
  return p;
}

LevelTree::LevelTree(Scan *ch, Eval **cs, int32_t cn, Eval **pk, Eval **rk, int32_t kn, Eval *connect,
                     Eval *start, Eval *flt, Eval **tgts, int32_t tgt_num, bool nocycle, uint16_t step,
                     uint8_t side)
    : LevelTree(ch, cs, cn, pk, rk, kn, connect, start, flt, nullptr, tgts, tgt_num, nocycle, step, side) {}

LevelTree::LevelTree(Scan *ch, Eval **cs, int32_t cn, Eval **pk, Eval **rk, int32_t kn, Eval *connect,
                     Eval *start, Eval *flt, CmpItem *siblings, Eval **tgts, int32_t tgt_num, bool nocycle,
                     uint16_t step, uint8_t side)
    : sibling_order(siblings),
      child(ch),
      col_num(cn),
      key_num(kn),
      cols(cs),
      start_cond(start),
      prior_keys(pk),
      row_keys(rk),
      connect_cond(connect),
      no_cycle(nocycle ? 1 : 0) {
  set_common(T_LevelTree, tgts, tgt_num, flt, step, side, sizeof(State));
}

void LevelTree::init(char *frame) {
  init_state(frame, sizeof(State));
  state<State>(frame)->cur = -1;
  if (child) child->init(frame);
}

// Can be called repeatedly: drop_mem nulls the pointer, so a second call finds nothing to free.
// The row array lies in the same memory as the rows and goes with them.
void LevelTree::free_rows(State *s) {
  drop_mem(s->mem);
  s->rows = nullptr;
  s->row_num = 0;
  s->cur = -1;
}

void LevelTree::sort_siblings(uint8_t **first, uint8_t **last) const {
  auto before = [this](const uint8_t *a, const uint8_t *b) {
    for (const CmpItem *it = sibling_order; it; it = it->next) {
      const uint8_t *da, *db;
      int la, lb;
      bool na = !srow_field(a, it->col_no, &da, &la), nb = !srow_field(b, it->col_no, &db, &lb);
      int c;
      if (na || nb) {
        if (na && nb) continue;
        // NULL placement depends on nulls_first alone, and the direction below does not flip it.
        // With nulls_first unset and only b NULL, both sides of the test are false, c is -1 and a
        // comes first.
        c = (na == (it->nulls_first != 0)) ? -1 : 1;
      } else {
        c = it->cmp ? it->cmp(da, la, db, lb) : memcmp(da, db, (size_t)std::min(la, lb));
        // Without a comparison function, bytes decide and then length, so "ab" sorts before "abc"
        // (2 - 3 = -1).
        if (!it->cmp && c == 0) c = la - lb;
        if (it->dir <= 0) c = -c;
      }
      if (c) return c < 0;
    }
    return false;
  };
  // Stable: rows that tie keep the child's order.
  std::stable_sort(first, last, before);
}

void LevelTree::read_child(char *frame, Build &b) {
  ExecThd *ex = exec_thd();
  Cells cells((size_t)FIRST_COL + (size_t)col_num);
  Cells keys((size_t)key_num);
  Record rec{(uint16_t)(FIRST_COL + col_num), cells.v.data()};
  // The six fixed columns count towards the row limit, and the check comes before the child is
  // started.
  if (FIRST_COL + col_num > SROW_MAX_COLS) zm_raise(ERROR, ERR_REC_LEN);
  int64_t seq = 0;
  if (!child->begin(frame)) {
    child->stop(frame);
    return;
  }
  grp_drain_child(child, frame, [&] {
    ZMVar *c = cells.v.data();
    var_set_null(&c[C_PARENT]);
    c[C_PARENT].len |= 8;  // eight zero bytes kept for the parent's address
    c[C_PARENT].data.u64 = 0;
    var_set_scalar<int32_t>(&c[C_LEVEL], 0);
    var_set_scalar<int32_t>(&c[C_ISCYCLE], 0);
    // Rows start out as leaves; search_level clears the flag in a parent's copy when it attaches a
    // child to it.
    var_set_scalar<int32_t>(&c[C_ISLEAF], 1);
    var_set_scalar<int32_t>(&c[C_SIBLINGS], 0);
    var_set_scalar<int64_t>(&c[C_SEQ], ++seq);
    for (int i = 0; i < col_num; ++i) compute_expr(cols[i], &c[FIRST_COL + i], frame);
    auto *hr = (HashRow *)make_hash_row(b.work, &rec);
    uint8_t *img = hrow_srow(hr);
    // The image has to exist before this point, because the row keys and START WITH read the new
    // row through in_row2. in_row1 is null, as no parent is known yet.
    ex->in_row1 = nullptr;
    ex->in_row2 = img;
    hrow_set_hash(hr, key_hash(row_keys, key_num, keys.v.data(), frame));
    b.all.push_back(hr);
    if (!start_cond || cond_passes(start_cond, frame)) b.roots.push_back(img);
  });
}

void LevelTree::search_level(char *frame, Build &b, int32_t level) {
  ExecThd *ex = exec_thd();
  State *s = state<State>(frame);
  Cells keys((size_t)key_num);
  auto n = (uint32_t)b.buckets.size();
  std::vector<uint8_t *> kids;
  for (; !b.levels[(size_t)level - 1].empty(); ++level) {
    // The new level is added before any reference into levels is taken; growing the vector inside
    // the loop below would invalidate the list being walked. The last round adds an empty level,
    // which ends the search.
    b.levels.emplace_back();
    for (uint8_t *p : b.levels[(size_t)level - 1]) {
      check_cancel(frame);
      ex->in_row1 = p;
      // Both sides go through key_hash with the same number of keys, and a row whose hash differs
      // is never tested. A change to the hash rule must therefore keep equal prior and row keys at
      // equal hashes.
      int32_t h = key_hash(prior_keys, key_num, keys.v.data(), frame);
      kids.clear();
      for (HashRow *r = b.buckets[hash_bucket(h, n)]; r; r = hrow_next(r)) {
        if (hrow_hash(r) != h) continue;
        uint8_t *img = hrow_srow(r);
        // The level is written before the condition runs, so a test such as LEVEL <= 3 sees the
        // level the row would get. The image is shared by all parents that try it, and each try
        // overwrites the value.
        put_int(img, C_LEVEL, level);
        ex->in_row2 = img;
        ex->in_row1 = p;
        if (!cond_passes(connect_cond, frame)) continue;
        int64_t seq = seq_of(img);
        bool cycle = false;
        // The walk starts at the parent itself, so a row that would become its own child is caught
        // at once. Copies keep the sequence number of their image, which is how two copies of one
        // child row are recognized.
        for (const uint8_t *a = p; a && !cycle; a = parent_of(a)) cycle = seq_of(a) == seq;
        if (cycle) {
          if (!no_cycle) zm_raise(ERROR, E_CONNECT_CYCLE);
          put_int(p, C_ISCYCLE, 1);
          continue;
        }
        // Tested after the cycle check: a candidate at level 64 that repeats an ancestor is
        // handled as a cycle, not as excessive depth.
        if (level > MAX_LEVEL) zm_raise(ERROR, E_CONNECT_DEPTH);
        put_int(p, C_ISLEAF, 0);
        int len = srow_len(img);
        // A copy is needed because one child row can be attached under several parents, each time
        // with its own parent address, level and flags.
        auto *copy = (uint8_t *)mc_alloc(s->mem, (uint32_t)len);
        memcpy(copy, img, (size_t)len);
        set_parent(copy, p);
        kids.push_back(copy);
      }
      if (sibling_order && kids.size() >= 2) sort_siblings(kids.data(), kids.data() + kids.size());
      auto &out = b.levels[(size_t)level];
      out.insert(out.end(), kids.begin(), kids.end());
    }
  }
}

bool LevelTree::begin(char *frame) {
  State *s = state<State>(frame);
  free_rows(s);
  RowCtx ctx;
  Build b;
  b.work = create_link_mem(curr_mem(), false);
  // Stored in the state before any row is read, so that stop can still free it when the child or
  // an expression raises an error.
  s->mem = create_link_mem(curr_mem(), false);
  read_child(frame, b);

  // Chains list their rows in arrival order: insert from the last.
  uint32_t n = (uint32_t)std::clamp<size_t>(b.all.size(), MIN_BUCKETS, MAX_BUCKETS);
  b.buckets.assign(n, nullptr);
  // Each insertion goes to the head of its chain. Rows 1, 2 and 3 of one bucket are inserted as 3,
  // 2, 1 and are then found as 1, 2, 3.
  for (size_t i = b.all.size(); i-- > 0;) {
    HashRow *r = b.all[i];
    HashRow *&head = b.buckets[hash_bucket(hrow_hash(r), n)];
    hrow_set_next(r, head);
    head = r;
  }

  if (sibling_order && b.roots.size() >= 2) sort_siblings(b.roots.data(), b.roots.data() + b.roots.size());
  for (uint8_t *img : b.roots) {
    int len = srow_len(img);
    auto *copy = (uint8_t *)mc_alloc(s->mem, (uint32_t)len);
    memcpy(copy, img, (size_t)len);
    // Only the copy becomes level 1; the image stays in the hash table and may also be attached as
    // a child further down.
    put_int(copy, C_LEVEL, 1);
    b.levels[1].push_back(copy);
  }
  b.roots.clear();
  search_level(frame, b, 2);

  // Depth-first: each row, then its whole subtree. Children of one parent
  // sit together in their level, in parent order.
  size_t total = 0;
  for (auto &l : b.levels) total += l.size();
  s->rows = (uint8_t **)mc_alloc(s->mem, (uint32_t)(sizeof(uint8_t *) * (total ? total : 1)));
  // pos holds the next unplaced row of each level and only moves forward, so each row is placed
  // once. With roots A, B and second level A1, A2, B1, the call for A takes A1 and A2 and stops at
  // B1, whose parent differs; the output is A, A1, A2, B, B1.
  std::vector<size_t> pos(b.levels.size(), 0);
  std::function<void(size_t, const uint8_t *)> lay = [&](size_t lv, const uint8_t *parent) {
    if (lv >= b.levels.size()) return;
    auto &l = b.levels[lv];
    while (pos[lv] < l.size() && parent_of(l[pos[lv]]) == parent) {
      uint8_t *row = l[pos[lv]++];
      s->rows[s->row_num++] = row;
      lay(lv + 1, row);
    }
  };
  lay(1, nullptr);
  s->cur = -1;
  return true;
}

bool LevelTree::next(char *frame) {
  State *s = state<State>(frame);
  check_cancel(frame);
  // Declared outside the loop so that the row pointers stay set through eval_targets and are put
  // back only on return.
  RowCtx ctx;
  for (;;) {
    if (s->cur + 1 >= s->row_num) {
      release_cells(frame);
      return false;
    }
    const uint8_t *row = s->rows[++s->cur];
    ctx.ex->in_row2 = row;
    ctx.ex->in_row1 = parent_of(row);
    if (!filter || cond_passes(filter, frame)) break;
  }
  release_cells(frame);
  eval_targets(frame);
  return true;
}

void LevelTree::pause(char *) {}

void LevelTree::stop(char *frame) { free_rows(state<State>(frame)); }

void LevelTree::clean(char *frame) {
  if (child) child->clean(frame);
  free_cells(frame);
  free_rows(state<State>(frame));
}

namespace {

struct TreeStageArg {
  LevelTree *t;
  int32_t src_num;
  uint8_t lpu;
};

// The message has no place for a sibling order, so run must refuse such a query before it gets
// here.
void put_tree_stage(char *frame, MsgBuff **b, void *arg) {
  auto *a = (TreeStageArg *)arg;
  LevelTree *t = a->t;
  ltree_ej_put(frame, b, t->cols, t->col_num, t->prior_keys, t->row_keys, t->key_num, t->connect_cond,
               t->start_cond, t->filter, t->no_cycle != 0, a->src_num);
}

DataEj *make_tree_stage(MsgBuff *r, const EjHead &h, void *arg) {
  return ltree_ej_make(r, h, ((TreeStageArg *)arg)->lpu);
}

}  // namespace

int LevelTree::run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                   int dist_kind, int, Eval **dist_keys, EjeList *stages, EjeList *) {
  if (sibling_order || !child || !connect_cond) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  // The tree is built in one place, because any row may be the parent of any other; the child's
  // stages therefore send all their rows to this single destination.
  PE at = dest_num > 0 && dests ? dests[0] : PE{(uint16_t)my_node_id, 0, 0};
  if (at.node != (uint16_t)my_node_id) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  int src = child->run(frame, query_id, 1, &at, step_no, &at, 6, 0, nullptr, stages, nullptr);
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  EjHead h = ej_head_of(query_id, step_no, (uint16_t)consumer_step, 1, (uint8_t)dist_kind, dest_num, dests, to, 0,
                        dist_keys, target_num, targets, nullptr);
  h.lpu = at.lpu;
  TreeStageArg a{this, src, at.lpu};
  ej_make_local(frame, h, put_tree_stage, make_tree_stage, &a, stages);
  return 1;
}
