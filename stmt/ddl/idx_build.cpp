#include "stmt/ddl/idx_build.h"

#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "stmt/ddl/ft_build.h"
#include "stmt/ddl/bmp_build.h"
#include "stmt/ddl/row_walk.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/scan/uisrc_scan.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_idx.h"
#include "storage/heap/row_image.h"

namespace {

// The table's data stores: every global store of every partition slot's
// chain, by major copy.
struct Tablet {
  uint16_t node;
  uint32_t store_no;
};

// Every slot's chain, or with `slot` >= 0 that one slot's.
std::vector<Tablet> table_tablets(Table *tab, int slot = -1) {
  std::vector<uint32_t> heads;
  int slots = (tab->parti_num > 0 ? tab->parti_num : 1) * (tab->subparti_num > 0 ? tab->subparti_num : 1);
  if (tab->gsto_nos != nullptr) {
    for (int s = 0; s < slots; ++s)
      if (slot < 0 || s == slot) heads.push_back(tab->gsto_nos[s]);
  } else {
    heads.push_back(tab->gsto_no);
  }
  std::vector<Tablet> out;
  for (uint32_t head : heads) {
    if (head == 0) continue;
    load_gstores(head);
    size_t n = 0;
    for (uint32_t g = head; g != 0; g = get_next_gstore(g)) {
      if (++n > 0xFFFF) zm_raise(ERROR, 847);  // a looping chain
      Tablet t{};
      uint32_t split = 0;
      get_major_info(g, t.node, t.store_no, split);
      out.push_back(t);
    }
  }
  return out;
}

// A store on another node comes over the pipe as every column's cell and
// the row's position.
Eval **every_column(Table *tab, MemCtx *mem) {
  auto **t = (Eval **)mc_alloc0(mem, sizeof(Eval *) * (size_t)(tab->field_num + 1));
  for (int i = 0; i < tab->field_num; ++i) t[i] = make_row_img_col(mem, 0, i, tab->fields[i].type_id);
  return t;
}

void build_store(BtIdx *bt, Table *tab, const Tablet &t, Record &rec) {
  ExecThd *ex = exec_thd();
  DdlOwnCounters own(ex);
  MemCtx *mem = curr_mem();
  const bool remote = t.node != (uint16_t)my_node_id;
  auto *u = remote ? new (mem) UISrcScan(every_column(tab, mem), tab->field_num, nullptr)
                   : new (mem) UISrcScan(nullptr, 0, nullptr);
  char *frame = exec_new_frame(mem, ex->frame_len);
  u->init(frame);
  u->set_store(frame, t.node, t.store_no);
  try {
    if (u->begin(frame)) {
      while (u->next(frame)) {
        if (remote) {
          Record got{(uint16_t)tab->field_num, scan_cells(u, frame)};
          insert_btidx(bt, &got, (int64_t)u->st(frame)->row_word);
          continue;
        }
        // Let go of the block; the row is copied out and published again.
        u->pause(frame);
        // The cells point into the row image: the record is read by the
        // index row builder and never released.
        ddl_point_cells(ex->cur_row, rec);
        insert_btidx(bt, &rec, (int64_t)ex->row_pos);
      }
    }
  } catch (...) {
    u->stop(frame);
    u->clean(frame);
    exec_clear_row_ctx(ex);
    throw;
  }
  u->stop(frame);
  u->clean(frame);
  exec_clear_row_ctx(ex);
}

}  // namespace

namespace {

void build_from(Index *idx, Table *tab, int slot) {
  if (tab->table_type != TAB_HEAP) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Each row's index row goes to the list of its partition (the upkeep
  // routes it), so one pass over every store builds every list.
  if (idx->bt_idx == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  std::vector<Tablet> tablets = table_tablets(tab, slot);
  std::vector<ZMVar> cells((size_t)tab->field_num, ZMVar{});
  Record rec{(uint16_t)tab->field_num, cells.data()};
  for (const Tablet &t : tablets) build_store((BtIdx *)idx->bt_idx, tab, t, rec);
}

}  // namespace

void build_btree_index(Index *idx, Table *tab, int, int, int) { build_from(idx, tab, -1); }

void build_btree_index_parti(Index *idx, Table *tab, int slot) {
  // Only a local index's list `slot` takes the rows of table slot `slot`.
  if (!idx->is_local || slot < 0 || slot >= tab->parti_num) zm_raise(ERROR, ERR_NO_SUPPORT);
  build_from(idx, tab, slot);
}

// A bitmap index row by row, through the same upkeep as the table's later
// changes (the index's view hands each row to the bitmap upkeep).
void build_bmp_by_rows(Index *idx, Table *tab) { build_from(idx, tab, -1); }

void build_fullt_index_rows(Index *idx, Table *tab) { build_from(idx, tab, -1); }

void install_idx_builder() {
  TabDdlIf f = tab_ddl_if();
  f.build_fullt_index = build_fullt_index;
  init_rpc_pick_ftidx();
  f.build_btree_index = build_btree_index;
  f.build_bitmap_index = build_bitmap_index;
  set_tab_ddl_if(f);
}
