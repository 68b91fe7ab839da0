/*
 * Implements both ends of a remote call that turns the stored texts of a node into sorted pairs of
 * word and row position. The calling end writes the request and hands back the open pipe, from
 * which its caller reads the answer. The serving end reads the same fields in the same order,
 * checks them, cuts each row's text into words and feeds them to a two-key sort, whose rows it
 * sends back. As the fields carry no tags, a change to one end's order or widths needs the same
 * change in the other. While splitting, the thread's database character set is replaced and then
 * restored.
 */
#include "exec/scan/ftidx_pick_rpc.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/idx_pick_rpc.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/uisrc_scan.h"
#include "exec/sort.h"
#include "runtime/sys_state.h"
#include "storage/ftidx/ft_idx.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"
#include "text/charset.h"
#include "types/int_type.h"
#include "types/lob_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr int kFtPickBad = 570;
constexpr int kFtPickMaxName = 1024;

int ft_wi_cmp(const void *a, int la, const void *b, int lb) {
  return wi_cmp((const uint8_t *)a, la, (const uint8_t *)b, lb);
}

// The words are cut in the set the texts are stored in (the text
// column's table's, which its field tree carries), as the upkeep cuts
// them in its session's database set.
class SplitCsScope {
 public:
  // Only a plain column reference carries a character set number. For another expression, or a
  // number that is not found, the thread's current set stays in force.
  explicit SplitCsScope(const Eval *text) : thd_(curr_thd), saved_(thd_->db_cs) {
    if (text && text->kind == EV_FIELD)
      if (const CharSet *cs = charset_by_index((uint32_t)((const EvField *)text)->db_cs)) thd_->db_cs = cs;
  }
  ~SplitCsScope() { thd_->db_cs = saved_; }
  SplitCsScope(const SplitCsScope &) = delete;
  SplitCsScope &operator=(const SplitCsScope &) = delete;

 private:
  // Must stay declared before `saved_`: members are initialised in declaration order, and `saved_`
  // is read through this pointer.
  Thd *thd_;
  const CharSet *saved_;
};

// The text of the first target cell; false when the row gives none (NULL,
// or a large-object column's cell holding no large object).
bool cell_text(ZMVar *cell, bool lob, std::string &scratch, const char *&text, int &len) {
  ZMVar *v = var_deref(cell);
  if (var_is_null(v)) return false;
  if (lob) {
    const uint8_t *rec = lob_record(v);
    if (!rec) return false;
    // `text` will point into `scratch`, so it holds only until the next row reuses the buffer.
    scratch = lob_rec_bytes(rec);
    text = scratch.data();
    len = (int)scratch.size();
    return true;
  }
  text = var_ptr(v);
  len = (int)var_len(v);
  return true;
}

// Frees a row's word list when the row is done, also when adding to the sort raises an error.
struct WordList {
  Word *w = nullptr;
  ~WordList() { free_ft_words(w); }
};

}  // namespace

// On success the open pipe passes to the caller. On an error it is dropped here before the error
// goes on, so the caller never has to clean up after a failed request.
RpcPipe *rpc_pick_ftidx_data(uint16_t node, int n, Eval **tgts, bool lob, const char *voc, int32_t word_len,
                             const TabletTab &tablets, int64_t first, int64_t count, Eval *filter) {
  RpcPipe *p = rpc_begin(node, RPC_PICK_FTIDX_DATA);
  try {
    rpc_touch_rtrans(p);
    rpc_send_val<uint32_t>(p, scan_rpc_charset_id());
    rpc_send_val<int32_t>(p, n);
    rpc_send_val<uint8_t>(p, lob ? 1 : 0);
    // A null `voc` and an empty name look the same on the wire: length 0 and no bytes.
    int32_t nlen = voc ? (int32_t)strlen(voc) : 0;
    rpc_send_val<int32_t>(p, nlen);
    if (nlen) rpc_send(p, voc, nlen);
    rpc_send_val<int32_t>(p, word_len);
    pick_send_source(p, n, tgts, filter, tablets, first, count);
    rpc_flush(p);
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
  return p;
}

void _rpc_pick_ftidx_data(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_touch_trans(p);
  scan_rpc_set_charset(rpc_read_val<uint32_t>(p));
  MemCtx *mem = curr_mem();
  int32_t n = rpc_read_val<int32_t>(p);
  // The rows carry the word and the position only.
  if (n != 1) zm_raise(ERROR, kFtPickBad);
  bool lob = rpc_read_val<uint8_t>(p) != 0;
  int32_t nlen = rpc_read_val<int32_t>(p);
  // Checked before the string is sized, because a negative length would turn into a huge size_t.
  if (nlen < 0 || nlen > kFtPickMaxName) zm_raise(ERROR, kFtPickBad);
  std::string name((size_t)nlen, '\0');
  if (nlen) rpc_read(p, name.data(), nlen);
  // The name from the wire names a file of the vocable directory only.
  if (nlen && (name.find('\0') != std::string::npos || !voc_name_ok(name.c_str()))) zm_raise(ERROR, kFtPickBad);
  const VocableTable *voc = nullptr;
  if (nlen) {
    voc = load_vocable_table(name.c_str(), false);
    if (!voc) zm_raise0();
  }
  int32_t word_len = rpc_read_val<int32_t>(p);

  Sort *sort = create_sort(mem, SORT_SROW, 2);
  struct SortGuard {
    Sort *s;
    ~SortGuard() { delete_sort(s); }
  } sort_guard{sort};
  auto *kw = (CmpItem *)mc_alloc0(mem, sizeof(CmpItem));
  auto *kp = (CmpItem *)mc_alloc0(mem, sizeof(CmpItem));
  kw->col_no = 0;
  kw->dir = 1;
  kw->type_id = TID_CHAR;
  kw->cmp = ft_wi_cmp;
  // The chain makes the position the tie-breaker, so the rows of one word come out in position
  // order.
  kw->next = kp;
  kp->col_no = 1;
  kp->dir = 1;
  kp->type_id = TID_I8;
  kp->cmp = long_cmp;
  sort->keys = kw;

  const PickSource src = pick_read_source(p, mem, n);
  // Has to follow the reading of the source, whose first target names the character set, and to
  // precede any splitting.
  SplitCsScope cs_scope(src.tgts[0]);
  std::string scratch;
  std::vector<uint8_t> wval;
  ZMVar two[2] = {};
  uisrc_each_row(src.u, mem, src.frame_len, src.stores, src.store_num, [&](ZMVar *cells) {
    const char *text = nullptr;
    int tlen = 0;
    if (!cell_text(&cells[0], lob, scratch, text, tlen) || tlen <= 0) return;
    WordList words;
    words.w = voc ? split_text_by_voc_tab(text, tlen, voc, VOC_LONGEST, true)
                  : split_text_by_len(text, tlen, word_len, true);
    // The position is set once per row and shared by all its words.
    two[1] = *var_deref(&cells[1]);
    for (Word *w = words.w; w; w = w->next) {
      // Two bytes of count, two of length, then the word: "cat" occurring twice takes 7 bytes,
      // with count 2 and length 3.
      wval.resize(4 + (size_t)w->len);
      uint16_t cnt = w->count, wl = w->len;
      memcpy(wval.data(), &cnt, 2);
      memcpy(wval.data() + 2, &wl, 2);
      memcpy(wval.data() + 4, w->text, wl);
      // The cell only points into `wval`, which the next word overwrites, so the row is added
      // before the loop goes on.
      var_point_bytes(&two[0], wval.data(), (uint32_t)wval.size());
      sort_add_srow(sort, two, 2);
    }
  });
  pick_send_sorted(p, sort, RPC_PICK_FTIDX_DATA);
}

void install_ftidx_pick_rpc() { set_rpc_code_fn(RPC_PICK_FTIDX_DATA, _rpc_pick_ftidx_data); }
