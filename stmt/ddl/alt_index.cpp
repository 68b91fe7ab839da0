/*
 * Alters an existing index by switching its SLOW_MODIFY flag or by adding one partition to a
 * global range or list index. The entry point opens a DDL frame, records the audit, resolves the
 * "table.index" text under an exclusive table lock and passes the pair to the branch picked by
 * sub_kind. The flag branch changes the catalog row and the open index together. The partition
 * branch changes catalog rows, then closes the cached table so that the next open reads them.
 */
#include "stmt/ddl/alt_index.h"

#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/parti/parti_rows.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/alt_common.h"
#include "stmt/ddl/cre_parti.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/new_stores.h"
#include "sql/nodes/list.h"

using namespace tab_rows;

namespace {

constexpr int AI_AUDIT_INDEX = 8, AI_OBJ_INDEX = 10, AI_OBJ_TABLE = 5;
constexpr int AI_ACT_ALTER = 26, AI_RIGHT_INDEX = 12;
constexpr int AI_ADD_PARTI = 7, AI_SLOW_ON = 17, AI_SLOW_OFF = 18;
constexpr int NOTICE_SLOW_MODIFY = 59, AI_NOTICE_ALTER = 26;
constexpr int AI_STORE_DATA = 0;

struct Target {
  Table *tab;
  Index *idx;
};

// "table.index" opened and checked: 515, 516, 191, 402, 403, 168, 240.
Target open_target(DdlFrame &frame, const char *text, int wait) {
  if (text == nullptr || *text == 0) zm_raise(ERROR, 515);
  std::string all = text;
  // The last dot splits the text: "a.b.c" gives table "a.b" and index "c".
  size_t dot = all.rfind('.');
  if (dot == std::string::npos) zm_raise(ERROR, 516);
  std::string tname = all.substr(0, dot), iname = all.substr(dot + 1);
  Table *tab = open_table(frame.db(), tname.c_str(), LOCK_X, wait);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, tname.c_str());
  if (tab->is_sys) zm_raise(ERROR, 402, tname.c_str());
  if (tab->temp_type == TEMP_LOCAL || tab->table_type == TAB_LOG_FILE) zm_raise(ERROR, 403, tname.c_str());
  frame.check_right(tab->obj_id, tab->schema_id, tab->user_id, AI_OBJ_TABLE, AI_RIGHT_INDEX);
  // With iot_index set no lookup is made, so such a table ends in the missing-index error whatever
  // name was given.
  Index *idx = tab->iot_index != nullptr ? nullptr : get_index(tab, iname.c_str());
  if (idx == nullptr) zm_raise(ERROR, ERR_IDX_NO_EXIST, iname.c_str());
  return Target{tab, idx};
}

void idx_set_slow_modify(const Target &t, bool on) {
  auto cs = scan(t.tab->db_id, "SYS_INDEXES", "TABLE_ID", t.tab->obj_id, true);
  ZMVar k = int_key(t.idx->index_id);
  cs->add_key("INDEX_ID", &k);
  if (cs->begin() && cs->next()) {
    uint8_t flag = on ? 1 : 0;
    ZMVar v{};
    SetData(&v, &flag, 1);
    ddl_notify(t.tab->db_id, t.tab->obj_id, NOTICE_SLOW_MODIFY, t.idx->index_id, &v);
    RowRec r(cs->table());
    set_field_bool(&r.rec, cs->table(), "SLOW_MODIFY", on);
    cs->update(&r.rec);
  }
  // The table is not closed and reread on this path, so the open index has to take the flag here
  // as well.
  t.idx->slow_modify = on ? 1 : 0;
}

// Where a new list partition goes: before the first partition whose key
// is greater in routing order, else at the end.
int32_t ai_list_position(const Index *idx, const Key *key) {
  // With partition keys 10, 20 and 40, a new key 30 returns 2, the place of 40; a new key 50
  // returns 3, which is parti_num.
  for (int32_t p = 0; p < idx->parti_num; ++p) {
    const Key *b = idx->parti_vals != nullptr ? (const Key *)idx->parti_vals[p] : nullptr;
    if (b != nullptr && parti_bound_cmp(b, key) > 0) return p;
  }
  return idx->parti_num;
}

// ADD PARTITION of a global range or list index: 394, 401, 462, 395, 393.
// Its entries stay where they are: no stored key can belong to the new
// partition, which no partition covered before.
void add_index_parti(const Target &t, AlterIndexStmt *stmt, NewStores &stores) {
  Table *tab = t.tab;
  Index *idx = t.idx;
  // The kind is tested before is_local, so a local index of another kind answers 394, not 401.
  if (idx->parti_type == PARTI_NONE || idx->parti_type == PARTI_HASH || stmt->parti_kind != idx->parti_type)
    zm_raise(ERROR, 394);
  if (idx->is_local) zm_raise(ERROR, 401);
  const char *pname = stmt->parti_name;
  for (int32_t p = 0; p < idx->parti_num; ++p)
    if (idx->parti_names != nullptr && idx->parti_names[p] != nullptr && cata_name_eq(idx->parti_names[p], pname))
      zm_raise(ERROR, 462, pname);
  if (length(stmt->parti_values) != idx->parti_key_num) zm_raise(ERROR, 395);
  // An index's sub-partition lists are not built.
  if (idx->subparti_type != PARTI_NONE) zm_raise(ERROR, ERR_NO_SUPPORT);
  std::vector<DType> types;
  for (int32_t i = 0; i < idx->parti_key_num; ++i) {
    const FieldInfo &f = tab->fields[idx->parti_keys[i]];
    types.push_back(DType{f.type, f.scale});
  }
  Key *key = parse_parti_key(types, stmt->parti_values);
  // This is the last refusal raised here; the catalog writes start below it.
  if (exist_parti(idx, key)) zm_raise(ERROR, 393);
  const int32_t db = tab->db_id, tab_id = tab->obj_id, n = idx->parti_num;
  const int32_t pos = idx->parti_type == PARTI_LIST ? ai_list_position(idx, key) : n;
  // Rows from pos on move up first, or two partitions would share a number. With n = 3 and pos =
  // 1, rows 1 and 2 become 2 and 3, the new row takes 1 and the count becomes 4.
  if (pos < n) shift_parti_rows(db, "SYS_IDX_PARTIS", "INDEX_ID", idx->index_id, -1, pos);
  const char *val = parti_key2str(stmt->parti_values, idx->parti_type);
  // The store key holds the database id in the high 32 bits and the table id in the low ones:
  // database 1, table 5 gives 4294967301. The uint32_t casts prevent sign extension.
  uint32_t g = stores.add((uint64_t)(uint32_t)db << 32 | (uint32_t)tab_id, idx->copy_num > 0 ? idx->copy_num : 1,
                          AI_STORE_DATA, tab->encry_id, 0);
  reg_idx_parti_row(db, idx->index_id, pos, pname, val, g);
  set_idx_parti_num(db, tab_id, idx->index_id, n + 1);
  // The descriptor is out of date from here on; the code below uses the ids copied earlier, not
  // tab or idx.
  alt_close_cached(db, tab_id);
  if (open_table(db, tab_id, LOCK_NONE) != nullptr) ddl_notify(db, tab_id, AI_NOTICE_ALTER, 0, nullptr);
}

}  // namespace

void ddl_alter_index(AlterIndexStmt *stmt) {
  DdlFrame frame;
  frame.audit(AI_AUDIT_INDEX, 0, 0, stmt->idx_name, AI_OBJ_INDEX, AI_ACT_ALTER);
  const int kind = stmt->sub_kind;
  if (kind != AI_ADD_PARTI && kind != AI_SLOW_ON && kind != AI_SLOW_OFF) {
    frame.finish();
    return;
  }
  // ADD PARTITION passes -1, a wait without limit, while the flag change takes its wait from the
  // statement.
  Target t = open_target(frame, stmt->idx_name, kind == AI_ADD_PARTI ? -1 : ddl_lock_wait(stmt->wait));
  if (kind == AI_ADD_PARTI) {
    // Must live until finish(), which ends the frame on this path; if an error comes first, the
    // new stores are dropped.
    NewStores stores;
    add_index_parti(t, stmt, stores);
    stores.finish(frame);
    return;
  }
  idx_set_slow_modify(t, kind == AI_SLOW_ON);
  frame.finish();
}
