// The stream build of a full-text index; see ft_build.h.
#include "stmt/ddl/ft_build.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/table/bt_split.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_ftlet.h"
#include "cluster/remote/rpc_ft_build.h"
#include "cluster/setup/clu_setup.h"
#include "exec/expr/eval.h"
#include "exec/scan/ftidx_pick_rpc.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/scan_cols.h"
#include "runtime/sys_state.h"
#include "stmt/ddl/idx_build.h"
#include "storage/ftidx/ft_idx.h"
#include "storage/ftidx/ft_list.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/heap/row_image.h"

namespace {

constexpr int FT_PICK_BAD = 570;
// A build row: u16 count, u16 word length, the word, i64 position.
constexpr int FT_BROW_FIXED = 12;

uint16_t rd16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
int64_t brow_pos(const uint8_t *r) {
  int64_t v;
  memcpy(&v, r + 4 + rd16(r + 2), 8);
  return v;
}

// ---------------------------------------------------------------------------
// The merge: one stream per node, kept in build order.

struct SortPipe {
  FtRowSource *src = nullptr;
  std::vector<uint8_t> row;
  bool has = false;
};

void read_next(SortPipe &s) {
  s.has = s.src->next(s.row);
  if (s.has && (s.row.size() < (size_t)FT_BROW_FIXED || FT_BROW_FIXED + rd16(s.row.data() + 2) != (int)s.row.size()))
    zm_raise(ERROR, FT_PICK_BAD);
}

// A stream without a row after every stream with one; two such are equal
// (else the partition of QuickSort never ends when every stream is).
int cmp(const SortPipe &a, const SortPipe &b) {
  if (!a.has || !b.has) return (a.has ? 0 : 1) - (b.has ? 0 : 1);
  return ft_build_cmp(a.row.data(), (int)a.row.size(), b.row.data(), (int)b.row.size());
}

// Pivot at 1/2, 3/4, 1/4 of the range in turn (the counter shared by the
// whole sort).
void QuickSort(std::vector<SortPipe> &v, int first, int last, int &pivot) {
  if (first >= last) return;
  int at = first + (last - first) * pivot / 4;
  pivot = pivot > 2 ? 1 : pivot + 1;
  SortPipe piv = v[(size_t)at];
  int i = first, j = last;
  while (i <= j) {
    while (cmp(v[(size_t)i], piv) < 0) ++i;
    while (cmp(v[(size_t)j], piv) > 0) --j;
    if (i <= j) {
      std::swap(v[(size_t)i], v[(size_t)j]);
      ++i;
      --j;
    }
  }
  QuickSort(v, first, j, pivot);
  QuickSort(v, i, last, pivot);
}

// The first stream advanced: put it back at its place; a stream equal to
// others goes after them.
void resort_pipes(std::vector<SortPipe> &v) {
  int n = (int)v.size();
  if (n < 2 || cmp(v[0], v[1]) <= 0) return;
  SortPipe t = std::move(v[0]);
  int place;
  if (n == 2) {
    place = 1;
  } else if (n == 3) {
    place = cmp(t, v[2]) > 0 ? 2 : 1;
  } else {
    int low = 2, high = n - 1;
    while (low <= high) {
      int mid = (low + high) / 2;
      if (!t.has || !v[(size_t)mid].has ? !t.has : cmp(t, v[(size_t)mid]) >= 0)
        low = mid + 1;
      else
        high = mid - 1;
    }
    place = low - 1;
  }
  for (int i = 0; i < place; ++i) v[(size_t)i] = std::move(v[(size_t)i + 1]);
  v[(size_t)place] = std::move(t);
}

// ---------------------------------------------------------------------------
// The ftlets of one partition written through build pipes.

class FtPipeSink final : public FtBuildSink {
 public:
  FtPipeSink(Index *idx, int part) : idx_(idx), part_(part) {}
  ~FtPipeSink() override { abort_pipe(); }
  FtPipeSink(const FtPipeSink &) = delete;
  FtPipeSink &operator=(const FtPipeSink &) = delete;

  void open(bool first, const uint8_t *word, int wlen) override {
    uint32_t head = list()->head_gsto_no;
    uint32_t g = first ? head : append_gstore(head, get_tail_gstore(head));
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(g, node, sto, split);
    if (node == 0) zm_raise(ERROR, 847);
    pipe_ = rpc_build_ft(node, sto, true);
    desc_.assign(6, 0);
    memcpy(desc_.data(), &g, 4);
    if (!first) {
      uint16_t l = (uint16_t)wlen;
      memcpy(desc_.data() + 4, &l, 2);
      desc_.insert(desc_.end(), word, word + wlen);
    }
  }

  void put(const uint8_t *row, int len) override {
    rpc_send_val<int16_t>(pipe_, (int16_t)len);
    rpc_send(pipe_, row, len);
  }

  void close() override {
    rpc_send_val<int16_t>(pipe_, 0);
    rpc_flush(pipe_);
    if (rpc_read_val<int16_t>(pipe_) != 0) zm_raise(ERROR, FT_PICK_BAD);
    RpcPipe *p = pipe_;
    pipe_ = nullptr;
    rpc_stop(p);
    // The head is listed already; a later ftlet goes at the end of every
    // cached list of the partition.
    if (ft_desc_gsto(desc_.data()) != list()->head_gsto_no) {
      append_new_ftlet(list(), idx_->mem, desc_.data());
      // The acting master of the ftlet's group announces it.
      uint32_t g = ft_desc_gsto(desc_.data());
      int master = gstore_master_of(g);
      if (master == my_node_id)
        sys_append_ftlet(idx_->db_id, idx_->table_id, idx_->index_id, part_, g, desc_.data());
      else
        rfc_sys_append_ftlet((uint16_t)master, idx_->db_id, idx_->table_id, idx_->index_id, part_, g, desc_.data());
    }
    desc_.clear();
  }

 private:
  BtParti *list() const { return &idx_->idx_partis[part_]; }

  void abort_pipe() {
    if (!pipe_) return;
    try {
      rpc_abort(pipe_);
    } catch (ZMEx &) {
    }
    pipe_ = nullptr;
  }

  Index *idx_;
  int part_;
  std::vector<uint8_t> desc_;
  RpcPipe *pipe_ = nullptr;
};

// The global stores of the table's data: every slot's chain, or with
// `slot` >= 0 that one slot's.
std::vector<uint32_t> data_gstos(Table *tab, int slot) {
  std::vector<uint32_t> heads;
  int slots = (tab->parti_num > 0 ? tab->parti_num : 1) * (tab->subparti_num > 0 ? tab->subparti_num : 1);
  if (tab->gsto_nos != nullptr) {
    for (int s = 0; s < slots; ++s)
      if (slot < 0 || s == slot) heads.push_back(tab->gsto_nos[s]);
  } else {
    heads.push_back(tab->gsto_no);
  }
  std::vector<uint32_t> out;
  for (uint32_t head : heads) {
    if (head == 0) continue;
    load_gstores(head);
    size_t n = 0;
    for (uint32_t g = head; g != 0; g = get_next_gstore(g)) {
      if (++n > 0xFFFF) raise_gstore_chain_loop();
      out.push_back(g);
    }
  }
  return out;
}

int text_col_of(const Index *idx) { return idx->keys ? idx->keys[0].field_no : idx->key_cols[0]; }

// One node's sorted stream: each SRow of (word value, position) read off
// the picking pipe as a build row; the pipe stopped at its end marker,
// aborted when left before it.
class FtPipeSource final : public FtRowSource {
 public:
  explicit FtPipeSource(RpcPipe *p) : pipe_(p) {}
  ~FtPipeSource() override {
    if (pipe_) try {
        rpc_abort(pipe_);
      } catch (ZMEx &) {
      }
  }
  FtPipeSource(const FtPipeSource &) = delete;
  FtPipeSource &operator=(const FtPipeSource &) = delete;

  bool next(std::vector<uint8_t> &row) override {
    if (!pipe_) return false;
    uint16_t len = rpc_read_val<uint16_t>(pipe_);
    if (len == 0) {
      RpcPipe *p = pipe_;
      pipe_ = nullptr;
      rpc_stop(p);
      return false;
    }
    img_.resize(len);
    rpc_read(pipe_, img_.data(), len);
    const uint8_t *wv = nullptr, *pv = nullptr;
    int wl = 0, pl = 0;
    if (srow_col_num(img_.data()) != 2 || !srow_field(img_.data(), 0, &wv, &wl) ||
        !srow_field(img_.data(), 1, &pv, &pl) || wl < 4 || pl != 8 || 4 + rd16(wv + 2) != wl)
      zm_raise(ERROR, FT_PICK_BAD);
    // The word value is the build row's head; the position follows it.
    row.assign(wv, wv + wl);
    row.insert(row.end(), pv, pv + 8);
    return true;
  }

 private:
  RpcPipe *pipe_;
  std::vector<uint8_t> img_;
};

// One index partition `part` from the rows of table slot `slot` (-1: all).
void build_ftidx_parti(Index *idx, Table *tab, int slot, int part) {
  TabletTab tabs;
  struct FreeTabs {
    TabletTab &t;
    ~FreeTabs() { t.release(); }
  } free_tabs{tabs};
  for (uint32_t g : data_gstos(tab, slot)) {
    Tablet t{};
    uint32_t split = 0;
    get_major_info(g, t.node, t.store_no, split);
    if (t.node == 0) zm_raise(ERROR, 847);
    tabs.push_back(t);
  }
  if (tabs.size() == 0) return;
  // One stream per node over the stores whose major copy it holds.
  sort_tablet_tab(tabs);
  int col = text_col_of(idx);
  bool lob = col >= 0 && col < tab->field_num && tab->fields[col].is_lob;
  const auto *voc = (const VocableTable *)idx->vocable;
  // The upkeep's split: words of 2 bytes when the index names no length.
  int32_t word_len = idx->word_len > 0 ? idx->word_len : 2;
  MemCtx *mem = curr_mem();
  Eval *tgts[2] = {scan_field(mem, tab, col), scan_field(mem, tab, COL_ROWPOS)};
  std::vector<std::unique_ptr<FtPipeSource>> pipes;
  for (int64_t first = 0; first < tabs.size();) {
    int64_t last = first;
    while (last + 1 < tabs.size() && tabs[last + 1].node == tabs[first].node) ++last;
    pipes.push_back(std::make_unique<FtPipeSource>(rpc_pick_ftidx_data(
        tabs[first].node, 1, tgts, lob, voc ? voc->name : nullptr, word_len, tabs, first, last - first + 1, nullptr)));
    first = last + 1;
  }
  std::vector<FtRowSource *> src;
  for (auto &p : pipes) src.push_back(p.get());
  FtPipeSink sink(idx, part);
  BldFtCtl ctl(&sink, g_chunk_size / 2);
  int64_t rows = merge_ft_sources(src, ctl);
  printf("%s.%s(part:%d) merged from %d nodes,build rows: %lld\r\n", tab->name, idx->index_name, part, (int)pipes.size(),
         (long long)rows);
  fflush(stdout);
}

}  // namespace

void BldFtCtl::insert_irow(const uint8_t *word, int wlen, int64_t pos, uint16_t cnt) {
  if (cnt > FT_MAX_CNT) cnt = FT_MAX_CNT;
  if (!opened_) open(held_.empty() ? word : held_.data() + 2, held_.empty() ? wlen : held_wlen_);
  if (!held_.empty()) {
    int items = ft_lrow_items(held_.data());
    if (held_wlen_ == wlen && items < FT_ROW_ITEMS && memcmp(held_.data() + 2, word, (size_t)wlen) == 0) {
      size_t at = held_.size();
      held_.resize(at + FT_ITEM);
      memcpy(held_.data() + at, &pos, 8);
      memcpy(held_.data() + at + 8, &cnt, 2);
      ft_set_lrow_head(held_.data(), items + 1, wlen);
      return;
    }
    write_held();
    if (sent_ >= ftlet_bytes_) flush();
  }
  held_.resize((size_t)(2 + wlen + FT_ITEM));
  ft_make_lrow(word, wlen, pos, cnt, held_.data());
  held_wlen_ = wlen;
}

void BldFtCtl::flush() {
  if (!opened_ && !held_.empty()) open(held_.data() + 2, held_wlen_);
  if (!opened_) return;
  write_held();
  opened_ = false;
  sent_ = 0;
  sink_->close();
}

void BldFtCtl::open(const uint8_t *word, int wlen) {
  sink_->open(!started_, word, wlen);
  opened_ = true;
  sent_ = 0;
  if (!started_) {
    // The first ftlet starts with the row of the empty word.
    static const uint8_t empty[4] = {0, 0, 0, 0};
    sink_->put(empty, 4);
    sent_ += 4;
  }
  started_ = true;
}

void BldFtCtl::write_held() {
  if (held_.empty()) return;
  sink_->put(held_.data(), (int)held_.size());
  sent_ += (int64_t)held_.size();
  held_.clear();
}

int ft_build_cmp(const void *a, int, const void *b, int) {
  auto *x = (const uint8_t *)a, *y = (const uint8_t *)b;
  int r = ft_word_cmp(x + 4, rd16(x + 2), y + 4, rd16(y + 2));
  if (r) return r;
  int64_t px = brow_pos(x), py = brow_pos(y);
  return px < py ? -1 : px > py ? 1 : 0;
}

void build_fullt_index(Index *idx, Table *tab, int, int, int) {
  bool stream = (clu_node_num >= 2 || table_rows(tab) >= ft_build_merge_rows.load(std::memory_order_relaxed)) && tab->temp_type == TEMP_NONE &&
                (idx->parti_type == 0 || idx->is_local) && idx->idx_partis != nullptr;
  if (!stream) {
    build_fullt_index_rows(idx, tab);
    return;
  }
  if (idx->parti_type == 0) {
    build_ftidx_parti(idx, tab, -1, 0);
    return;
  }
  int subs = idx->subparti_num > 0 ? idx->subparti_num : 1;
  for (int i = 0; i < idx->parti_num; ++i)
    for (int j = 0; j < subs; ++j) build_ftidx_parti(idx, tab, i * subs + j, i * subs + j);
}

int64_t merge_ft_sources(const std::vector<FtRowSource *> &sources, BldFtCtl &ctl) {
  std::vector<SortPipe> v(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    v[i].src = sources[i];
    read_next(v[i]);
  }
  if (v.empty()) {
    ctl.flush();
    return 0;
  }
  if (v.size() > 1) {
    int pivot = 2;
    QuickSort(v, 0, (int)v.size() - 1, pivot);
  }
  int64_t rows = 0;
  while (v[0].has) {
    const uint8_t *r = v[0].row.data();
    ctl.insert_irow(r + 4, rd16(r + 2), brow_pos(r), rd16(r));
    ++rows;
    read_next(v[0]);
    if (v.size() > 1) resort_pipes(v);
  }
  ctl.flush();
  return rows;
}
