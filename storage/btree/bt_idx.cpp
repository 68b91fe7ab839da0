// Index upkeep of table rows and the unique and foreign-key checks
// (bt_idx.h).
#include "storage/btree/bt_idx.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/btree/heap_key_check.h"
#include "storage/btree/tab_row.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_read.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace {

// Filled once at start-up, read by every check: acquire/release.
std::atomic<MajorStoreFn> g_major{nullptr};
// Set at start-up before any index opens, then only read.
BtPieceIf g_piece_if{};

constexpr int MAX_SPLITS = 100;       // splits one row's insert may ask for
constexpr int MAX_MOVES = 1000;       // choices after 1132 before giving up
constexpr int MOVE_WAIT_US = 10000;

// The index row of one table row, built in the current memory context and
// freed however the caller ends; null when the row has no entry.
class TmpIrow {
 public:
  template <typename Src>
  TmpIrow(const BtIdx *idx, Src *src, int64_t row_pos) : mc_(curr_mem()), p_(make_bt_irow(&idx->def, src, row_pos, mc_)) {}
  ~TmpIrow() {
    if (p_) mc_free(mc_, p_);
  }
  TmpIrow(const TmpIrow &) = delete;
  TmpIrow &operator=(const TmpIrow &) = delete;
  uint8_t *get() const { return p_; }

 private:
  MemCtx *mc_;
  uint8_t *p_;
};

struct DelayDel {
  BtIdx *idx;
  uint8_t *irow;
  int32_t list_no;
  uint32_t head;    // the list's head store: found again after renumbering
  TransCtl *trans;  // whose commit runs it
};

int idx_k(const BtIdx *idx) { return idx->def.field_num; }

// Filled once at start-up before any index opens, then only read.
BtRemoteIf g_remote_if{};

// One chosen piece: its global store, split generation, the node and
// store of its major copy, and that store when it is on this node.
struct Piece {
  uint32_t gsto = 0;
  uint32_t split = 0;
  uint16_t node = 0;
  uint32_t store_no = 0;
  Store *sto = nullptr;   // null: the major copy is on `node`
};

Piece resolve(uint32_t gsto, bool refresh) {
  if (!g_piece_if.major) zm_raise(ERROR, ERR_NO_SUPPORT);
  Piece p;
  p.gsto = gsto;
  g_piece_if.major(gsto, refresh, &p.node, &p.store_no, &p.split);
  if (p.node == (uint16_t)my_node_id) {
    p.sto = get_store(p.store_no);
    if (!p.sto) zm_raise(SYSEX, 847);
  }
  return p;
}

std::atomic<BtRowpossFn> g_rowposs{nullptr};

// The key search of one piece, where its major copy is.
int piece_rowposs(const Piece &p, const Key *key, int k, int64_t own_pos, XVector1K &out) {
  if (p.sto) return btlet_get_rowposs(p.sto, key, k, own_pos, out);
  BtRowpossFn f = g_rowposs.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  return f(p.node, p.store_no, key, k, own_pos, out);
}

int piece_insert(const Piece &p, const uint8_t *irow, const uint8_t *types, int k) {
  if (p.sto) return btlet_insert(p.sto, irow, types, k);
  if (!g_remote_if.insert) zm_raise(ERROR, ERR_NO_SUPPORT);
  return g_remote_if.insert(p.node, p.store_no, irow, types, k);
}

// A deferred delete (`undo`) registers its undo item where the piece is:
// on another node, in the caller's transaction as that node knows it.
int piece_delete(const Piece &p, const uint8_t *irow, const uint8_t *types, int k, TransCtl *undo) {
  if (p.sto) return btlet_delete(p.sto, irow, types, k, undo);
  if (!g_remote_if.del) zm_raise(ERROR, ERR_NO_SUPPORT);
  return g_remote_if.del(p.node, p.store_no, irow, types, k, undo != nullptr);
}

// The lists held as they are for the scope (bt_idx.h, `hold_lists`).
class ListsHold {
 public:
  explicit ListsHold(const BtIdx *idx) : idx_(idx), held_(idx->hold_lists && idx->hold_lists(idx)) {}
  ~ListsHold() {
    if (held_) idx_->unhold_lists(idx_);
  }
  ListsHold(const ListsHold &) = delete;
  ListsHold &operator=(const ListsHold &) = delete;

 private:
  const BtIdx *idx_;
  bool held_;
};

// The list that takes the row's index row (0 for an index of one list).
int32_t list_for(const BtIdx *idx, const Record *rec) { return idx->rec_list ? idx->rec_list(idx, rec) : 0; }
int32_t list_for(const BtIdx *idx, const Row *row) { return idx->row_list ? idx->row_list(idx, row) : 0; }

BtParti *list_of(const BtIdx *idx, int list_no) {
  if (list_no < 0 || list_no >= idx->list_num) zm_raise(ERROR, 1142);
  return &idx->lists[list_no];
}

// The piece that takes `irow`. The copy is looked up under the list's
// shared lock: a split changes the list and the piece's entry under the
// exclusive one, so the choice never pairs an old list with new copies.
Piece choose_ins(const BtIdx *idx, int list_no, const uint8_t *irow, bool refresh) {
  if (!idx->lists) {
    if (!idx->sto) zm_raise(SYSEX, 847);
    return Piece{0, 0, (uint16_t)my_node_id, idx->sto->store_no, idx->sto};
  }
  BtParti *p = list_of(idx, list_no);
  ReadLock lk(bt_list_lock(p));
  if (p->let_num <= 0) zm_raise(SYSEX, 847);
  return resolve(bt_desc_gsto((const uint8_t *)p->lets[bt_ins_piece(p, irow, idx->types, idx->def.field_num)]),
                 refresh);
}

// The pieces [start, end] a range routine gives, with their copies, under
// the list's shared lock.
template <typename Range>
std::vector<Piece> pieces_of(const BtIdx *idx, int list_no, bool refresh, Range range) {
  std::vector<Piece> out;
  BtParti *p = list_of(idx, list_no);
  ReadLock lk(bt_list_lock(p));
  if (p->let_num <= 0) return out;
  int start = 0, end = 0;
  range(p, &start, &end);
  for (int i = start; i <= end; ++i) out.push_back(resolve(bt_desc_gsto((const uint8_t *)p->lets[i]), refresh));
  return out;
}

// Sleeps between choices after 1132 and gives up after MAX_MOVES.
void moved(int &moves) {
  if (++moves >= MAX_MOVES) zm_raise(ERROR, 1132);
  if (moves > 1) usleep(MOVE_WAIT_US);
}

TransCtl *own_trans() { return curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr; }

// Key entries over the key columns of an index row (no copies: the cells
// point into the row).
void irow_key(const BtIdx *idx, const uint8_t *irow, std::vector<KeyEntry> &ents) {
  int k = idx_k(idx);
  ents.assign((size_t)k, KeyEntry{});
  for (int i = 0; i < k; ++i) {
    ents[(size_t)i].type_id = idx->types[i];
    int len = 0;
    const uint8_t *c = bt_key_col(bt_leaf_key(irow), i, k, &len);
    if (!c) continue;
    ZMVar &v = ents[(size_t)i].val;
    v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
    v.data.ptr = (void *)c;
  }
}

// The same for a row whose heap store's major copy is on another node:
// its visible image (read there inside the caller's transaction) carries
// the key, or its current image does while the visible one does not (a
// change of another transaction not yet committed, which a local check
// would wait for; counted as carrying the key).
int far_check_ukey(const BtIdx *idx, uint16_t node, uint32_t sto_no, int64_t pos, const Key *key) {
  const TabRowRemoteIf &rif = tab_row_remote_if();
  int16_t blk = (int16_t)((uint64_t)pos >> 16), slot = (int16_t)pos;
  ZMVar cell{};
  struct Rel {
    ZMVar *c;
    ~Rel() { var_release(c); }
  } rel{&cell};
  auto carries = [&](ZMVar &c) {
    if (var_is_null(&c)) return false;
    Row *row = (Row *)var_ptr(&c);
    if (row_srow(row)[0] & ROW_DELETED) return false;
    return heap_row_key_equal(&idx->def, row, pos, key);
  };
  rif.copy_vi(node, sto_no, blk, slot, &cell);
  if (carries(cell)) return 1;
  rif.copy_ai(node, sto_no, blk, slot, &cell);
  return carries(cell) ? 1 : 0;
}

// Candidates of the key in the pieces that can hold it, in list order;
// stops at the own row.
void collect_candidates(BtIdx *idx, const Key *key, int64_t own_pos, XVector1K &out) {
  int k = idx_k(idx);
  if (!idx->lists) {
    if (!idx->sto) zm_raise(SYSEX, 847);
    (void)btlet_get_rowposs(idx->sto, key, k, own_pos, out);
    return;
  }
  for (int l = 0; l < idx->list_num; ++l) {
    std::vector<Piece> ps = pieces_of(idx, l, false, [&](const BtParti *p, int *a, int *b) {
      bt_key_pieces(p, key, idx->types, k, a, b);
    });
    for (const Piece &pc : ps)
      if (piece_rowposs(pc, key, k, own_pos, out) != 0) return;
  }
}

bool has_expr_col(const BtIdx *idx) {
  for (int i = 0; i < idx_k(idx); ++i)
    if (idx->def.cols[i].expr) return true;
  return false;
}

// Sum of the heap checks over the candidates, sorted and made distinct,
// run by run of one global store; with `first` the sum stops at the first
// visible row. A run on another node is checked there in one call, which
// waits for uncommitted writers as a local check does; an index with an
// expression column cannot name its key by row columns and reads the rows
// instead. A run whose store is not in use on that node (847 at level 7)
// is checked again after the entry is re-read.
uint32_t check_candidates(const BtIdx *idx, const Key *key, XVector1K &cand, bool first, XVector1K *keep) {
  std::vector<int64_t> v((size_t)cand.size());
  for (int64_t i = 0; i < cand.size(); ++i) v[(size_t)i] = cand[i];
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  XVector1K runs;
  for (int64_t p : v) runs.push_back(p);
  if (keep) {
    keep->clear();
    for (int64_t p : v) keep->push_back(p);
  }
  const TabRowRemoteIf &rif = tab_row_remote_if();
  bool by_call = rif.chk_uk && rif.chk_fk && !has_expr_col(idx);
  std::vector<int32_t> cols((size_t)idx_k(idx));
  for (int i = 0; i < idx_k(idx); ++i) cols[(size_t)i] = idx->def.cols[i].col_no;
  uint32_t n = 0;
  int total = (int)v.size();
  for (int from = 0; from < total && !(first && n);) {
    uint32_t g = (uint32_t)((uint64_t)v[(size_t)from] >> 32);
    int to = from + 1;
    while (to < total && (uint32_t)((uint64_t)v[(size_t)to] >> 32) == g) ++to;
    for (int moved = 0;;) {
      uint16_t far_node = 0;
      uint32_t far_sto = 0;
      if (!rif.elsewhere || !rif.copy_vi || !rif.copy_ai || !rif.elsewhere(g, &far_node, &far_sto)) {
        Store *sto = major_store(g);
        for (int i = from; i < to && !(first && n); ++i)
          n += (uint32_t)heap_row_has_key(&idx->def, sto, v[(size_t)i], key);
        break;
      }
      try {
        uint32_t m = 0;
        if (by_call) {
          int r = first ? rif.chk_fk(far_node, far_sto, runs, from, to, key, cols.data())
                        : rif.chk_uk(far_node, far_sto, runs, from, to, key, cols.data());
          m = first ? (r != 0 ? 1u : 0u) : (uint32_t)r;
        } else {
          for (int i = from; i < to && !(first && m); ++i)
            m += (uint32_t)far_check_ukey(idx, far_node, far_sto, v[(size_t)i], key);
        }
        n += m;
        break;
      } catch (ZMEx &e) {
        // The copy named is no longer in use there (a copy switch): the
        // entry is read again and the whole run checked where it now
        // points, as often as an answer 1132 is; then the 847 stands.
        if (e.level != SYSEX || e.no != 847 || ++moved >= MAJOR_RETRY_LIMIT) throw;
        clear_error();
      }
      usleep(10000);
      if (rif.refresh) rif.refresh(g);
    }
    from = to;
  }
  return n;
}

void check_usable(const BtIdx *idx) {
  if (!idx->usable) zm_raise(ERROR, 56, idx->name ? idx->name : "");
}

}  // namespace

void set_major_store_fn(MajorStoreFn fn) { g_major.store(fn, std::memory_order_release); }

Store *major_store(uint32_t gsto_no) {
  MajorStoreFn f = g_major.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  Store *s = f(gsto_no);
  if (!s) zm_raise(SYSEX, 847);
  return s;
}

void set_bt_piece_if(const BtPieceIf &pif) { g_piece_if = pif; }
void set_bt_remote_if(const BtRemoteIf &rif) { g_remote_if = rif; }
BtRemoteIf bt_remote_if() { return g_remote_if; }
void set_bt_rowposs_fn(BtRowpossFn fn) { g_rowposs.store(fn, std::memory_order_release); }
BtRowpossFn bt_rowposs_fn_now() { return g_rowposs.load(std::memory_order_acquire); }
const BtPieceIf &bt_piece_if() { return g_piece_if; }

// One index row into the piece its list chooses, splitting full pieces;
// the answers other than 0 raise.
static void put_irow(BtIdx *idx, int list_no, const uint8_t *irow, const char *fmt) {
  Piece pc = choose_ins(idx, list_no, irow, false);
  int splits = 0, moves = 0;
  for (;;) {
    int r = piece_insert(pc, irow, idx->types, idx_k(idx));
    if (r == 0) return;
    if (r == HEAP_FULL) {
      if (splits >= MAX_SPLITS || !idx->lists || !g_piece_if.split) zm_raise(ERROR, ERR_DISK_SPACE);
      g_piece_if.split(idx, list_no, pc.gsto, pc.split);
      ++splits;
      pc = choose_ins(idx, list_no, irow, false);
      continue;
    }
    if (r == HEAP_NOT_MAJOR) {
      if (!idx->lists) zm_raise(ERROR, 1132);
      moved(moves);
      pc = choose_ins(idx, list_no, irow, true);
      continue;
    }
    printf(fmt, r);
    zm_raise(ERROR, r);
  }
}

// Both forms of the insert; only a Record's is followed by the unique test.
template <typename Src>
static void insert_irow(BtIdx *idx, Src *src, int64_t row_pos, bool check, const char *fmt) {
  ListsHold hold(idx);
  TmpIrow tmp(idx, src, row_pos);
  uint8_t *irow = tmp.get();
  if (!irow) return;
  int32_t list = list_for(idx, src);
  put_irow(idx, list, irow, fmt);
  if (!check || !idx->unique || !idx->usable) return;
  // The key of the row as stored in the index: expression columns are
  // compared by their computed values.
  std::vector<KeyEntry> ents;
  irow_key(idx, irow, ents);
  Key key{idx_k(idx), ents.data()};
  if (btidx_check_unique(idx, &key, row_pos) != 0) {
    (void)btidx_del_irow(idx, list, irow);
    zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
  }
}

void insert_btidx(BtIdx *idx, Record *rec, int64_t row_pos) {
  if (idx->ops) return idx->ops->insert_rec(idx, rec, row_pos);
  insert_irow(idx, rec, row_pos, true, "insert_btidx err_no=%d\r\n");
}

void insert_btidx(BtIdx *idx, Row *row, int64_t row_pos) {
  if (idx->ops) return idx->ops->insert_row(idx, row, row_pos);
  insert_irow(idx, row, row_pos, false, "ERR_NO=%d\r\n");
}

int btidx_del_irow(BtIdx *idx, int list_no, const uint8_t *irow, TransCtl *undo) {
  int k = idx_k(idx);
  if (!idx->lists) {
    if (!idx->sto) zm_raise(SYSEX, 847);
    int r = btlet_delete(idx->sto, irow, idx->types, k, undo);
    if (r == HEAP_NOT_MAJOR) zm_raise(ERROR, 1132);
    return r;
  }
  auto range = [&](const BtParti *p, int *a, int *b) { bt_del_pieces(p, irow, idx->types, k, a, b); };
  std::vector<Piece> ps = pieces_of(idx, list_no, false, range);
  for (int moves = 0;;) {
    bool again = false;
    for (const Piece &pc : ps) {
      int r = piece_delete(pc, irow, idx->types, k, undo);
      if (r == 0) return 0;
      if (r == HEAP_NOT_MAJOR) {
        again = true;
        break;
      }
    }
    if (!again) return HEAP_NO_ROW;
    moved(moves);
    ps = pieces_of(idx, list_no, true, range);
  }
}

void delete_btidx_immediate(BtIdx *idx, Record *rec, int64_t row_pos) {
  if (idx->ops) return idx->ops->delete_now(idx, rec, row_pos);
  ListsHold hold(idx);
  TmpIrow tmp(idx, rec, row_pos);
  uint8_t *irow = tmp.get();
  if (!irow) return;
  (void)btidx_del_irow(idx, list_for(idx, rec), irow);
}

// Both forms of the deferred delete: `Src` a Record or a stored Row.
template <typename Src>
static void delay_delete(BtIdx *idx, Src *src, int64_t row_pos) {
  TransCtl *t = own_trans();
  ListsHold hold(idx);
  if (idx->temp || !t) {
    TmpIrow tmp(idx, src, row_pos);
    uint8_t *irow = tmp.get();
    if (!irow) return;
    (void)btidx_del_irow(idx, list_for(idx, src), irow);
    return;
  }
  MutexLock g(trans_op_mutex(t));
  // A row without an entry (leading key NULL) has no list to find either.
  uint8_t *irow = make_bt_irow(&idx->def, src, row_pos, &t->mem);
  if (!irow) return;
  int32_t list = list_for(idx, src);
  auto *d = (DelayDel *)mc_alloc0(&t->mem, sizeof(DelayDel));
  d->idx = idx;
  d->list_no = list;
  d->head = idx->lists ? list_of(idx, list)->head_gsto_no : 0;
  d->irow = irow;
  d->trans = t;
  on_cmd_idx_delay(delay_del_btidx, d);
}

void delete_btidx(BtIdx *idx, Record *rec, int64_t row_pos) {
  if (idx->ops) return idx->ops->delete_rec(idx, rec, row_pos);
  delay_delete(idx, rec, row_pos);
}
void delete_btidx(BtIdx *idx, Row *row, int64_t row_pos) {
  if (idx->ops) return idx->ops->delete_row(idx, row, row_pos);
  delay_delete(idx, row, row_pos);
}

// The recorded list, or the one now headed by its store when partitions
// were renumbered since (an interval partition added before it); -1 when
// the partition is gone, and its rows with it.
static int32_t delay_list(const DelayDel *d) {
  const BtIdx *idx = d->idx;
  if (!idx->lists || d->head == 0) return d->list_no;
  if (d->list_no < idx->list_num && idx->lists[d->list_no].head_gsto_no == d->head) return d->list_no;
  for (int32_t l = 0; l < idx->list_num; ++l)
    if (idx->lists[l].head_gsto_no == d->head) return l;
  return -1;
}

// With idx_delay_del_limit above 0 a commit carries out that many deferred
// deletes and one more; after that only those of unique indexes run (they
// still count), so a huge commit bounds its work on plain indexes.
// The commit record follows these deletes: each is registered for undo in
// the committing transaction, which takes it back with the rows when the
// commit fails later or the crash comes before the record is durable.
// Can the index row lie in a piece whose major copy is on another node.
static bool del_reaches_other_node(const BtIdx *idx, int list_no, const uint8_t *irow) {
  if (!idx->lists) return false;
  const int k = idx_k(idx);
  auto range = [&](const BtParti *p, int *a, int *b) { bt_del_pieces(p, irow, idx->types, k, a, b); };
  for (const Piece &pc : pieces_of(idx, list_no, false, range))
    if (!pc.sto) return true;
  return false;
}

// The delete of a root's entry on another node, once its commit record is
// logged: no undo, the outcome is decided.
static void decided_del_btidx(void *rec, bool /*ok*/) {
  auto *d = (DelayDel *)rec;
  ListsHold hold(d->idx);
  int32_t list = delay_list(d);
  if (list >= 0) (void)btidx_del_irow(d->idx, list, d->irow, nullptr);
}

void delay_del_btidx(void *rec, bool /*ok*/) {
  auto *d = (DelayDel *)rec;
  if (!d || !d->idx || !d->irow) return;
  TransCtl *t = d->trans;
  if (t && !d->idx->unique && t->skip_idx_delay) return;
  {
    ListsHold hold(d->idx);
    int32_t list = delay_list(d);
    // An entry on another node goes once the root has decided: removed
    // before the prepare, it would be gone for that node's readers while
    // the participant waits in doubt, perhaps to roll back, and a search
    // through the index would disagree with a scan of the rows and pass
    // their locks by.
    if (list >= 0 && t && t == own_trans() && t->root_node == (uint16_t)my_node_id &&
        del_reaches_other_node(d->idx, list, d->irow))
      on_trans_committed(decided_del_btidx, d);
    else if (list >= 0)
      (void)btidx_del_irow(d->idx, list, d->irow, t);
  }
  int32_t limit = idx_delay_del_limit.load(std::memory_order_relaxed);
  if (t && limit > 0 && t->idx_delay_done++ > limit) t->skip_idx_delay = 1;
}

uint32_t btidx_check_unique(BtIdx *idx, const Key *key, int64_t own_pos) {
  check_usable(idx);
  XVector1K cand;
  {
    ListsHold hold(idx);
    collect_candidates(idx, key, own_pos, cand);
  }
  if (cand.empty()) return 0;
  return check_candidates(idx, key, cand, false, nullptr);
}

uint32_t btidx_check_unique(BtIdx *idx, Record *rec, int64_t own_pos) {
  TmpIrow tmp(idx, rec, own_pos < 0 ? 0 : own_pos);
  uint8_t *irow = tmp.get();
  if (!irow) return 0;
  std::vector<KeyEntry> ents;
  irow_key(idx, irow, ents);
  Key key{idx_k(idx), ents.data()};
  return btidx_check_unique(idx, &key, own_pos);
}

bool btidx_stored_key_taken(BtIdx *idx, Record *rec, int64_t own_pos) {
  return btidx_check_unique(idx, rec, own_pos) > (own_pos < 0 ? 1u : 0u);
}

uint32_t btidx_check_fkey(BtIdx *idx, const Key *key) {
  check_usable(idx);
  XVector1K cand;
  {
    ListsHold hold(idx);
    collect_candidates(idx, key, -1, cand);
  }
  if (cand.empty()) return 0;
  return check_candidates(idx, key, cand, true, nullptr) ? 1 : 0;
}

uint32_t get_uk_conflict_rowid(BtIdx *idx, Record *rec, XVector1K &out) {
  check_usable(idx);
  TmpIrow tmp(idx, rec, 0);
  uint8_t *irow = tmp.get();
  if (!irow) return 0;
  std::vector<KeyEntry> ents;
  irow_key(idx, irow, ents);
  Key key{idx_k(idx), ents.data()};
  XVector1K cand;
  {
    ListsHold hold(idx);
    collect_candidates(idx, &key, -1, cand);
  }
  if (cand.empty()) {
    out.clear();
    return 0;
  }
  return check_candidates(idx, &key, cand, false, &out);
}

MajorStoreFn major_store_fn_now() { return g_major.load(std::memory_order_acquire); }
