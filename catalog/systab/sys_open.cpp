/*
 * Opens the built-in system tables at start-up and afterwards answers lookups and row listings
 * from the array it filled. For each definition, open_system_tables builds the table, then lets
 * the definition's store number choose the path: 0 means no global store, above 0 means a store,
 * indexes and large-object entries. Index and large-object stores go through attach_gstore just as
 * table stores do. An index that cannot be opened is traced and left out, so the start goes on.
 */
#include "catalog/systab/sys_open.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/xmsg.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/sysdb/cata_rows.h"
#include "catalog/systab/encry_key.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_table.h"
#include "catalog/systab/vt_makers.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"

Table *sys_tables[113];

namespace {

constexpr int STORE_ROWS = 0;
constexpr int STORE_LOBS = 2;
constexpr int SYS_COPY_NUM = 3;

struct LogFile {
  const char *table;
  const char *path;
};
// Two tables share each log: SYS_ERROR_LOG and SYS_ALL_ERROR_LOG both read ERROR.LOG.
constexpr LogFile kLogFiles[] = {
    {"SYS_ERROR_LOG", "./ZMLOG/ERROR.LOG"},     {"SYS_ALL_ERROR_LOG", "./ZMLOG/ERROR.LOG"},
    {"SYS_EVENT_LOG", "./ZMLOG/EVENT.LOG"},     {"SYS_ALL_EVENT_LOG", "./ZMLOG/EVENT.LOG"},
    {"SYS_TRACE_LOG", "./ZMLOG/TRACE.LOG"},     {"SYS_ALL_TRACE_LOG", "./ZMLOG/TRACE.LOG"},
    {"SYS_COMMAND_LOG", "./ZMLOG/COMMAND.LOG"}, {"SYS_ALL_COMMAND_LOG", "./ZMLOG/COMMAND.LOG"},
};

int grps() { return master_grp_num >= 1 ? master_grp_num : 1; }

// The high half holds 1 and the low half the table id, so id 5 gives 4294967301. The cast to
// uint32_t keeps a negative id from spreading into the high half.
uint64_t obj_key(int32_t table_id) { return (1ull << 32) + (uint64_t)(uint32_t)table_id; }

// The global store g of the table with that key: loaded when it exists,
// else made.
void attach_gstore(uint32_t g, uint64_t key, int type) {
  GStore e;
  // An existing store is loaded by number alone; key and type matter only when one is made.
  if (get_gstore(g, e) && e.present())
    load_gstores(g);
  else
    init_gstore(key, g, SYS_COPY_NUM, type);
}

// A node back in a running cluster finds its own stores switching (847)
// until the master has given them their major again, which its store
// maintenance does within its next passes. An index left out now would
// stay out until the next start, so its open waits for that, for at most
// SWITCH_WAIT_MS over the whole start.
constexpr int ERR_SWITCHING = 847;
constexpr int SWITCH_WAIT_MS = 60000, SWITCH_PAUSE_MS = 500;
// The epoch value means no wait has begun. The first 847 sets the deadline and later indexes share
// it: set at second 10, it ends at second 70, so an index failing at second 65 has 5 seconds left.
std::chrono::steady_clock::time_point switch_wait_end{};

void open_index_parti(Index *x) {
  for (;;) {
    try {
      open_btidx_parti(x, 0);
      return;
    } catch (ZMEx1 &e) {
      const auto now = std::chrono::steady_clock::now();
      // With a single node there is no switch to wait for, so even 847 goes straight to
      // open_indexes, which drops the index.
      if (e.no != ERR_SWITCHING || max_node_num <= 1) throw;
      if (switch_wait_end == std::chrono::steady_clock::time_point{})
        switch_wait_end = now + std::chrono::milliseconds(SWITCH_WAIT_MS);
      if (now >= switch_wait_end) throw;
      clear_error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(SWITCH_PAUSE_MS));
  }
}

void open_indexes(Table *t, const SysTabDef *def) {
  std::vector<const SysIdxDef *> defs = get_sys_idx_defs(def->name);
  if (defs.empty()) return;
  // Sized for every definition, but idx_num counts only the opened ones: if the second of three
  // fails, slots 0 and 1 are filled and slot 2 stays null.
  t->indexes = (Index **)mc_alloc0(cata_mem, (uint32_t)(sizeof(Index *) * defs.size()));
  for (const SysIdxDef *d : defs) {
    uint32_t g = sys_gstore_no(d->store_no, def->table_id, grps());
    // The key carries the table's id, not the index's, so all stores of one table share it.
    attach_gstore(g, obj_key(def->table_id), STORE_ROWS);
    Index *x = build_sys_index(t, d);
    bool ok = x != nullptr;
    if (ok) {
      x->gsto_no = g;
      try {
        open_index_parti(x);
      } catch (ZMEx1 &) {
        clear_error();
        ok = false;
      }
    }
    // Without the index the cursor scans the table for the keys it served.
    if (ok)
      t->indexes[t->idx_num++] = x;
    else
      reg_sys_trace("SYS_IDX_OPEN_ERR", "System Index Open Error(idx_name:%s)", d->name);
  }
}

void open_lobs(Table *t, const SysTabDef *def) {
  int n = 0;
  // Counting first lets the array be allocated once at full size. It must not move later, because
  // gsto_nos points into its own element.
  for (const SysLobDef &l : g_sys_lob_defs) n += cata_name_eq(l.table_name, def->name);
  if (n == 0) return;
  t->lob_infos = (LobInfo *)mc_alloc0(t->mem, (uint32_t)(sizeof(LobInfo) * (size_t)n));
  for (const SysLobDef &l : g_sys_lob_defs) {
    if (!cata_name_eq(l.table_name, def->name)) continue;
    LobInfo &li = t->lob_infos[t->lob_num++];
    li.col_no = table_col_no(t, l.col_name);
    li.valid = 1;
    li.gsto_no = sys_gstore_no(l.store_no, def->table_id, grps());
    li.gsto_nos = &li.gsto_no;
    attach_gstore(li.gsto_no, obj_key(def->table_id), STORE_LOBS);
  }
}

}  // namespace

void open_system_tables() {
  xmsg_printf("Open all system tables...");
  reg_sys_event("SYS_START", "SYSTEM", "", "Open all system tables...");
  for (int pos = 0; pos < SYS_TAB_NUM; ++pos) {
    const SysTabDef *def = &g_sys_tab_defs[pos];
    Table *t = build_sys_table(def);
    if (def->store_no == 0) {
      for (const LogFile &f : kLogFiles)
        if (cata_name_eq(f.table, def->name)) {
          t->table_type = TAB_LOG_FILE;
          t->file_path = f.path;
        }
    } else {
      t->gsto_no = sys_gstore_no(def->store_no, def->table_id, grps());
      t->gsto_nos = &t->gsto_no;
      attach_gstore(t->gsto_no, obj_key(def->table_id), STORE_ROWS);
    }
    // Indexes and large-object entries are added through the same pointer after this, so the
    // cached table gains them too.
    cache_add_obj(SYS_DB_ID, def->owner, def->name, t);
    if (def->store_no > 0) {
      open_indexes(t, def);
      open_lobs(t, def);
    }
    // Filled last, so a slot that is not null holds a table whose opening steps are done.
    sys_tables[pos] = t;
  }
  install_cata_rows();
  install_encrypt_key_fn();
  install_vt_storage_makers();
  xmsg_printf("ok\r\n");
}

Table *get_sys_table(int schema_id, const char *name) {
  if (name == nullptr) return nullptr;
  // Null slots are skipped, so a call during the start finds only the tables opened so far.
  for (Table *t : sys_tables)
    if (t && cata_name_eq(t->name, name) && (schema_id == 0 || (int)t->schema_id == schema_id)) return t;
  return nullptr;
}

int64_t systab_rows_maker(MemCtx *mem, const SysRowSink &out) {
  // The records are laid out as SYS_TABLES, which SYS_SYSTEM_TABLES shares.
  Table *layout = sys_tables[SYSTAB_SYSTEM_TABLES] ? sys_tables[SYSTAB_SYSTEM_TABLES] : sys_tables[SYSTAB_TABLES];
  if (layout == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  int n = layout->field_num;
  std::vector<ZMVar> cells((size_t)n);
  int64_t rows = 0;
  for (int pos = 0; pos < SYS_TAB_NUM; ++pos) {
    const SysTabDef *d = &g_sys_tab_defs[pos];
    // The cells are reused for each row; without clearing, a table with no store would show the
    // GSTO_NO of the row before it.
    memset(cells.data(), 0, sizeof(ZMVar) * cells.size());
    Record rec{(uint16_t)n, cells.data()};
    set_field_i4(&rec, layout, "DB_ID", SYS_DB_ID);
    set_field_i4(&rec, layout, "TABLE_ID", d->table_id);
    set_field_str(&rec, layout, "TABLE_NAME", d->name);
    set_field_i4(&rec, layout, "SCHEMA_ID", d->owner);
    set_field_i4(&rec, layout, "USER_ID", d->owner);
    // Worked out again with the same call as at opening; the two must stay alike or the listing
    // shows wrong stores.
    if (d->store_no > 0) set_field_i4(&rec, layout, "GSTO_NO", (int32_t)sys_gstore_no(d->store_no, d->table_id, grps()));
    SRow *img = make_srow(mem, &rec);
    out.append(out.arg, img, srow_len(srow_bytes(img)));
    ++rows;
  }
  return rows;
}
