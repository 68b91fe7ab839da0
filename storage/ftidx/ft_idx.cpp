// Full-text index upkeep of table rows; see ft_idx.h.
#include "storage/ftidx/ft_idx.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/ftidx/ft_list.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_compress.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "types/lob_type.h"
#include "types/zm_var.h"

namespace {

// Splits a row's text into words and adds or removes one item per word in the index piece that
// covers the word. For an insert, RowWords yields the words, ft_slot the list, choose_ftlet the
// piece, and put_word stores the item, retrying after a split or a move. A delete inside a
// transaction is only queued, as an FtDelayDel, and delay_del_ftidx carries it out later;
// temporary indexes and threads without a transaction delete at once through ftidx_del_irow.
// Pieces on other nodes are reached through g_ft_remote, which must be set first.
constexpr int FT_MAX_SPLITS = 100;
constexpr int FT_MAX_MOVES = 1000;
constexpr int FT_MOVE_WAIT_US = 10000;
constexpr int FT_ERR_NODE_DOWN = 1125;

// Set at start-up before any index opens, then only read.
FtPieceIf g_ft_piece{};
FtRemoteIf g_ft_remote{};

// Where one piece lives at the moment of the look-up. `sto` is set only when the piece is on this
// node, and ftlet_put and ftlet_del go to the remote interface when it is null. An index without
// lists has gsto and version 0.
struct FtPiece {
  uint32_t gsto = 0;
  uint32_t version = 0;
  uint16_t node = 0;
  uint32_t store_no = 0;
  Store *sto = nullptr;
};

FtPiece ft_resolve(uint32_t gsto, bool refresh) {
  const BtPieceIf &pif = bt_piece_if();
  if (!pif.major) zm_raise(ERROR, ERR_NO_SUPPORT);
  FtPiece p;
  p.gsto = gsto;
  pif.major(gsto, refresh, &p.node, &p.store_no, &p.version);
  if (p.node == (uint16_t)my_node_id) {
    p.sto = get_store(p.store_no);
    if (!p.sto) zm_raise(SYSEX, 847);
  }
  return p;
}

FtPiece ft_local_piece(const BtIdx &x) {
  if (!x.sto) zm_raise(SYSEX, 847);
  return FtPiece{0, 0, (uint16_t)my_node_id, x.sto->store_no, x.sto};
}

// Raises on a slot outside the table, so callers use the result without a check.
BtParti *ft_list_of(const BtIdx *idx, int slot) {
  if (slot < 0 || slot >= idx->list_num) zm_raise(ERROR, 1142);
  return &idx->lists[slot];
}

FtPiece choose_ftlet(const FtIdx *b, int slot, const uint8_t *w, int len, bool refresh) {
  const BtIdx &x = b->base;
  if (!x.lists) return ft_local_piece(x);
  BtParti *p = ft_list_of(&x, slot);
  // The read lock covers the choice and the look-up only. It is released on return, so the piece
  // can have moved before the caller uses it; that shows up as answer 1132, which the callers
  // handle.
  ReadLock lk(bt_list_lock(p));
  if (p->let_num <= 0) zm_raise(SYSEX, 847);
  int i = ft_ins_piece(p, w, len);
  return ft_resolve(ft_desc_gsto((const uint8_t *)p->lets[i]), refresh);
}

std::vector<FtPiece> ftlet_range(const FtIdx *b, int slot, const uint8_t *w, int len, bool prefix, bool refresh) {
  const BtIdx &x = b->base;
  std::vector<FtPiece> out;
  if (!x.lists) {
    out.push_back(ft_local_piece(x));
    return out;
  }
  BtParti *p = ft_list_of(&x, slot);
  ReadLock lk(bt_list_lock(p));
  if (p->let_num <= 0) return out;
  // An empty range to begin with: if ft_word_pieces sets neither bound, the loop below adds
  // nothing.
  int start = 0, end = -1;
  ft_word_pieces(p, w, len, prefix, &start, &end);
  for (int i = start; i <= end; ++i) out.push_back(ft_resolve(ft_desc_gsto((const uint8_t *)p->lets[i]), refresh));
  return out;
}

void ft_moved(int &moves) {
  // The first move is retried at once, moves 2 to 999 wait 10 ms each, and the 1000th raises, so
  // one word waits about 10 seconds at most.
  if (++moves >= FT_MAX_MOVES) zm_raise(ERROR, 1132);
  if (moves > 1) usleep(FT_MOVE_WAIT_US);
}

// The lists held still for the scope (bt_idx.h `hold_lists`).
class FtListsHold {
 public:
  // `held_` is true only if the index has a hold function and it answered true, so the destructor
  // gives back exactly what was taken, also when an error is raised in the scope.
  explicit FtListsHold(const BtIdx *idx) : idx_(idx), held_(idx->hold_lists && idx->hold_lists(idx)) {}
  ~FtListsHold() {
    if (held_) idx_->unhold_lists(idx_);
  }
  FtListsHold(const FtListsHold &) = delete;
  FtListsHold &operator=(const FtListsHold &) = delete;

 private:
  const BtIdx *idx_;
  bool held_;
};

int32_t ft_slot(const BtIdx *idx, const Record *rec) { return idx->rec_list ? idx->rec_list(idx, rec) : 0; }
int32_t ft_slot(const BtIdx *idx, const Row *row) { return idx->row_list ? idx->row_list(idx, row) : 0; }

int text_col(const FtIdx *b) { return b->base.def.field_num > 0 ? b->base.def.cols[0].col_no : -1; }

// The text of a row, whole: a large object's content is read into `buf`.
struct RowText {
  const char *p = nullptr;
  int len = 0;
  bool null = true;
  std::string buf;
  // Holds the decompressed row; `p` may point into it, so it is released only with the whole
  // object.
  ZMVar plain{};
  ~RowText() { var_release(&plain); }

  // Unless the text is a large object, `p` points into the caller's bytes, so the row must outlive
  // this object.
  void take(const FtIdx *b, const uint8_t *d, int n) {
    null = false;
    if (b->text_lob) {
      buf = lob_rec_bytes(d);
      p = buf.data();
      len = (int)buf.size();
    } else {
      p = (const char *)d;
      len = n;
    }
  }
  RowText(const FtIdx *b, Record *rec) {
    int c = text_col(b);
    // A record with too few columns for the text column counts as null text and yields no words.
    if (c < 0 || c >= rec->col_num) return;
    ZMVar *v = var_deref(&rec->vals[c]);
    if (var_is_null(v)) return;
    if (b->text_lob) {
      const uint8_t *r = lob_record(v);
      if (!r) return;
      null = false;
      buf = lob_rec_bytes(r);
      p = buf.data();
      len = (int)buf.size();
      return;
    }
    take(b, (const uint8_t *)var_ptr(v), (int)var_len(v));
  }
  RowText(const FtIdx *b, Row *row) {
    const uint8_t *s = row_srow(row);
    if (s[0] & SR_COMPRESSED) {
      if (row_decompress(row, &plain) < 0) zm_raise(ERROR, ERR_TUP_DATA);
      // The decompressed image starts with a row head, which is skipped to reach the same layout
      // row_srow gives.
      s = (const uint8_t *)var_ptr(&plain) + ROW_HEAD_LEN;
    }
    int c = text_col(b);
    if (c < 0 || c >= srow_col_num(s)) return;
    const uint8_t *d;
    int n;
    if (!srow_field(s, c, &d, &n)) return;
    take(b, d, n);
  }
};

// The words of one row, freed at the end of the scope.
class RowWords {
 public:
  template <typename Src>
  RowWords(const FtIdx *b, Src *src) {
    // The text ends with this constructor while the words live until the destructor, so no word
    // may point into it.
    RowText t(b, src);
    if (!t.null && t.len > 0) w_ = split_ft_text(b, t.p, t.len);
  }
  ~RowWords() { free_ft_words(w_); }
  RowWords(const RowWords &) = delete;
  RowWords &operator=(const RowWords &) = delete;
  Word *get() const { return w_; }

 private:
  Word *w_ = nullptr;
};

int ftlet_put(const FtPiece &p, Word *w, int64_t pos) {
  if (p.sto) return ftlet_insert_item(p.sto, w, pos);
  if (!g_ft_remote.insert) zm_raise(ERROR, ERR_NO_SUPPORT);
  return g_ft_remote.insert(p.node, p.store_no, w, pos);
}

int ftlet_del(const FtPiece &p, const uint8_t *row) {
  // The callee gets a private copy, so the caller's row is unchanged for the next piece or the
  // next try.
  std::vector<uint8_t> c(row, row + ft_lrow_len(row));
  if (p.sto) return ftlet_delete(p.sto, c.data());
  if (!g_ft_remote.del || !g_ft_remote.node_up) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (!g_ft_remote.node_up(p.node)) zm_raise(ERROR, FT_ERR_NODE_DOWN);
  return g_ft_remote.del(p.node, p.store_no, c.data());
}

// One word; `splits` counts the row's full answers.
void put_word(FtIdx *b, int slot, const Word *word, int64_t pos, int &splits) {
  int moves = 0;
  bool refresh = false;
  for (;;) {
    FtPiece pc = choose_ftlet(b, slot, word->text, word->len, refresh);
    // The insert may rewrite the count: each try gets the row's own.
    Word w = *word;
    w.next = nullptr;
    int r = ftlet_put(pc, &w, ft_item_of(b, pos));
    if (r == 0) return;
    refresh = false;
    if (r == ERR_DISK_SPACE) {
      // The limit is for the whole row, not for one word: after 100 splits the next full answer
      // raises. An index without lists has a single piece and nothing to split.
      if (splits >= FT_MAX_SPLITS || !b->base.lists || !g_ft_piece.split) zm_raise(ERROR, ERR_DISK_SPACE);
      ++splits;
      g_ft_piece.split(b, slot, pc.gsto, pc.version);
      continue;
    }
    if (r == 1132) {
      if (!b->base.lists) zm_raise(ERROR, 1132);
      ft_moved(moves);
      // The location just used was out of date, so the next look-up asks for a fresh one.
      refresh = true;
      continue;
    }
    printf("ERR_NO=%d\r\n", r);
    zm_raise(ERROR, r);
  }
}

template <typename Src>
void ft_insert_any(FtIdx *b, Src *src, int64_t pos) {
  // Taken before the slot is computed: the slot is a position in the lists and must keep its
  // meaning until the last word is stored.
  FtListsHold hold(&b->base);
  RowWords words(b, src);
  if (!words.get()) return;
  int slot = ft_slot(&b->base, src);
  int splits = 0;
  for (Word *w = words.get(); w; w = w->next) put_word(b, slot, w, pos, splits);
}

// The index row of one word with the single item (pos, 1), in `mc`.
uint8_t *word_lrow(const FtIdx *b, const Word *w, int64_t pos, MemCtx *mc) {
  auto *r = (uint8_t *)mc_alloc(mc, (uint32_t)(2 + w->len + FT_ITEM));
  ft_make_lrow(w->text, w->len, ft_item_of(b, pos), 1, r);
  return r;
}

// A queued delete of one row's words. The record, the array and the rows all lie in the
// transaction's memory, so delay_del_ftidx frees none of them.
struct FtDelayDel {
  FtIdx *idx;
  int32_t slot;
  uint32_t head;  // the slot's chain head: found again after a renumbering
  int32_t n;
  uint8_t **rows;  // in the splitter's order
};

// Null when the thread has no storage part or no current transaction; ft_delete_any then deletes
// at once.
TransCtl *ft_own_trans() { return curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr; }

template <typename Src>
void ft_delete_any(FtIdx *b, Src *src, int64_t pos) {
  TransCtl *t = ft_own_trans();
  FtListsHold hold(&b->base);
  RowWords words(b, src);
  if (!words.get()) return;
  // The slot now, as for an insert, also on a table adding partitions.
  int32_t slot = ft_slot(&b->base, src);
  if (b->base.temp || !t) {
    MemCtx *mc = curr_mem();
    for (Word *w = words.get(); w; w = w->next) {
      uint8_t *r = word_lrow(b, w, pos, mc);
      // Frees the index row also when the delete raises.
      struct Free {
        uint8_t *r;
        MemCtx *m;
        ~Free() { mc_free(m, r); }
      } f{r, mc};
      (void)ftidx_del_irow(b, slot, r);
    }
    return;
  }
  int n = 0;
  for (Word *w = words.get(); w; w = w->next) ++n;
  // Covers the allocations from the transaction's memory and the queueing. The text is split
  // before this, outside the mutex.
  MutexLock g(trans_op_mutex(t));
  auto *d = (FtDelayDel *)mc_alloc0(&t->mem, sizeof(FtDelayDel));
  d->idx = b;
  d->slot = slot;
  d->head = b->base.lists ? ft_list_of(&b->base, slot)->head_gsto_no : 0;
  d->rows = (uint8_t **)mc_alloc0(&t->mem, (uint32_t)(sizeof(uint8_t *) * (size_t)n));
  for (Word *w = words.get(); w; w = w->next) d->rows[d->n++] = word_lrow(b, w, pos, &t->mem);
  // Queued last, when every row is filled in: an error raised earlier leaves no half-built record
  // behind.
  on_cmd_idx_delay(delay_del_ftidx, d);
}

int32_t ft_delay_slot(const FtDelayDel *d) {
  const BtIdx &x = d->idx->base;
  if (!x.lists || d->head == 0) return d->slot;
  // The saved slot is tried first, with a bound check since the table may have shrunk. If a list
  // saved at slot 3 now sits at slot 2, the head differs here and the scan below finds 2; if the
  // list is gone the answer is -1 and nothing is deleted.
  if (d->slot < x.list_num && x.lists[d->slot].head_gsto_no == d->head) return d->slot;
  for (int32_t s = 0; s < x.list_num; ++s)
    if (x.lists[s].head_gsto_no == d->head) return s;
  return -1;
}

// The words the row at `pos` carries now, sorted as the ftlets order them;
// empty when the row is gone or not readable here.
std::vector<std::string> current_words(const FtIdx *b, int64_t pos) {
  std::vector<std::string> out;
  MajorStoreFn f = major_store_fn_now();
  // The position packs three numbers: 0x0000000500020007 gives store 5 here, and 2 and 7 as the
  // two 16-bit parts passed to copy_ai_row.
  uint32_t g = (uint32_t)((uint64_t)pos >> 32);
  if (!f || g == 0) return out;
  try {
    Store *heap = f(g);
    if (!heap) return out;
    ZMVar cell{};
    // Releases the copied row on every way out, early returns and raised errors included.
    struct Rel {
      ZMVar *c;
      ~Rel() { var_release(c); }
    } rel{&cell};
    copy_ai_row(heap, (int16_t)((uint64_t)pos >> 16), (int16_t)pos, &cell);
    if (var_is_null(&cell)) return out;
    Row *row = (Row *)var_ptr(&cell);
    if (row_srow(row)[0] & ROW_DELETED) return out;
    out = ft_row_words(b, row);
  } catch (ZMEx &) {
    // A row that cannot be read counts as gone: the error is cleared, and the empty result makes
    // delay_del_ftidx remove all the queued words.
    clear_error();
    out.clear();
  }
  return out;
}

void ops_ft_insert_rec(BtIdx *b, Record *rec, int64_t pos) { insert_ftidx(ft_idx_of(b), rec, pos); }
void ops_ft_insert_row(BtIdx *b, Row *row, int64_t pos) { insert_ftidx(ft_idx_of(b), row, pos); }
void ops_ft_delete_rec(BtIdx *b, Record *rec, int64_t pos) { delete_ftidx(ft_idx_of(b), rec, pos); }
void ops_ft_delete_row(BtIdx *b, Row *row, int64_t pos) { delete_ftidx(ft_idx_of(b), row, pos); }
// Deletes at once even inside a transaction, without the queue and without comparing against the
// words the row carries now.
void ops_ft_delete_now(BtIdx *b, Record *rec, int64_t pos) {
  FtIdx *x = ft_idx_of(b);
  FtListsHold hold(b);
  RowWords words(x, rec);
  int slot = words.get() ? ft_slot(b, rec) : 0;
  MemCtx *mc = curr_mem();
  for (Word *w = words.get(); w; w = w->next) {
    uint8_t *r = word_lrow(x, w, pos, mc);
    (void)ftidx_del_irow(x, slot, r);
    mc_free(mc, r);
  }
}

}  // namespace

// The entries are matched by position, so their order must follow the members of BtIdxOps.
const BtIdxOps ft_idx_ops{ops_ft_insert_rec, ops_ft_insert_row, ops_ft_delete_rec, ops_ft_delete_row,
                          ops_ft_delete_now};

void set_ft_piece_if(const FtPieceIf &pif) { g_ft_piece = pif; }
void set_ft_remote_if(const FtRemoteIf &rif) { g_ft_remote = rif; }

Word *split_ft_text(const FtIdx *b, const char *text, int len) {
  // A vocabulary takes precedence over the word length; without one, a length of 0 or less becomes
  // 2.
  if (b->voc) return split_text_by_voc_tab(text, len, b->voc, VOC_LONGEST, true);
  return split_text_by_len(text, len, b->word_len > 0 ? b->word_len : 2, true);
}

void free_ft_words(Word *w) {
  while (w) {
    // The link is read before the word is freed. A text is freed only if the word owns a copy, and
    // mc_owner finds the right context whichever one is current.
    Word *n = w->next;
    if (w->copied && w->text) mc_free(mc_owner(w->text), const_cast<uint8_t *>(w->text));
    mc_free(mc_owner(w), w);
    w = n;
  }
}

std::vector<std::string> ft_row_words(const FtIdx *b, Row *row) {
  std::vector<std::string> out;
  RowWords words(b, row);
  // Built with an explicit length, so the strings are copies that outlive the words and may hold
  // zero bytes.
  for (Word *w = words.get(); w; w = w->next) out.emplace_back((const char *)w->text, w->len);
  return out;
}

bool ft_test_row_words(const FtIdx *b, Row *row, bool (*test)(void *, const Word *), void *arg) {
  RowWords words(b, row);
  // The test also runs for a row without words and then gets null, so it must accept that.
  return test(arg, words.get());
}

// The words are freed on return, so `fn` must copy what it wants to keep.
void ft_each_word(const FtIdx *b, Record *rec, void (*fn)(void *, const Word *), void *arg) {
  RowWords words(b, rec);
  for (Word *w = words.get(); w; w = w->next) fn(arg, w);
}

void insert_ftidx(FtIdx *b, Record *rec, int64_t pos) { ft_insert_any(b, rec, pos); }
void insert_ftidx(FtIdx *b, Row *row, int64_t pos) { ft_insert_any(b, row, pos); }
void delete_ftidx(FtIdx *b, Record *rec, int64_t pos) { ft_delete_any(b, rec, pos); }
void delete_ftidx(FtIdx *b, Row *row, int64_t pos) { ft_delete_any(b, row, pos); }

// Either output pointer may be null. For an index without lists both values come back as 0.
FtTablet get_ftlet(FtIdx *b, int slot, const Word *w, uint32_t *gsto, uint32_t *version) {
  FtPiece p = choose_ftlet(b, slot, w->text, w->len, false);
  if (gsto) *gsto = p.gsto;
  if (version) *version = p.version;
  return FtTablet{p.node, p.store_no};
}

std::vector<FtTablet> get_del_ftlets(FtIdx *b, int slot, const uint8_t *lrow, bool refresh) {
  std::vector<FtTablet> out;
  // Looks for the exact word, the same range ftidx_del_irow searches; pick_ftlets instead asks for
  // every piece that a word with this prefix may fall in.
  for (const FtPiece &p : ftlet_range(b, slot, ft_lrow_word(lrow), ft_lrow_wlen(lrow), false, refresh))
    out.push_back(FtTablet{p.node, p.store_no});
  return out;
}

std::vector<FtTablet> pick_ftlets(FtIdx *b, int slot, const uint8_t *word, int len) {
  std::vector<FtTablet> out;
  for (const FtPiece &p : ftlet_range(b, slot, word, len, true, false)) out.push_back(FtTablet{p.node, p.store_no});
  return out;
}

// Tries the word's pieces in order until one answers 0. Answer 1132 drops the rest of the range
// and starts again with a fresh look-up, while other answers just lead to the next piece. If the
// first of three pieces answers 802 and the second 1132, the third is not tried before the range
// is read anew.
int ftidx_del_irow(FtIdx *b, int slot, const uint8_t *lrow) {
  const uint8_t *w = ft_lrow_word(lrow);
  int wl = ft_lrow_wlen(lrow);
  std::vector<FtPiece> ps = ftlet_range(b, slot, w, wl, false, false);
  for (int moves = 0;;) {
    bool again = false;
    for (const FtPiece &pc : ps) {
      int r = ftlet_del(pc, lrow);
      if (r == 0) return 0;
      if (r == 1132) {
        again = true;
        break;
      }
    }
    // Also reached with an empty range. A missing item is traced and returned as 802, not raised,
    // so a caller can go on with its other words.
    if (!again) {
      reg_sys_trace("FTIDX", "delete found no position: index %d row position %lld", b->base.index_id,
                    (long long)ft_item_pos(lrow, 0));
      return 802;
    }
    if (!b->base.lists) zm_raise(ERROR, 1132);
    ft_moved(moves);
    ps = ftlet_range(b, slot, w, wl, false, true);
  }
}

void delay_del_ftidx(void *rec, bool) {
  auto *d = (FtDelayDel *)rec;
  if (!d || !d->idx || d->n == 0) return;
  // Held before the slot is looked up again, so that it stays right for all the deletes below.
  FtListsHold hold(&d->idx->base);
  int32_t slot = ft_delay_slot(d);
  if (slot < 0) return;
  // All rows of one record carry the same row position, so the first one is enough to find the
  // row.
  std::vector<std::string> keep = current_words(d->idx, ft_pos_of(d->idx, ft_item_pos(d->rows[0], 0)));
  for (int i = 0; i < d->n; ++i) {
    const uint8_t *r = d->rows[i];
    std::string w((const char *)ft_lrow_word(r), (size_t)ft_lrow_wlen(r));
    bool kept = false;
    for (const std::string &k : keep) kept = kept || k == w;
    // A word the row still carries keeps its item, since old and new text share one position. If
    // the words "red" and "car" were queued and the row now has "red" and "bus", only "car" is
    // deleted.
    if (!kept) (void)ftidx_del_irow(d->idx, slot, r);
  }
}

Filter *load_filter(const char *) { return nullptr; }
void free_filter(Filter *) {}
