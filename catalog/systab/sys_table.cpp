/*
 * Turns built-in definitions into open Table and Index objects in cata_mem, each with a linked
 * memory context for its own arrays. build_sys_index resolves key names against the fields
 * build_sys_table filled, so the table must be built first. Neither attaches a store.
 */
#include "catalog/systab/sys_table.h"

#include <cstring>
#include <string>

#include "base/mem_ctx.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "text/charset.h"
#include "types/ttype.h"

Table *build_sys_table(const SysTabDef *def) {
  Table *t = (Table *)mc_alloc0(cata_mem, sizeof(Table));
  t->obj_id = def->table_id;
  t->db_id = SYS_DB_ID;
  t->schema_id = def->owner;
  t->user_id = def->owner;
  // The name is shared with the definition, not copied, so the definition must outlive the table.
  t->name = (char *)def->name;
  t->obj_type = OBJ_TYPE_TABLE;
  t->is_sys = 1;
  t->mem = create_link_mem(cata_mem, false);
  t->acl_mask = 15;
  t->row_num = 1000;
  t->charset_id = (uint32_t)err_cset->id;
  t->table_type = def->store_no > 0 ? TAB_HEAP : TAB_VIRTUAL;
  t->pctfree = 15;
  t->parti_num = 1;
  t->subparti_num = 1;
  t->field_num = def->col_num;
  t->fields = (FieldInfo *)mc_alloc0(t->mem, (uint32_t)(sizeof(FieldInfo) * (size_t)def->col_num));
  for (int i = 0; i < def->col_num; ++i) {
    const SysColDef &c = def->cols[i];
    FieldInfo &f = t->fields[i];
    f.name = c.name;
    f.type_name = c.type_name;
    f.len = c.len;
    f.is_lob = c.is_lob;
    f.ts_kind = c.ts_kind;
    f.varying = strcmp(c.type_name, "VARCHAR") == 0;
    // A VARCHAR column of length 64 gets the CHAR type, varying set, len 64 and preset_len 0. A
    // type name that is not found leaves type_id and preset_len at 0.
    f.type = get_sys_type(f.varying ? "CHAR" : c.type_name);
    f.type_id = f.type ? f.type->type_id : 0;
    f.preset_len = f.varying || !f.type ? 0 : get_preset_dlen(f.type, c.len);
  }
  // Wide system tables are looked up by column name on every row read.
  if (def->col_num > 8) build_name2fno_tab(t);
  return t;
}

Index *build_sys_index(Table *tab, const SysIdxDef *def) {
  int cols[8];
  int n = 0;
  std::string keys = def->keys;
  // For "A,B" the first pass takes A and moves to 2, the second takes B and moves to 4, past the
  // size 3, which ends the loop. The bound of 8 protects cols.
  for (size_t at = 0; at <= keys.size() && n < 8;) {
    size_t end = keys.find(',', at);
    if (end == std::string::npos) end = keys.size();
    int c = table_col_no(tab, keys.substr(at, end - at).c_str());
    // Returns before anything is allocated, so a missing column leaves nothing behind in cata_mem.
    if (c < 0) return nullptr;
    cols[n++] = c;
    at = end + 1;
  }
  Index *x = (Index *)mc_alloc0(cata_mem, sizeof(Index));
  x->db_id = SYS_DB_ID;
  x->table_id = tab->obj_id;
  x->index_id = def->index_id;
  x->table = tab;
  x->mem = create_link_mem(cata_mem, false);
  x->index_name = mc_strdup(x->mem, def->name);
  x->key_num = n;
  x->key_cols = (int32_t *)mc_alloc(x->mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
  x->key_types = (uint8_t *)mc_alloc(x->mem, (uint32_t)n);
  for (int i = 0; i < n; ++i) {
    x->key_cols[i] = cols[i];
    x->key_types[i] = (uint8_t)tab->fields[cols[i]].type_id;
  }
  x->usable = 1;
  return x;
}
