// The stream build of a full-text index; see ft_build.h.
#include "stmt/ddl/ft_build.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/table/bt_split.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_ftlet.h"
#include "cluster/remote/rpc_ft_build.h"
#include "cluster/setup/clu_setup.h"
#include "exec/sort.h"
#include "runtime/sys_state.h"
#include "stmt/ddl/idx_build.h"
#include "stmt/ddl/row_walk.h"
#include "storage/ftidx/ft_idx.h"
#include "storage/ftidx/ft_list.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "text/charset.h"

namespace {

constexpr int RPC_PICK_FTIDX = 35;
constexpr int FT_PICK_BAD = 570;
constexpr int FT_TAB_GONE = 1126;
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
// The pick side: the words of the rows in the asked stores, sorted.

struct PickArg {
  FtIdx f{};
  IdxKeyCol col{};
  Sort *sort = nullptr;
  int64_t pos = 0;
  std::set<uint32_t> gstos;
  std::vector<uint8_t> buf;
};

void pick_word(void *a, const Word *w) {
  auto *p = (PickArg *)a;
  p->buf.resize((size_t)FT_BROW_FIXED + w->len);
  uint8_t *b = p->buf.data();
  uint16_t cnt = w->count, len = w->len;
  memcpy(b, &cnt, 2);
  memcpy(b + 2, &len, 2);
  memcpy(b + 4, w->text, len);
  memcpy(b + 4 + len, &p->pos, 8);
  sort_add_data(p->sort, (int)p->buf.size(), b);
}

bool pick_row(void *ctx, Record *rec, int64_t pos) {
  auto *p = (PickArg *)ctx;
  if (!p->gstos.count((uint32_t)((uint64_t)pos >> 32))) return true;
  p->pos = pos;
  ft_each_word(&p->f, rec, pick_word, p);
  return true;
}

void _rpc_pick_ftidx_data(RpcPipe *p) {
  int32_t db = rpc_read_val<int32_t>(p), tab_id = rpc_read_val<int32_t>(p);
  int16_t col = rpc_read_val<int16_t>(p);
  bool lob = rpc_read_val<uint8_t>(p) != 0;
  int32_t word_len = rpc_read_val<int32_t>(p);
  uint16_t nlen = rpc_read_val<uint16_t>(p);
  std::string voc_name(nlen, '\0');
  if (nlen) rpc_read(p, voc_name.data(), nlen);
  // The name from the wire names a file of the vocable directory only.
  if (nlen && (voc_name.find('\0') != std::string::npos || !voc_name_ok(voc_name.c_str())))
    zm_raise(ERROR, FT_PICK_BAD);
  uint32_t n = rpc_read_val<uint32_t>(p);
  PickArg a;
  for (uint32_t i = 0; i < n; ++i) a.gstos.insert(rpc_read_val<uint32_t>(p));
  Table *tab = open_table(db, tab_id, LOCK_NONE);
  if (!tab) zm_raise(ERROR, FT_TAB_GONE);
  if (col < 0 || col >= tab->field_num) zm_raise(ERROR, FT_PICK_BAD);
  for (uint32_t g : a.gstos) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(g, node, sto, split);
    // Stores elsewhere are read where they lie: not built yet.
    if (node != (uint16_t)my_node_id) zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  // The texts are split in the set they are stored in, as the upkeep
  // splits them in its session's database set.
  struct CsScope {
    Thd *t;
    const CharSet *saved;
    ~CsScope() { t->db_cs = saved; }
  } cs_scope{curr_thd, curr_thd->db_cs};
  if (const CharSet *cs = charset_by_index(tab->charset_id)) curr_thd->db_cs = cs;
  if (nlen) {
    a.f.voc = load_vocable_table(voc_name.c_str(), false);
    if (!a.f.voc) zm_raise0();
  }
  a.f.word_len = word_len;
  a.f.text_lob = lob;
  a.col.col_no = col;
  a.f.base.def.field_num = 1;
  a.f.base.def.cols = &a.col;
  CmpItem key{};
  key.dir = 1;
  key.cmp = ft_build_cmp;
  a.sort = create_sort(curr_mem(), SORT_DATA, 0);
  struct Del {
    Sort *s;
    ~Del() { delete_sort(s); }
  } del{a.sort};
  a.sort->keys = &key;
  ddl_walk_rows(tab, pick_row, &a);
  do_sort(a.sort);
  sort_begin(a.sort);
  int len = 0;
  while (const uint8_t *d = sort_next_data(a.sort, &len)) {
    rpc_send_val<int16_t>(p, (int16_t)len);
    rpc_send(p, d, len);
  }
  rpc_send_val<int16_t>(p, 0);
  rpc_flush(p);
}

RpcPipe *rpc_pick_ftidx_data(uint16_t node, const Index *idx, int col, bool lob, const char *voc,
                             const std::vector<uint32_t> &gstos) {
  RpcPipe *p = rpc_begin(node, RPC_PICK_FTIDX);
  try {
    rpc_send_val<int32_t>(p, idx->db_id);
    rpc_send_val<int32_t>(p, idx->table_id);
    rpc_send_val<int16_t>(p, (int16_t)col);
    rpc_send_val<uint8_t>(p, lob ? 1 : 0);
    rpc_send_val<int32_t>(p, idx->word_len);
    uint16_t nlen = voc ? (uint16_t)strlen(voc) : 0;
    rpc_send_val<uint16_t>(p, nlen);
    if (nlen) rpc_send(p, voc, nlen);
    rpc_send_val<uint32_t>(p, (uint32_t)gstos.size());
    for (uint32_t g : gstos) rpc_send_val<uint32_t>(p, g);
    rpc_flush(p);
  } catch (ZMEx &) {
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
    throw;
  }
  return p;
}

// ---------------------------------------------------------------------------
// The merge: one stream per node, kept in build order.

struct SortPipe {
  RpcPipe *pipe = nullptr;
  std::vector<uint8_t> row;
  bool has = false;
};

void read_next(SortPipe &s) {
  int16_t len = rpc_read_val<int16_t>(s.pipe);
  if (len == 0) {
    s.has = false;
    return;
  }
  if (len < FT_BROW_FIXED) zm_raise(ERROR, FT_PICK_BAD);
  s.row.resize((size_t)len);
  rpc_read(s.pipe, s.row.data(), len);
  if (FT_BROW_FIXED + rd16(s.row.data() + 2) != len) zm_raise(ERROR, FT_PICK_BAD);
  s.has = true;
}

// A stream without a row after every stream with one.
int cmp(const SortPipe &a, const SortPipe &b) {
  if (!a.has) return 1;
  if (!b.has) return -1;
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
      if (++n > 0xFFFF) zm_raise(ERROR, 847);  // a looping chain
      out.push_back(g);
    }
  }
  return out;
}

// The picks of stores on other nodes are not built: such a table is built
// row by row, its rows read over the scan pipes.
bool all_local(Table *tab) {
  for (uint32_t g : data_gstos(tab, -1)) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(g, node, sto, split);
    if (node != (uint16_t)my_node_id) return false;
  }
  return true;
}

int text_col_of(const Index *idx) { return idx->keys ? idx->keys[0].field_no : idx->key_cols[0]; }

// One index partition `part` from the rows of table slot `slot` (-1: all).
void build_ftidx_parti(Index *idx, Table *tab, int slot, int part) {
  std::vector<uint32_t> gstos = data_gstos(tab, slot);
  if (gstos.empty()) return;
  // The stores by node: one stream per node.
  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> by_node;
  for (uint32_t g : gstos) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(g, node, sto, split);
    auto it = by_node.begin();
    while (it != by_node.end() && it->first != node) ++it;
    if (it == by_node.end()) {
      by_node.push_back({node, {}});
      it = by_node.end() - 1;
    }
    it->second.push_back(g);
  }
  int col = text_col_of(idx);
  bool lob = col >= 0 && col < tab->field_num && tab->fields[col].is_lob;
  const auto *voc = (const VocableTable *)idx->vocable;
  std::vector<SortPipe> pipes(by_node.size());
  struct Stop {
    std::vector<SortPipe> &v;
    ~Stop() {
      for (SortPipe &s : v)
        if (s.pipe) try {
            rpc_abort(s.pipe);
          } catch (ZMEx &) {
          }
    }
  } stop{pipes};
  for (size_t i = 0; i < by_node.size(); ++i)
    pipes[i].pipe = rpc_pick_ftidx_data(by_node[i].first, idx, col, lob, voc ? voc->name : nullptr, by_node[i].second);
  for (SortPipe &s : pipes) read_next(s);
  if (pipes.size() > 1) {
    int pivot = 2;
    QuickSort(pipes, 0, (int)pipes.size() - 1, pivot);
  }
  FtPipeSink sink(idx, part);
  BldFtCtl ctl(&sink, g_chunk_size / 2);
  while (pipes[0].has) {
    const uint8_t *r = pipes[0].row.data();
    ctl.insert_irow(r + 4, rd16(r + 2), brow_pos(r), rd16(r));
    read_next(pipes[0]);
    if (pipes.size() > 1) resort_pipes(pipes);
  }
  ctl.flush();
  for (SortPipe &s : pipes) {
    RpcPipe *p = s.pipe;
    s.pipe = nullptr;
    rpc_stop(p);
  }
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
                (idx->parti_type == 0 || idx->is_local) && idx->idx_partis != nullptr &&
                all_local(tab);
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

void init_rpc_pick_ftidx() { set_rpc_code_fn(RPC_PICK_FTIDX, _rpc_pick_ftidx_data); }
