/*
 * Builds the in-memory Index records of an open table, from catalog rows or from a temporary
 * index's definition, and reopens or closes them later. A record is created in its own memory
 * context under the table's, gets its keys and partition layout, then has the piece list of each
 * slot opened by `open_index_parti`, and is appended to the table. Slots lie in `idx_partis` as
 * partition times subpartition count plus subpartition, and each keeps its `head_gsto_no`, from
 * which its list can be read again. Piece lists that fail to open mostly leave an index listed
 * with `usable` 0 instead of raising.
 */
#include "catalog/table/idx_open.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/core/id_mgr.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/bt_split_call.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/rt_idx.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/remote/rpc_preload.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "storage/txn/glock_if.h"
#include "catalog/cursor/cscan_key.h"

namespace {

// An index-organised table holds its own index in `iot_index`; `indexes` and `idx_num` stay
// untouched for it.
void append_index(Table *tab, Index *idx) {
  if (tab->table_type == TAB_IOT) {
    tab->iot_index = idx;
    return;
  }
  auto **list = (Index **)mc_alloc(tab->mem, (uint32_t)(sizeof(Index *) * (size_t)(tab->idx_num + 1)));
  if (tab->idx_num > 0) memcpy(list, tab->indexes, sizeof(Index *) * (size_t)tab->idx_num);
  list[tab->idx_num] = idx;
  // The old array stays in the table's memory: a reader of the open
  // table may still walk it.
  tab->indexes = list;
  // The count grows last, once the longer array is in place.
  ++tab->idx_num;
}

// Marks the listed columns as indexed. A null list marks nothing, and numbers outside the table's
// fields are skipped, so callers can pass partition keys without checking them.
void mark_cols(Table *tab, int n, const int32_t *cols) {
  for (int i = 0; i < n && cols != nullptr; ++i)
    if (cols[i] >= 0 && cols[i] < tab->field_num) tab->fields[cols[i]].indexed = 1;
}

// Key columns, and the columns function keys read: a change must carry
// their old values to find the old entry.
void mark_key_cols(Table *tab, const Index *idx) {
  for (int i = 0; i < idx->key_num; ++i) {
    const IdxKey &k = idx->keys[i];
    if (k.expr == nullptr) {
      mark_cols(tab, 1, &k.field_no);
      continue;
    }
    // At most 8 referenced columns are read, whatever `ref_num` says.
    for (int j = 0; j < k.ref_num && j < 8; ++j) {
      int32_t c = k.ref_fields[j];
      mark_cols(tab, 1, &c);
    }
  }
}

// Frees the piece list but leaves `head_gsto_no` alone, because `reopen` reads the head from the
// slot right after this call.
void free_slot(IdxParti &p) {
  if (p.lets != nullptr) {
    for (int i = 0; i < p.let_num; ++i)
      if (p.lets[i] != nullptr) mc_free(mc_owner(p.lets[i]), p.lets[i]);
    mc_free(mc_owner(p.lets), p.lets);
  }
  p.lets = nullptr;
  p.let_num = 0;
}

// Setting both counts to 1 makes the slot product 1, which the loops in `reopen` and
// `close_table_index` rely on. It must run before `open_index_parti`, which writes into
// `idx_partis`.
void one_slot(Index *idx) {
  idx->parti_num = idx->subparti_num = 1;
  idx->idx_partis = (IdxParti *)mc_alloc0(idx->mem, sizeof(IdxParti));
}

// An index record of the table, with its own memory under the table's.
Index *new_index(Table *tab) {
  // The record itself lives in the table's memory and only its contents go into `idx->mem`, so
  // `close_table_index` has to free the two separately.
  auto *idx = (Index *)mc_alloc0(tab->mem, sizeof(Index));
  idx->table = tab;
  idx->db_id = tab->db_id;
  idx->table_id = tab->obj_id;
  idx->temp_type = tab->temp_type;
  idx->mem = (MemCtx *)create_link_mem(tab->mem, true);
  return idx;
}

// A temporary table's index: a temporary id and one slot on a new
// temporary store, kept in gsto_no so that closing the table drops it.
bool open_temp_slot(Table *tab, Index *idx) {
  // The database id fills the high 32 bits and the table id the low ones: database 2, table 5
  // gives 0x0000000200000005. The inner uint32_t casts stop a negative id from spreading sign bits
  // into the other half.
  uint64_t key = (uint64_t)(uint32_t)tab->db_id << 32 | (uint32_t)tab->obj_id;
  uint32_t head = create_gstore(key, 1, 1, tab->encry_id, 0);
  idx->gsto_no = head;
  // Replaces any id already set, so an index read from a SYS_INDEXES row of a temporary table does
  // not keep the row's INDEX_ID.
  idx->index_id = (int32_t)alloc_temp_oid(tab->db_id);
  one_slot(idx);
  return open_index_parti(idx, 0, head);
}

// The Index of the cursor's SYS_INDEXES row.
Index *index_from_row(Table *tab, CScan *cs, bool usable, bool report) {
  const TabOpenIf &d = tab_open_if();
  Index *idx = new_index(tab);
  idx->usable = usable;
  idx->index_id = get_field_i4(cs, "INDEX_ID");
  char *name = get_field_str(cs, "INDEX_NAME");
  idx->index_name = mc_strdup(idx->mem, name ? name : "");
  idx->index_type = get_field_i4(cs, "INDEX_TYPE");
  idx->is_unique = get_field_bool(cs, "IS_UNIQUE");
  idx->is_primary = get_field_bool(cs, "IS_PRIMARY");
  idx->is_local = get_field_bool(cs, "IS_LOCAL");
  idx->parti_type = get_field_i4(cs, "PARTI_TYPE");
  idx->parti_num = get_field_i4(cs, "PARTI_NUM");
  idx->subparti_type = get_field_i4(cs, "SUBPARTI_TYPE");
  idx->subparti_num = get_field_i4(cs, "SUBPARTI_NUM");
  idx->copy_num = get_field_i4(cs, "COPY_NUM");
  idx->key_num = get_field_i4(cs, "FIELD_NUM");
  idx->slow_modify = get_field_bool(cs, "SLOW_MODIFY");
  char *keys = get_field_str(cs, "KEYS");
  parse_index_keys(tab, idx, keys ? keys : "");
  if (idx->index_type == IDX_FULLTEXT) {
    idx->filter = nullptr;  // no filter or lexer is defined for any name
    idx->lexer = nullptr;
    char *voc = get_field_str(cs, "VOCABLE");
    idx->word_len = get_field_i4(cs, "WORD_LEN");
    idx->enable_trans = get_field_bool(cs, "ENABLE_TRANS");
    // An error from the loader leaves this function and ends the open, unlike a piece list that
    // cannot be read, which only clears `usable`.
    if (voc != nullptr && *voc != 0) idx->vocable = idx_load_vocable(voc);
  }
  bool ok = true;
  // The temporary case is tested first, so partition counts from the row do not matter here:
  // `one_slot` sets them back to 1.
  if (tab->temp_type != TEMP_NONE) {
    ok = open_temp_slot(tab, idx);
  } else if (idx->parti_type != 0 && idx->is_local) {
    // A local index is partitioned as its table is and borrows the table's arrays by pointer. They
    // are not in `idx->mem`, so closing the index leaves them intact, and `load_index_partis` must
    // not allocate or fill them for a local index.
    idx->parti_type = tab->parti_type;
    idx->parti_key_num = tab->parti_key_num;
    idx->parti_num = tab->parti_num;
    idx->parti_names = tab->parti_names;
    idx->parti_keys = tab->parti_keys;
    idx->parti_vals = tab->parti_vals;
    idx->subparti_type = tab->subparti_type;
    idx->subparti_key_num = tab->subparti_key_num;
    idx->subparti_num = tab->subparti_num;
    idx->subparti_names = tab->subparti_names;
    idx->subparti_keys = tab->subparti_keys;
    idx->subparti_vals = tab->subparti_vals;
    d.pre_set_clip_flag(idx);
    ok = load_index_partis(idx);
  } else if (idx->parti_type != 0) {
    // The key columns must be known before `load_index_partis`, which passes them along when it
    // turns each PARTI_VAL text into values.
    parse_parti_keys(idx, get_field_str(cs, "PARTI_KEY"));
    if (tab->subparti_num != 0) parse_subparti_keys(idx, get_field_str(cs, "SUBPARTI_KEY"));
    if (idx->subparti_num < 1) idx->subparti_num = 1;
    ok = load_index_partis(idx);
  } else {
    one_slot(idx);
    uint32_t head = (uint32_t)get_field_i4(cs, "GSTO_NO");
    idx->gsto_no = head;
    ok = open_index_parti(idx, 0, head);
  }
  // The failed index is still returned, and callers append it with `usable` 0. Only
  // `open_table_indexes` asks for the report; `open_table_index` passes false.
  if (!ok) {
    idx->usable = 0;
    if (report) report_index_invalid(tab->db_id, idx->index_id);
  }
  // Columns are marked even when the index could not be opened.
  mark_key_cols(tab, idx);
  mark_cols(tab, idx->parti_key_num, idx->parti_keys);
  mark_cols(tab, idx->subparti_key_num, idx->subparti_keys);
  return idx;
}

}  // namespace

// Opens one slot's piece list under a shared lock on the chain and an intent lock on the index's
// table, released in reverse order. Errors while reading the list are caught and become a false
// result, with a copy in `why` when the caller wants the cause; an error in taking the locks is
// raised.
bool open_index_parti(Index *idx, int slot, uint32_t head, ZMEx *why) {
  glock(idx_chain_lock_id(head), LOCK_S, -1);
  glock(idx_table_lock_id(idx->db_id, idx->table_id), LOCK_IX, -1);
  bool ok = true;
  try {
    // Stored before the read, so a slot that fails to open still knows its head and can be tried
    // again.
    idx->idx_partis[slot].head_gsto_no = head;
    // A bitmap or full-text index's list loads as a B-tree index's does,
    // its pieces described by get_bmplet_info / get_ftlet_info.
    if (idx->index_type == IDX_RTREE) {
      open_rtidx_parti(idx, slot);
    } else {
      // This raise is caught just below, so an unsupported index type also ends as a false result.
      if (idx->index_type != IDX_BTREE && idx->index_type != IDX_BITMAP && idx->index_type != IDX_FULLTEXT)
        zm_raise(3, 245);
      open_btidx_parti(idx, slot);
    }
  } catch (ZMEx &e) {
    if (why != nullptr) *why = e;
    clear_error();
    ok = false;
  }
  // Under the chain's lock no split of it is between its notice and its
  // save: those queued while the table opens are in the list just read.
  if (idx->table != nullptr) remove_cached_idxlets(idx->table, head);
  gunlock(idx_table_lock_id(idx->db_id, idx->table_id), LOCK_IX);
  gunlock(idx_chain_lock_id(head), LOCK_S);
  return ok;
}

// Reads again the slots of one partition, or of all when `parti` is negative, and raises the first
// failure with its own level and number. `parti` must be below `parti_num`, and `usable` is left
// to the caller.
void reopen_index_partis(Index *idx, int parti) {
  if (idx->idx_partis == nullptr) return;
  const int sub = idx->subparti_num > 0 ? idx->subparti_num : 1;
  const int parts = idx->parti_num > 0 ? idx->parti_num : 1;
  // With 4 subpartitions, partition 2 covers slots 8 to 11: `from` is 8 and `to`, which is
  // exclusive, is 12.
  const int from = parti < 0 ? 0 : parti * sub, to = parti < 0 ? parts * sub : (parti + 1) * sub;
  for (int s = from; s < to; ++s) {
    const uint32_t head = idx->idx_partis[s].head_gsto_no;
    ZMEx why{ERROR, ERR_NO_SUPPORT};
    // Head 0 means no store was recorded for the slot, so it is passed over.
    if (head != 0 && !open_index_parti(idx, s, head, &why)) zm_raise2(why.level, why.no);
  }
}

namespace {

// With `index_preload_cnt` above 0 and below the index's piece count, the
// nodes that hold the pieces read their first blocks in the background.
void preload_index_pieces(Index *idx, int slots) {
  if (index_preload_cnt.load(std::memory_order_relaxed) <= 0 || !idx->idx_partis) return;
  std::vector<std::pair<uint16_t, uint32_t>> stores;
  for (int s = 0; s < slots; ++s) {
    const IdxParti &p = idx->idx_partis[s];
    for (int i = 0; i < p.let_num; ++i) {
      uint32_t g;
      memcpy(&g, p.lets[i], 4);   // every kind's descriptor starts with its global store number
      uint16_t node = 0;
      uint32_t store_no = 0, split = 0;
      try {
        // A piece whose store cannot be resolved is left out; preloading is optional and must not
        // fail the open.
        get_major_info(g, node, store_no, split);
      } catch (ZMEx &) {
        clear_error();
        continue;
      }
      if (node != 0 && store_no != 0) stores.emplace_back(node, store_no);
    }
  }
  // Only resolved pieces count. With a setting of 10, ten pieces start nothing, while eleven are
  // all preloaded.
  if ((int64_t)stores.size() <= (int64_t)index_preload_cnt.load(std::memory_order_relaxed)) return;
  preload_stores(std::move(stores));
}

}  // namespace

// Fills every slot from the partition rows and returns false if any failed. The partition counts
// must be set beforehand, and the key columns too unless the index is local.
bool load_index_partis(Index *idx) {
  Table *tab = idx->table;
  const TabOpenIf &d = tab_open_if();
  int sub = idx->subparti_num < 1 ? 1 : idx->subparti_num;
  int slots = idx->parti_num * sub;
  // Zeroed memory means a slot without a catalog row keeps head 0 and an empty list.
  idx->idx_partis = (IdxParti *)mc_alloc0(idx->mem, (uint32_t)(sizeof(IdxParti) * (size_t)(slots > 0 ? slots : 1)));
  if (!idx->is_local) {
    idx->parti_names = (char **)mc_alloc0(idx->mem, (uint32_t)(sizeof(char *) * (size_t)idx->parti_num));
    // Partition type 3 keeps no values: no array is allocated here, and the row loop below skips
    // PARTI_VAL under the same test.
    if (idx->parti_type != 3)
      idx->parti_vals = (void **)mc_alloc0(idx->mem, (uint32_t)(sizeof(void *) * (size_t)idx->parti_num));
    if (sub > 1) {
      idx->subparti_names = (char **)mc_alloc0(idx->mem, (uint32_t)(sizeof(char *) * (size_t)sub));
      if (idx->subparti_type != 3)
        idx->subparti_vals = (void **)mc_alloc0(idx->mem, (uint32_t)(sizeof(void *) * (size_t)sub));
    }
  }
  // Each entry packs the slot number above the head store number. With 4 subpartitions, partition
  // 2, subpartition 1 is slot 9, stored as 9 << 32 | head. Entries are gathered first so that the
  // cursor is gone before any slot is opened and its locks are taken.
  std::vector<uint64_t> heads;
  ZMVar ik = int_key(idx->index_id);
  {
    std::unique_ptr<CScan> cs(new CScan(idx->db_id, sys_tables[SYSTAB_IDX_PARTIS], "INDEX_ID", &ik, false));
    if (cs->begin()) {
      while (cs->next()) {
        int p = get_field_i4(cs.get(), "PARTI_NO");
        if (p < 0 || p >= idx->parti_num) continue;
        if (!idx->is_local) {
          char *n = get_field_str(cs.get(), "PARTI_NAME");
          idx->parti_names[p] = n ? mc_strdup(idx->mem, n) : nullptr;
          if (idx->parti_type != 3)
            idx->parti_vals[p] = d.set_parti_key_vals(tab, idx->mem, idx->parti_keys, idx->parti_key_num,
                                                      get_field_str(cs.get(), "PARTI_VAL"));
        }
        if (sub > 1) {
          const auto *b = (const uint8_t *)get_field_bin(cs.get(), "GSTO_NOS");
          // GSTO_NOS holds one 4-byte store number per subpartition. A value shorter than `sub`
          // entries leaves the remaining slots at head 0.
          int n = get_field_len(cs.get(), "GSTO_NOS") / 4;
          for (int i = 0; i < sub && i < n; ++i) {
            uint32_t g;
            memcpy(&g, b + 4 * i, 4);
            heads.push_back((uint64_t)(uint32_t)(i + sub * p) << 32 | g);
          }
        } else {
          heads.push_back((uint64_t)(uint32_t)p << 32 | (uint32_t)get_field_i4(cs.get(), "GSTO_NOS"));
        }
      }
    }
  }
  // Loads the stores ahead of the opens. A failure is dropped here, since each open below reaches
  // its own verdict on its slot.
  try {
    for (uint64_t h : heads) load_gstores((uint32_t)h);
  } catch (ZMEx &) {
    clear_error();
  }
  bool ok = true;
  // The loop goes on after a failure, so the other slots are still filled.
  for (uint64_t h : heads)
    if (!open_index_parti(idx, (int)(h >> 32), (uint32_t)h)) ok = false;
  if (ok) preload_index_pieces(idx, slots > 0 ? slots : 1);
  // Subpartition names and values are kept once per index, indexed by subpartition number alone,
  // and not once per slot.
  if (!idx->is_local && sub > 1) {
    std::unique_ptr<CScan> cs(new CScan(idx->db_id, sys_tables[SYSTAB_IDX_SUBPARTIS], "INDEX_ID", &ik, false));
    if (cs->begin()) {
      while (cs->next()) {
        int s = get_field_i4(cs.get(), "SUBPARTI_NO");
        if (s < 0 || s >= sub) continue;
        char *n = get_field_str(cs.get(), "SUBPARTI_NAME");
        idx->subparti_names[s] = n ? mc_strdup(idx->mem, n) : nullptr;
        if (idx->subparti_type != 3)
          idx->subparti_vals[s] = d.set_parti_key_vals(tab, idx->mem, idx->subparti_keys, idx->subparti_key_num,
                                                       get_field_str(cs.get(), "SUBPARTI_VAL"));
      }
    }
  }
  return ok;
}

int open_table_indexes(Table *tab, int32_t table_id) {
  ZMVar tk = int_key(table_id);
  std::unique_ptr<CScan> cs(new CScan(tab->db_id, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &tk, false));
  int usable = 0, unusable = 0;
  if (cs->begin()) {
    while (cs->next()) {
      Index *idx = index_from_row(tab, cs.get(), get_field_bool(cs.get(), "VALID") != 0, true);
      append_index(tab, idx);
      (idx->usable ? usable : unusable)++;
    }
  }
  // The low 16 bits carry the usable count and the part above them the unusable one: 3 usable and
  // 2 unusable give 131075.
  return unusable * 65536 + usable;
}

Index *open_temp_index(Table *tab, const char *name, const IdxDefStmt &def, bool unique, bool primary) {
  Index *idx = new_index(tab);
  idx->index_name = mc_strdup(idx->mem, name ? name : "");
  idx->is_unique = unique || primary;
  idx->is_primary = primary;
  idx->copy_num = 1;
  // Errors in the definition are raised here, before the append, so the table never lists a
  // half-formed index.
  form_index(tab, idx, def);
  idx->usable = open_temp_slot(tab, idx);
  append_index(tab, idx);
  mark_key_cols(tab, idx);
  return idx;
}

// Adds one index to an already open table. The caller checks first that it is not loaded, as this
// would append a second record. A missing or invalid row adds nothing and raises nothing, so the
// caller must look the index up again afterwards.
void open_table_index(Table *tab, int32_t index_id) {
  ZMVar tk = int_key(tab->obj_id), ik = int_key(index_id);
  std::unique_ptr<CScan> cs(new CScan(tab->db_id, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &tk, false));
  cs->add_key("INDEX_ID", &ik);
  if (!cs->begin() || !cs->next()) return;
  if (!get_field_bool(cs.get(), "VALID")) {
    reg_sys_trace("OpenIdxErr", "open_table_index(%s,%d)", tab->name ? tab->name : "", index_id);
    return;
  }
  append_index(tab, index_from_row(tab, cs.get(), true, false));
}

namespace {

// Drops and rereads every slot's list from the head kept in the slot. Errors show only as a false
// result.
bool reopen(Index *idx) {
  bool ok = true;
  int slots = idx->parti_num * (idx->subparti_num < 1 ? 1 : idx->subparti_num);
  for (int s = 0; s < slots; ++s) {
    free_slot(idx->idx_partis[s]);
    if (!open_index_parti(idx, s, idx->idx_partis[s].head_gsto_no)) ok = false;
  }
  return ok;
}

}  // namespace

void reopen_table_indexes(Table *tab) {
  for (int i = 0; i < tab->idx_num; ++i)
    if (tab->indexes[i] != nullptr) tab->indexes[i]->usable = reopen(tab->indexes[i]);
}

void reopen_table_index(Table *tab, int32_t index_id, bool unusable) {
  for (int i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (x == nullptr || x->index_id != index_id) continue;
    bool ok = reopen(x);
    // `unusable` wins over a successful reopen; the lists are refreshed either way.
    x->usable = unusable ? 0 : ok;
    return;
  }
}

void close_table_index(Table *tab, int32_t index_id) {
  int at = -1;
  for (int i = 0; i < tab->idx_num && at < 0; ++i)
    if (tab->indexes[i] != nullptr && tab->indexes[i]->index_id == index_id) at = i;
  if (at < 0) return;
  Index *idx = tab->indexes[at];
  // Closes the gap in place: with 5 indexes and `at` 1, three pointers move down; for the last
  // index none do.
  memmove(&tab->indexes[at], &tab->indexes[at + 1], sizeof(Index *) * (size_t)(tab->idx_num - at - 1));
  --tab->idx_num;
  int slots = idx->parti_num * (idx->subparti_num < 1 ? 1 : idx->subparti_num);
  for (int s = 0; s < slots && idx->idx_partis != nullptr; ++s) {
    // Slots are emptied before the index's memory is cleared, because the slot array and the heads
    // are read from it.
    if (idx->idx_partis[s].head_gsto_no != 0) cache_clear_gstores(idx->idx_partis[s].head_gsto_no);
    free_slot(idx->idx_partis[s]);
  }
  // The context pointer is copied out first, and the record that held it is freed last.
  MemCtx *m = idx->mem;
  m->clear(m);
  mc_free(mc_owner(m), m);
  mc_free(mc_owner(idx), idx);
}
