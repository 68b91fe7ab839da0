#include "catalog/table/tab_row_ops.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/auth/label_policy.h"
#include "catalog/table/row_defs.h"
#include "catalog/cons/cons_check.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/parti/parti_route.h"
#include "catalog/parti/parti_store.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/bt_split.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/lost_node_retry.h"
#include "catalog/table/modi_door.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_hash_cache.h"
#include "catalog/table/tab_insert_ctl.h"
#include "catalog/table/tab_lob_cols.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "catalog/table/trig_door.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/ftidx/ft_idx.h"
#include "storage/ftidx/ft_list.h"
#include "storage/ftidx/ftlet.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/bt_undo.h"
#include "storage/btree/btlet.h"
#include "storage/btree/tab_row.h"
#include "storage/heap/file_tab.h"
#include "storage/heap/row_check.h"
#include "storage/heap/row_compress.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"
#include "types/ttype.h"

namespace {

constexpr int ACL_UPDATE = 2;
constexpr int ACL_INSERT = 4;
constexpr int ACL_DELETE = 8;
// Stores an insert moves on from before it gives up (47).
constexpr int MAX_FULL_TRIES = 8;
// Looks for the new major after 1132 before an insert gives up: it waits
// out a repair's hand-over, longer than an update or a delete does.
constexpr int MAX_MAJOR_MOVES = 1000;
constexpr int ERR_PARTI_OFFLINE = 429;
// Loads of an index list a lost node may fail, and the pause between.
constexpr int LIST_OPEN_TRIES = 10;
constexpr int LIST_OPEN_PAUSE_MS = 50;

// ---------------------------------------------------------------------------
// Piece lists.

// The major copy of store n (node, local store); 847 at level 3 when it
// has none on a live node.
void major_copy(uint32_t n, GStore &e, uint16_t &node, uint32_t &store_no) {
  for (int i = 0; i < e.store_num() && i < 3; ++i)
    if (e.copy_sta(i) == GSTO_MAJOR) {
      node = e.node_id[i];
      store_no = e.store_no[i];
      if (node != 0) return;
      break;
    }
  (void)n;
  zm_raise(ERROR, 847);
}

// The list of a partitioned index that takes a row: its partition (and
// sub-partition) under the index's scheme, a local index's being its
// table's.
template <typename Src>
int32_t route_list(const BtIdx *bt, const Src *src) {
  const auto *x = (const Index *)bt->owner;
  int32_t p = get_parti_no(x, src);
  if (p < 0 || p >= x->parti_num) zm_raise(ERROR, ERR_PARTI_NOT_FOUND);
  if (x->subparti_type == PARTI_NONE || x->subparti_num <= 1) return p;
  int32_t sp = get_subparti_no(x, src);
  if (sp < 0 || sp >= x->subparti_num) zm_raise(ERROR, ERR_SUBPARTI_NOT_FOUND);
  return sp + p * x->subparti_num;
}

// A local index of a table that adds partitions by itself: its lists are
// held still by the partition-extension lock in S mode, unless the
// transaction holds it already (a second hold would be given back with
// the first).
bool hold_ext_lists(const BtIdx *bt) {
  uint64_t lid = tab_parti_lock_id(bt->db_id, bt->table_id);
  if (trans_holds_lock(lid | LOCK_GLOBAL_BIT)) return false;
  glock(lid, LOCK_S, -1);
  return true;
}
void unhold_ext_lists(const BtIdx *bt) { gunlock(tab_parti_lock_id(bt->db_id, bt->table_id), LOCK_S); }

// The index layer's description of an index over its piece lists.
BtIdx *make_bt_idx(Index *idx) {
  // A bitmap index's view starts with the B-tree view, its upkeep handed
  // on through `ops`.
  const bool bmp = idx->index_type == IDX_BITMAP;
  BtIdx *bt;
  if (bmp) {
    auto *b = new (mc_alloc0(idx->mem, sizeof(BmpIdx))) BmpIdx{};
    bt = &b->base;
    bt->ops = &bmp_idx_ops;
  } else if (idx->index_type == IDX_FULLTEXT) {
    // A full-text index's view likewise: the first key column is the text.
    auto *f = new (mc_alloc0(idx->mem, sizeof(FtIdx))) FtIdx{};
    f->voc = (const VocableTable *)idx->vocable;
    f->word_len = idx->word_len;
    int col = idx->keys ? idx->keys[0].field_no : idx->key_cols ? idx->key_cols[0] : -1;
    f->text_lob = idx->table != nullptr && col >= 0 && col < idx->table->field_num && idx->table->fields[col].is_lob;
    bt = &f->base;
    bt->ops = &ft_idx_ops;
  } else {
    bt = new (mc_alloc0(idx->mem, sizeof(BtIdx))) BtIdx{};
  }
  auto *cols = (IdxKeyCol *)mc_alloc0(idx->mem, (uint32_t)(sizeof(IdxKeyCol) * (size_t)(idx->key_num + 1)));
  auto *types = (uint8_t *)mc_alloc0(idx->mem, (uint32_t)(idx->key_num + 1));
  BtKeyRefs *refs = nullptr;
  for (int i = 0; i < idx->key_num && idx->keys; ++i)
    if (idx->keys[i].expr) {
      if (!refs) refs = (BtKeyRefs *)mc_alloc0(idx->mem, (uint32_t)(sizeof(BtKeyRefs) * (size_t)idx->key_num));
      const IdxKey &k = idx->keys[i];
      refs[i].num = k.ref_num > 8 ? 8 : k.ref_num;
      for (int j = 0; j < refs[i].num; ++j) refs[i].cols[j] = k.ref_fields[j];
    }
  for (int i = 0; i < idx->key_num; ++i) {
    // System indexes carry plain columns only (key_cols); a loaded index
    // also has its key entries with direction and expression.
    const IdxKey *k = idx->keys ? &idx->keys[i] : nullptr;
    cols[i].col_no = k ? k->field_no : idx->key_cols[i];
    cols[i].expr = k && k->expr ? k->eval : nullptr;
    types[i] = (uint8_t)((k ? k->type_id : idx->key_types[i]) & 0x7F);
    // Bitmap pieces order by the plain type ids.
    if (k && k->is_desc && !bmp) types[i] |= 0x80;
  }
  bt->name = idx->index_name;
  bt->def.field_num = idx->key_num;
  bt->def.cols = cols;
  bt->types = types;
  bt->refs = refs;
  bt->lists = idx->idx_partis;
  bt->list_num = (idx->parti_num > 0 ? idx->parti_num : 1) * (idx->subparti_num > 0 ? idx->subparti_num : 1);
  bt->mem = idx->mem;
  bt->db_id = idx->db_id;
  bt->table_id = idx->table_id;
  bt->index_id = idx->index_id;
  bt->copy_num = idx->copy_num;
  bt->unique = idx->is_unique || idx->is_primary;
  bt->usable = true;
  bt->temp = idx->temp_type != TEMP_NONE;
  if (idx->parti_type != PARTI_NONE && idx->idx_partis != nullptr) {
    bt->owner = idx;
    bt->rec_list = route_list<Record>;
    bt->row_list = route_list<Row>;
    if (idx->is_local && idx->table != nullptr && idx->table->auto_parti_type != 0) {
      bt->hold_lists = hold_ext_lists;
      bt->unhold_lists = unhold_ext_lists;
    }
  }
  return bt;
}

// Readers may be at the list while it is (re)loaded: the new array is
// built aside and swapped in under the list's exclusive lock.
void load_list(Index *idx, int slot) {
  IdxParti &p = idx->idx_partis[slot];
  uint32_t head = p.head_gsto_no;
  IdxParti fresh{head, 0, nullptr};
  struct Guard {
    IdxParti *l;
    ~Guard() {
      if (l) free_btlet_list(l);
    }
  } guard{&fresh};
  if (head != 0) {  // an empty chain: no piece, nothing to read
    load_gstores(head);
    std::vector<uint32_t> chain;
    GStore e;
    for (uint32_t n = head; n != 0; n = e.next_no) {
      if (!get_gstore(n, e) || !e.present()) zm_raise(ERROR, 847);
      chain.push_back(n);
      if (chain.size() > 0xFFFF) raise_gstore_chain_loop();
    }
    size_t cap = (chain.size() + BT_LIST_STEP - 1) / BT_LIST_STEP * BT_LIST_STEP;
    fresh.lets = (void **)mc_alloc0(idx->mem, (uint32_t)(sizeof(void *) * cap));
    const bool iot = idx->table != nullptr && idx->table->table_type == TAB_IOT;
    std::vector<uint16_t> nodes(chain.size());
    std::vector<uint32_t> stores(chain.size());
    std::vector<uint16_t> far_nodes;
    std::vector<uint32_t> far_stores;
    for (size_t i = 0; i < chain.size(); ++i) {
      get_gstore(chain[i], e);
      major_copy(chain[i], e, nodes[i], stores[i]);
      if (nodes[i] == (uint16_t)my_node_id) continue;
      // Iotlets held by another node: their read call is not built.
      if (iot) zm_raise(ERROR, ERR_NO_SUPPORT);
      far_nodes.push_back(nodes[i]);
      far_stores.push_back(stores[i]);
    }
    const bool ft = idx->index_type == IDX_FULLTEXT;
    // Pieces held by other nodes: their descriptors in one batch, by the
    // call of the index's kind.
    std::vector<std::vector<uint8_t>> far;
    if (!far_nodes.empty())
      rbc_get_lets(ft ? RBC_GET_FTLET : idx->index_type == IDX_BITMAP ? RBC_GET_BMPLET : RBC_GET_BTLET,
                   far_nodes.data(), far_stores.data(), (int)far_nodes.size(), idx->key_num, far);
    size_t next_far = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
      uint16_t node = nodes[i];
      uint32_t store_no = stores[i];
      if (node != (uint16_t)my_node_id) {
        const std::vector<uint8_t> &d = far[next_far++];
        auto *copy = (uint8_t *)mc_alloc(idx->mem, (uint32_t)d.size());
        memcpy(copy, d.data(), d.size());
        fresh.lets[fresh.let_num++] = copy;
        continue;
      }
      MemCtx *mc = curr_mem();
      // An index-organised table's pieces are iotlets: their descriptor
      // comes from the iotlet's minimum row.
      uint8_t *d = iot                                ? get_iotlet_info(node, store_no, idx->key_num)
                   : idx->index_type == IDX_BITMAP ? get_bmplet_info(node, store_no, idx->key_num)
                   : ft                            ? get_ftlet_info(node, store_no)
                                                   : get_btlet_info(node, store_no, idx->key_num);
      int len = ft ? ft_desc_len(d) : bt_desc_len(d);
      auto *copy = (uint8_t *)mc_alloc(idx->mem, (uint32_t)len);
      memcpy(copy, d, (size_t)len);
      mc_free(mc, d);
      fresh.lets[fresh.let_num++] = copy;
    }
  }
  {
    WriteLock g(bt_list_lock(&p));
    std::swap(p, fresh);
  }
  if (slot == 0) idx->bt_idx = make_bt_idx(idx);
}

void open_btidx(Index *idx, int slot) {
  // A system index is opened on its own store, without a slot array.
  if (idx->idx_partis == nullptr) {
    if (slot != 0) zm_raise(ERROR, ERR_NO_SUPPORT);
    idx->parti_num = idx->subparti_num = 1;
    idx->idx_partis = (IdxParti *)mc_alloc0(idx->mem, sizeof(IdxParti));
    idx->idx_partis[0].head_gsto_no = idx->gsto_no;
  }
  open_btidx_list(idx, slot);
}

Store *major_local_store(uint32_t gsto_no) {
  uint16_t node = 0;
  uint32_t store_no = 0, split = 0;
  get_major_info(gsto_no, node, store_no, split);
  if (node != (uint16_t)my_node_id) return nullptr;
  return get_store(store_no);
}

// ---------------------------------------------------------------------------
// Row operations.

// A captured table's change without the capture side: refused before
// anything changes, never made uncaptured.
void refuse_unbuilt(Table *tab) {
  if (tab_captured(tab) && modi_row_if_now().insert == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
}

// A large-object column with storage keeps its values in the column's
// object store (tab_lob_cols); a system table's large-object text (a view's
// or program's definition) has none and stays inside its row, whose length
// limit (230) bounds it, where the catalog cursor reads it back.

// Heap tables and file tables of binary rows (file kind 1) store here;
// index-organised tables come with their layer; log, virtual and remote
// tables store nothing (410).
bool is_row_file(const Table *tab) { return tab->table_type == TAB_LOG_FILE && tab->file_kind == 1; }

void check_stored_kind(Table *tab, bool insert) {
  if (tab->table_type == TAB_HEAP || tab->table_type == TAB_IOT) return;
  if (insert && is_row_file(tab)) return;
  zm_raise(ERROR, 410);
}

// A row may go only into a partition that is online: scans pass the
// others by, so a row stored there would not be found (429).
void check_parti_no_online(const Table *tab, int p) {
  if (tab->parti_type == 0 || tab->parti_online == nullptr || p >= tab->parti_num) return;
  if (tab->parti_online[p / 8] & (1u << (p % 8))) return;
  zm_raise(ERROR, ERR_PARTI_OFFLINE, tab->parti_names && tab->parti_names[p] ? tab->parti_names[p] : "");
}

// The piece list a row of a partitioned key index goes into: partition by
// sub-partitions per partition plus sub-partition, else 0; its partition
// online, as for a heap table.
template <class R>
int32_t iot_list_no(const Index *x, const R *row) {
  const int32_t subs = x->subparti_num > 1 ? x->subparti_num : 1;
  int32_t p = 0, s = 0;
  if (x->parti_num > 1 && (p = get_parti_no(x, row)) < 0) zm_raise(ERROR, ERR_PARTI_NOT_FOUND);
  if (subs > 1 && (s = get_subparti_no(x, row)) < 0) zm_raise(ERROR, ERR_SUBPARTI_NOT_FOUND);
  if (x->parti_num > 1 && x->table != nullptr) check_parti_no_online(x->table, p);
  return p * subs + s;
}

void key_columns_only(const Index *x, const int32_t *cols, int32_t n) {
  if (n <= 0) zm_raise(ERROR, ERR_NO_SUPPORT);
  for (int32_t i = 0; i < n; ++i)
    if (cols == nullptr || cols[i] < 0 || cols[i] >= x->key_num) zm_raise(ERROR, ERR_NO_SUPPORT);
}

int32_t iot_list_of_brow(const IotTab *t, const uint8_t *brow) {
  return iot_list_no((const Index *)t->route_ctx, (const BRow *)brow);
}

// What the index-organised layer reads of a table: its rows are ordered by
// the primary key, which must be the leading columns, and a partitioned
// key index gives one piece list per (sub-)partition. Large-object columns
// and the replacing or skipping insert forms are not built for this kind
// and are refused.
struct IotOf {
  std::vector<uint8_t> types;
  IotTab t{};
  IotOf(Table *tab, int flags) {
    Index *x = tab->iot_index;
    if (x == nullptr || x->idx_partis == nullptr || x->key_num <= 0) zm_raise(ERROR, 847);
    if (tab->lob_num > 0 || (flags & (ROWS_REPLACE_DUP | ROWS_SKIP_BAD))) zm_raise(ERROR, ERR_NO_SUPPORT);
    // A row moves only when its key changes: a partition column outside
    // the key would leave a changed row in its old partition.
    if (x->parti_num > 1) key_columns_only(x, x->parti_keys, x->parti_key_num);
    if (x->subparti_num > 1) key_columns_only(x, x->subparti_keys, x->subparti_key_num);
    types.resize((size_t)x->key_num);
    for (int i = 0; i < x->key_num; ++i) {
      const IdxKey *k = x->keys ? &x->keys[i] : nullptr;
      int col = k ? k->field_no : x->key_cols[i];
      if (col != i || (k && (k->expr || k->is_desc))) zm_raise(ERROR, ERR_NO_SUPPORT);
      types[(size_t)i] = (uint8_t)((k ? k->type_id : x->key_types[i]) & 0x7F);
    }
    t.name = tab->name;
    t.k = x->key_num;
    t.types = types.data();
    t.lists = x->idx_partis;
    t.list_num = (x->parti_num > 1 ? x->parti_num : 1) * (x->subparti_num > 1 ? x->subparti_num : 1);
    if (t.list_num > 1) {
      t.list_of_row = iot_list_of_brow;
      t.route_ctx = x;
    }
    t.db_id = x->db_id;
    t.tab_id = x->table_id;
    t.idx_id = x->index_id;
    t.copy_num = x->copy_num;
    t.mem = x->mem;
  }
};

void iot_row_insert(Table *tab, Record *rec, ROWID *rowid, int flags) {
  IotOf iot(tab, flags);
  // The primary key is checked by the insert itself, after the row is in.
  cons_check_insert(tab, rec);
  *rowid = insert_iot_table(&iot.t, iot_list_no(tab->iot_index, rec), rec, flags);
  add_table_rows(tab, 1);
  cons_after_insert(tab, *rowid);
}

// A row of a policy-bound table is deleted only under its own label (375).
void check_delete_label(const Table *tab, const Record *before) {
  if (tab->xls_pid == 0) return;
  const uint64_t u = session_label();
  for (int i = 0; i < tab->field_num; ++i) {
    if (tab->fields[i].xls_pid == 0) continue;
    uint64_t label;
    if (i >= before->col_num || !cell_label(&before->vals[i], &label) || label != u) zm_raise(ERROR, 375);
  }
}

// What the heap-table operations read of an open table.
struct RowsOf {
  std::vector<BtIdx *> idxs;
  TabRows r{};
  int64_t start_rows = 0;
  // heap_gsto: the store of the row's partition (0: the table's own).
  explicit RowsOf(Table *tab, bool need_heap, uint32_t heap_gsto = 0) {
    for (int i = 0; i < tab->idx_num; ++i) {
      Index *x = tab->indexes[i];
      if (x == nullptr || !x->usable) continue;
      // An R-tree index's row upkeep does nothing (rt_idx.h): rows never
      // enter it. A bitmap or full-text index's goes through its view's ops.
      if (x->index_type == IDX_RTREE) continue;
      if ((x->index_type != IDX_BTREE && x->index_type != IDX_BITMAP && x->index_type != IDX_FULLTEXT) ||
          x->bt_idx == nullptr)
        zm_raise(ERROR, ERR_NO_SUPPORT);
      idxs.push_back(x->bt_idx);
    }
    r.name = tab->name;
    r.kind = ROWS_HEAP;
    r.pctfree = (int)tab->pctfree;
    r.idxs = idxs.data();
    r.idx_num = (int)idxs.size();
    // Every heap table counts its rows as they change (tab_statis.h).
    r.count_rows = true;
    r.mem_row_num = start_rows = table_rows(tab);
    if (need_heap) {
      if (heap_gsto == 0 && (tab->parti_num > 1 || tab->subparti_num > 1 || tab->gsto_no == 0))
        zm_raise(ERROR, ERR_NO_SUPPORT);
      // On another node the rows go through the remote heap calls.
      uint16_t node = 0;
      uint32_t store_no = 0, split = 0;
      get_major_info(heap_gsto != 0 ? heap_gsto : tab->gsto_no, node, store_no, split);
      if (node == (uint16_t)my_node_id) {
        r.heap = get_store(store_no);
      } else {
        r.heap_node = node;
        r.heap_sto_no = store_no;
      }
    }
  }
  // The rows these calls stored less those they deleted, added to the
  // table's count: other sessions move it meanwhile, so never written over.
  void count_back(Table *tab) const { add_table_rows(tab, r.mem_row_num - start_rows); }
};

// The slot whose chain starts at `head` (0: the unpartitioned table's).
int slot_of(const Table *tab, uint32_t head) {
  if (head == 0 || tab->gsto_nos == nullptr) return 0;
  int slots = tab->parti_num * (tab->subparti_num > 0 ? tab->subparti_num : 1);
  for (int s = 0; s < slots; ++s)
    if (tab->gsto_nos[s] == head) return s;
  return 0;
}

void check_parti_online(const Table *tab, int slot) {
  check_parti_no_online(tab, slot / (tab->subparti_num > 0 ? tab->subparti_num : 1));
}

// The row into its partition's store (the table's own when unpartitioned).
// An imported row registers no deferred check: imports run no constraint.
void store_heap_row(Table *tab, Record *rec, ROWID *rowid, int flags, bool deferred_checks = true) {
  PartiReadLock route_lock(tab->db_id, tab->obj_id, tab->parti_type != 0 && tab->auto_parti_type != 0);
  uint32_t head = tab->parti_type != 0 ? parti_insert_store(tab, rec) : 0;
  int slot = slot_of(tab, head);
  check_parti_online(tab, slot);
  uint32_t target = insert_ctl_store(tab, slot);
  drop_hash_cache(tab);
  temp_rows_end_with_trans(tab);
  // A full store is passed by: the chain grows behind it. A copy no longer
  // the major (a node death or a repair moved the role meanwhile) sends
  // the row to the major the master's entry names now.
  for (int tries = 0, moves = 0;;) {
    RowsOf rows(tab, true, target);
    int r = try_insert_heap_table(&rows.r, rec, flags, *rowid);
    if (r == 0) {
      rows.count_back(tab);
      if (deferred_checks) cons_after_insert(tab, *rowid);
      return;
    }
    if (r == HEAP_NOT_MAJOR) {
      wait_new_major(target, moves, MAX_MAJOR_MOVES);
      continue;
    }
    if (tries++ == MAX_FULL_TRIES) zm_raise(ERROR, ERR_DISK_SPACE);
    target = insert_ctl_extend(tab, slot, target);
    if (target == 0) zm_raise(ERROR, ERR_DISK_SPACE);
  }
}

void store_insert(Table *tab, Record *rec, ROWID *rowid, int flags) {
  if (!(tab->acl_mask & ACL_INSERT)) zm_raise(ERROR, 371, tab->name ? tab->name : "");
  refuse_unbuilt(tab);
  check_stored_kind(tab, true);
  RowDefs defs(tab);
  check_insert_record(&defs.def, rec);
  if (tab->table_type == TAB_IOT) {
    iot_row_insert(tab, rec, rowid, flags);
    return;
  }
  struct WalkArg {
    Table *t;
    Record *r;
  } wa{tab, rec};
  {
    RowsOf checks(tab, false);
    bool store = insert_cons_walk(
        &checks.r, rec, flags, [](void *a) { cons_check_insert(((WalkArg *)a)->t, ((WalkArg *)a)->r); }, &wa);
    checks.count_back(tab);
    if (!store) {
      *rowid = ROWS_SKIPPED;
      return;
    }
  }
  if (is_row_file(tab)) {
    if (row_has_lob_values(tab, rec)) zm_raise(ERROR, ERR_NO_SUPPORT);
    // Appended to the table's file: no index, no change capture.
    *rowid = ROWID{insert_file_table(tab->file_path, rec), 0};
    return;
  }
  // Before the row is stored: its large-object cells become objects in the
  // stores of the row's partition. Routing again when the row is stored
  // finds the same partition: an interval partition made meanwhile only
  // fills a gap no existing partition covered.
  if (tab->lob_num > 0) {
    PartiReadLock route_lock(tab->db_id, tab->obj_id, tab->parti_type != 0 && tab->auto_parti_type != 0);
    int slot = tab->parti_type != 0 ? slot_of(tab, parti_insert_store(tab, rec)) : 0;
    try_insert_blob(tab, rec, flags, slot);
  }
  store_heap_row(tab, rec, rowid, flags);
}

// A row whose update moves it to another partition: deleted where it is
// now, and stored in its new partition when the statement ends, so the
// statement's own scan of that partition does not meet it a second time.
// The key checks of the update have run; the move is no delete and no
// insert of the row, so it runs no referential actions of its own. Its
// large objects are copied into the new partition's stores at once (the
// old partition may be dropped or truncated later) and the old ones
// deleted with the commit.
struct MovedRow {
  Table *tab;
  Record rec;
};

void store_moved_row(void *data, bool ok) {
  auto *m = (MovedRow *)data;
  if (!ok) return;
  ROWID rid{};
  store_heap_row(m->tab, &m->rec, &rid, 0);
}

// The stored row's current image, every column (the statement's old
// record holds only the columns it read).
struct StoredRow {
  ZMVar img{}, plain{};
  std::vector<ZMVar> vals;
  ~StoredRow() {
    var_release(&img);
    var_release(&plain);
  }
};

void load_stored_row(const ROWID &rowid, int n, StoredRow &out) {
  TabRows tr{};
  tr.kind = ROWS_HEAP;
  load_table_ai_row(&tr, rowid, &out.img);
  if (var_is_null(&out.img)) zm_raise(ERROR, ERR_TUP_DATA);
  const uint8_t *s = (const uint8_t *)var_ptr(&out.img) + ROW_HEAD_LEN;
  if (s[0] & SR_COMPRESSED) {
    row_decompress((Row *)var_ptr(&out.img), &out.plain);
    s = (const uint8_t *)var_ptr(&out.plain);
  }
  out.vals.assign((size_t)n, ZMVar{});
  int have = srow_col_num(s);
  for (int i = 0; i < n && i < have; ++i) {
    const uint8_t *d;
    int len;
    if (srow_field(s, i, &d, &len)) var_point_bytes(&out.vals[(size_t)i], d, (uint32_t)len);
  }
}

// The moved row's cells: a cell the statement set (or marked changed),
// else the stored one. Large-object cells are own copies (they become the
// row's new objects); the others are borrowed.
struct MovedCells {
  std::vector<ZMVar> vals;
  ~MovedCells() {
    for (ZMVar &v : vals) var_release(&v);
  }
};

void move_row(Table *tab, ROWID *rowid, Record *rec, int flags) {
  StoredRow old;
  load_stored_row(*rowid, tab->field_num, old);
  Record before{(uint16_t)tab->field_num, old.vals.data()};
  MovedCells cells;
  cells.vals.assign((size_t)before.col_num, ZMVar{});
  for (int i = 0; i < before.col_num; ++i) {
    const ZMVar &c = i < rec->col_num && (!var_is_null(&rec->vals[i]) || (rec->vals[i].cap & CF_CHANGED))
                         ? rec->vals[i]
                         : before.vals[i];
    if (var_is_null(&c)) continue;
    if (tab->fields[i].is_lob) {
      var_copy(&cells.vals[(size_t)i], &c);
    } else {
      ZMVar &v = cells.vals[(size_t)i];
      v = *var_deref(const_cast<ZMVar *>(&c));
      v.cap = 0;
      v.buf = nullptr;
    }
  }
  Record after{before.col_num, cells.vals.data()};
  {
    // Its new partition must exist now, not only at the statement's end.
    PartiReadLock route_lock(tab->db_id, tab->obj_id, tab->auto_parti_type != 0);
    int slot = slot_of(tab, parti_insert_store(tab, &after));
    check_parti_online(tab, slot);
    if (tab->lob_num > 0) try_insert_blob(tab, &after, flags, slot);
  }
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  MovedRow *m;
  {
    MutexLock g(trans_op_mutex(t));
    m = (MovedRow *)mc_alloc0(&t->mem, sizeof(MovedRow));
    m->rec.col_num = after.col_num;
    m->rec.vals = (ZMVar *)mc_alloc0(&t->mem, (uint32_t)(sizeof(ZMVar) * (size_t)(after.col_num ? after.col_num : 1)));
    for (int i = 0; i < after.col_num; ++i) {
      const ZMVar &c = after.vals[i];
      if (!var_is_null(&c)) mcSetData(&t->mem, &m->rec.vals[i], var_ptr(&c), var_len(&c));
    }
  }
  m->tab = tab;
  RowsOf rows(tab, false);
  drop_hash_cache(tab);
  if (tab->lob_num > 0) try_delete_blob_row(tab, rowid->pos);
  delete_heap_table_row(&rows.r, *rowid, &before, flags);
  rows.count_back(tab);
  on_cmd_ok(store_moved_row, m);
}

void store_update(Table *tab, ROWID *rowid, Record *before, Record *rec, bool check, int flags) {
  if (!(tab->acl_mask & ACL_UPDATE)) zm_raise(ERROR, 374, tab->name ? tab->name : "");
  refuse_unbuilt(tab);
  check_stored_kind(tab, false);
  check_update_not_null(tab, rec);
  if (tab->xls_pid != 0) {
    RowDefs defs(tab);
    check_update_label(&defs.def, rec, before, g_update_policy.load(std::memory_order_relaxed));
  }
  cons_check_update(tab, before, rec, check);
  if (tab->table_type == TAB_IOT) {
    // A changed key column makes a new row with a new ROWID.
    IotOf iot(tab, flags);
    *rowid = update_iot_table_row(&iot.t, 0, *rowid, rec, flags);
    cons_after_update(tab, before, rec, *rowid);
    return;
  }
  bool moves;
  {
    PartiReadLock route_lock(tab->db_id, tab->obj_id, tab->auto_parti_type != 0);
    moves = parti_row_moves(tab, before, rec);
    // New objects of a row that stays go to its own partition's stores.
    if (!moves && tab->lob_num > 0) try_update_blob(tab, before, rec, flags, parti_row_slot(tab, before));
  }
  if (moves) {
    move_row(tab, rowid, rec, flags);
    return;
  }
  RowsOf rows(tab, false);
  drop_hash_cache(tab);
  update_heap_table_row(&rows.r, *rowid, before, rec, flags);
  cons_after_update(tab, before, rec, *rowid);
}

void store_delete(Table *tab, ROWID *rowid, Record *before, int flags) {
  if (!(tab->acl_mask & ACL_DELETE)) zm_raise(ERROR, 376, tab->name ? tab->name : "");
  refuse_unbuilt(tab);
  check_stored_kind(tab, false);
  check_delete_label(tab, before);
  if (tab->table_type == TAB_IOT) {
    IotOf iot(tab, flags);
    delete_iot_table_row(&iot.t, *rowid, flags);
    add_table_rows(tab, -1);
    cons_after_delete(tab, before);
    return;
  }
  RowsOf rows(tab, false);
  drop_hash_cache(tab);
  if (tab->lob_num > 0) try_delete_blob_row(tab, rowid->pos);
  delete_heap_table_row(&rows.r, *rowid, before, flags);
  rows.count_back(tab);
  cons_after_delete(tab, before);
}

// The row trigger points: BEFORE ahead of the checks and constraints, so
// that what a trigger assigns to the new row is what they see; AFTER once
// the row is stored. The rights are checked first: a trigger does not run
// for a change the user may not make.
void row_insert(Table *tab, Record *rec, ROWID *rowid, int flags) {
  if (!(tab->acl_mask & ACL_INSERT)) zm_raise(ERROR, 371, tab->name ? tab->name : "");
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_ROW, 1, TRIG_PHASE_BEFORE, rec, nullptr);
  store_insert(tab, rec, rowid, flags);
  if (rowid->pos == ROWS_SKIPPED.pos) return;
  if (tab_captured(tab)) modi_row_if_now().insert(tab, rowid, rec);
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_ROW, 1, TRIG_PHASE_AFTER, rec, nullptr);
}

void row_update(Table *tab, ROWID *rowid, Record *before, Record *rec, bool check, int flags) {
  if (!(tab->acl_mask & ACL_UPDATE)) zm_raise(ERROR, 374, tab->name ? tab->name : "");
  if (check) fire_triggers(tab, tab->triggers, TRIG_LEVEL_ROW, 2, TRIG_PHASE_BEFORE, rec, before, true);
  const ROWID was = *rowid;
  store_update(tab, rowid, before, rec, check, flags);
  if (tab_captured(tab)) modi_row_if_now().update(tab, &was, before, rec);
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_ROW, 2, TRIG_PHASE_AFTER, rec, before, check);
}

void row_delete(Table *tab, ROWID *rowid, Record *before, int flags) {
  if (!(tab->acl_mask & ACL_DELETE)) zm_raise(ERROR, 376, tab->name ? tab->name : "");
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_ROW, 4, TRIG_PHASE_BEFORE, nullptr, before);
  store_delete(tab, rowid, before, flags);
  if (tab_captured(tab)) modi_row_if_now().remove(tab, rowid, before);
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_ROW, 4, TRIG_PHASE_AFTER, nullptr, before);
}

}  // namespace

void open_btidx_list(Index *idx, int slot) {
  const char *kind = idx->index_type == IDX_BITMAP ? "bmpidx" : idx->index_type == IDX_FULLTEXT ? "ftidx" : "btidx";
  try {
    // A node lost while a list loads: loaded again, a bounded number of
    // times, so the index is not left unusable by a death the recovery
    // settles at once.
    retry_lost_node(LIST_OPEN_TRIES, LIST_OPEN_PAUSE_MS, [&] { load_list(idx, slot); }, [&](int no) {
      reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d) goto retry", kind,
                    idx->index_id, slot, no);
    });
  } catch (ZMEx &ex) {
    {
      WriteLock g(bt_list_lock(&idx->idx_partis[slot]));
      free_btlet_list(&idx->idx_partis[slot]);
    }
    reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d)", kind, idx->index_id,
                  slot, ex.no);
    throw;
  }
}

void import_iot_table(Table *tab, BRow *row, int flags) {
  IotOf iot(tab, flags);
  // Logged, with its undo, in the importing transaction: the importer's
  // rows are seen at its commit and taken back by its rollback, and a
  // crash leaves a whole tree (a row left by a failed import would still
  // hold its key).
  (void)insert_iot_brow(&iot.t, iot_list_no(tab->iot_index, row), (uint8_t *)row, flags);
  add_table_rows(tab, 1);
}

void import_heap_table(Table *tab, Row *row, int flags) {
  if (tab->table_type == TAB_IOT || is_row_file(tab)) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The image's cells, borrowed, are what routing and the index keys read.
  ZMVar plain{};
  const uint8_t *s = row_srow(row);
  if (s[0] & SR_COMPRESSED) {
    row_decompress(row, &plain);
    s = (const uint8_t *)var_ptr(&plain);
  }
  std::vector<ZMVar> vals((size_t)tab->field_num, ZMVar{});
  const int have = srow_col_num(s);
  for (int i = 0; i < tab->field_num && i < have; ++i) {
    const uint8_t *d;
    int len;
    if (srow_field(s, i, &d, &len)) var_point_bytes(&vals[(size_t)i], d, (uint32_t)len);
  }
  Record rec{(uint16_t)tab->field_num, vals.data()};
  ROWID rowid{};
  try {
    // Logged, with its undo, as an insert is: the rows and their index
    // entries are seen at the importer's commit and taken back together.
    store_heap_row(tab, &rec, &rowid, flags, false);
  } catch (...) {
    var_release(&plain);
    throw;
  }
  var_release(&plain);
}

void install_tab_row_ops() {
  install_lob_values();
  set_major_store_fn(major_local_store);
  BtPieceIf pif{};
  pif.major = btidx_piece_major;
  pif.split = split_btidx_piece;
  set_bt_piece_if(pif);
  set_bmp_piece_if(BmpPieceIf{split_bmpidx_piece});
  set_ft_piece_if(FtPieceIf{split_ftidx_piece});
  set_iot_split_fn(split_iot_piece);
  // The roll-back of changes made before a split finds the rows and
  // index entries by it.
  set_iot_chain_if(IotChainIf{piece_chain_next, piece_chain_major});
  set_bt_chain_if(BtChainIf{piece_chain_next, piece_chain_major});
  set_btidx_open_fn(open_btidx);
  TabRowOpIf r{};
  r.insert_row = row_insert;
  r.update_row = row_update;
  r.delete_row = row_delete;
  set_tab_row_op_if(r);
  // The index check reads each piece's store from the descriptors the
  // piece-list loader keeps, and asks the node of a piece's major copy.
  TabDdlIf d = tab_ddl_if();
  d.btlet_gsto_no = [](const void *let) { return bt_desc_gsto((const uint8_t *)let); };
  d.rfc_check_btlet = rfc_check_btlet;
  d.rfc_btlet_get_min_val = rfc_btlet_get_min_val;
  d.rfc_btlet_get_max_val = rfc_btlet_get_max_val;
  set_tab_ddl_if(d);
}
