/*
 * Empties a table by cutting store chains back to their heads and then resetting what memory
 * derived from the rows. truncate_table sets the order: index slots, data stores, large-object
 * stores, then insert controls, hash cache and row counts. Index chains go through truncate_slot,
 * whose result climbs through truncate_index_parti to truncate_index as one combined answer.
 */
#include "catalog/table/tab_trunc.h"

#include <unistd.h>

#include "base/err.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/tab_hash_cache.h"
#include "catalog/table/tab_insert_ctl.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"

namespace {

constexpr int NOTICE_TRUNCATE = 35;
constexpr unsigned INDEX_WAIT_S = 3;

bool truncate_slot(Index *idx, int slot) {
  uint32_t head = idx->idx_partis[slot].head_gsto_no;
  // Store number 0 means the slot has no chain, which counts as success.
  if (head == 0) return true;
  truncate_gstores(head);
  // The opener drops the slot's old pieces and takes the slot's two locks
  // around the reopening. A slot that cannot be opened again leaves the
  // index unusable; the truncation itself has been done.
  if (open_index_parti(idx, slot, head)) return true;
  idx->usable = 0;
  return false;
}

int sub_count(const Index *idx) { return idx->subparti_num > 0 ? idx->subparti_num : 1; }

}  // namespace

bool truncate_index(Index *idx) {
  if (idx->idx_partis == nullptr) return true;
  int parts = idx->parti_num > 0 ? idx->parti_num : 1;
  bool opened = true;
  // The call stands left of &&, so later partitions are still truncated after one failed to open.
  for (int p = 0; p < parts; ++p) opened = truncate_index_parti(idx, p) && opened;
  return opened;
}

bool truncate_index_parti(Index *idx, int parti_no) {
  if (idx->idx_partis == nullptr) return true;
  int sub = sub_count(idx);
  bool opened = true;
  // Slots run partition by partition: with 4 sub-partitions, partition 2 owns slots 8 to 11.
  for (int s = 0; s < sub; ++s) opened = truncate_slot(idx, parti_no * sub + s) && opened;
  return opened;
}

void truncate_table(Table *tab, bool) {
  bool ordinary = tab->temp_type == TEMP_NONE;
  for (int i = 0; i < tab->idx_num; ++i) {
    if (tab->indexes[i] == nullptr) continue;
    if (ordinary) sleep(INDEX_WAIT_S);
    truncate_index(tab->indexes[i]);
  }
  if (tab->iot_index != nullptr) truncate_index(tab->iot_index);
  int slots = (tab->parti_num > 0 ? tab->parti_num : 1) * (tab->subparti_num > 0 ? tab->subparti_num : 1);
  for (int s = 0; s < slots; ++s) {
    // Without a per-slot array only slot 0 can have a store; the others read 0 and are skipped.
    uint32_t head = tab->gsto_nos != nullptr ? tab->gsto_nos[s] : (s == 0 ? tab->gsto_no : 0);
    if (head != 0) truncate_gstores(head);
  }
  for (int i = 0; i < tab->lob_num; ++i) {
    const LobInfo &l = tab->lob_infos[i];
    if (tab->temp_type != TEMP_NONE) {
      // One shared store serves every large-object column.
      if (i == 0 && l.lob_gsto != 0) truncate_gstores(l.lob_gsto);
      continue;
    }
    for (int s = 0; s < slots; ++s) {
      uint32_t head = l.lob_gstos != nullptr ? l.lob_gstos[s] : (s == 0 ? l.lob_gsto : 0);
      if (head != 0) truncate_gstores(head);
    }
  }
  // Cut-back chains no longer hold the stores the controls named.
  if (ordinary) rebuild_insert_ctls(tab);
  drop_hash_cache(tab);
  set_table_rows(tab, 0);
  // The array may be row_num itself, which the call above already covers.
  if (tab->parti_row_nums != nullptr && tab->parti_row_nums != &tab->row_num)
    for (int s = 0; s < slots; ++s) tab->parti_row_nums[s] = 0;
  if (ordinary) ddl_notify(tab->db_id, tab->obj_id, NOTICE_TRUNCATE, 0, nullptr);
}
