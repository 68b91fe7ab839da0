#include "stmt/ddl/alt_common.h"

#include <cstring>

#include "base/err.h"
#include "catalog/core/cache_obj.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/table_mgr.h"
#include "stmt/ddl/row_walk.h"
#include "catalog/core/cata_rec.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "base/mem_ctx.h"
#include "catalog/table/table.h"

void alt_close_cached(int32_t db, int32_t table_id) {
  if (auto *t = (Table *)cache_get_obj(db, table_id); t != nullptr && t->obj_type == OBJ_TYPE_TABLE)
    close_table(t, false);
  // A global temporary table's cached definition (sessions build their
  // instances from it) and this session's idle instance of it.
  if (auto *g = (Table *)cache_remove_temp_tab(db, table_id)) {
    if (Table *inst = tab_open_if().temp_by_id(db, table_id);
        inst != nullptr && inst->temp_type == TEMP_GLOBAL && inst->use_count == 0)
      close_table(inst, false);
    if (MemCtx *m = g->mem) {
      m->clear(m);
      mc_free(mc_owner(m), m);
    }
    mc_free(cata_mem, g);
  }
}

AltCacheGuard::~AltCacheGuard() {
  if (id_ == 0) return;
  try {
    alt_close_cached(db_, id_);
  } catch (ZMEx &) {
    // The statement's own error is what the caller reports; a copy that
    // cannot be closed is closed by the next change notice.
  }
}

ZMVar alt_text_value(const char *text) {
  ZMVar v{};
  SetData(&v, text, (uint32_t)strlen(text));
  return v;
}

Table *alt_reopen(int32_t db, int32_t table_id, const char *name) {
  alt_close_cached(db, table_id);
  Table *tab = open_table(db, table_id, LOCK_NONE);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  return tab;
}

void alt_check_rows(Table *tab, const char *name) { ddl_check_cons_rows(tab, name); }

void alt_check_not_null(Table *tab, int32_t col_no) {
  if (ddl_any_null(tab, col_no)) zm_raise(ERROR, ERR_NULL_VAL, tab->fields[col_no].name);
}

int32_t alt_live_col(const Table *tab, const char *name) {
  for (int32_t i = 0; i < tab->field_num; ++i)
    if (!tab->fields[i].deleted && tab->fields[i].name && cata_name_eq(tab->fields[i].name, name)) return i;
  return -1;
}
