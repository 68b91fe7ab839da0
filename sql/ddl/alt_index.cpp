#include "sql/ddl/alt_index.h"

#include <string>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "exec/ddl/ddl_frame.h"
#include "sql/ddl/ddl_codes.h"

using namespace tab_rows;

namespace {

constexpr int AI_AUDIT_INDEX = 8, AI_OBJ_INDEX = 10, AI_OBJ_TABLE = 5;
constexpr int AI_ACT_ALTER = 26, AI_RIGHT_INDEX = 12;
constexpr int AI_ADD_PARTI = 7, AI_SLOW_ON = 17, AI_SLOW_OFF = 18;
constexpr int NOTICE_SLOW_MODIFY = 59;

struct Target {
  Table *tab;
  Index *idx;
};

// "table.index" opened and checked: 515, 516, 191, 402, 403, 168, 240.
Target open_target(DdlFrame &frame, const char *text, int wait) {
  if (text == nullptr || *text == 0) zm_raise(ERROR, 515);
  std::string all = text;
  size_t dot = all.rfind('.');
  if (dot == std::string::npos) zm_raise(ERROR, 516);
  std::string tname = all.substr(0, dot), iname = all.substr(dot + 1);
  Table *tab = open_table(frame.db(), tname.c_str(), LOCK_X, wait);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, tname.c_str());
  if (tab->is_sys) zm_raise(ERROR, 402, tname.c_str());
  if (tab->temp_type == TEMP_LOCAL || tab->table_type == TAB_LOG_FILE) zm_raise(ERROR, 403, tname.c_str());
  frame.check_right(tab->obj_id, tab->schema_id, tab->user_id, AI_OBJ_TABLE, AI_RIGHT_INDEX);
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
  t.idx->slow_modify = on ? 1 : 0;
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
  Target t = open_target(frame, stmt->idx_name, kind == AI_ADD_PARTI ? -1 : ddl_lock_wait(stmt->wait));
  if (kind == AI_ADD_PARTI) {
    if (stmt->parti_kind != t.idx->parti_type) zm_raise(ERROR, 394);
    if (t.idx->is_local) zm_raise(ERROR, 401);
    // Partitioned global indexes are not built yet.
    zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  idx_set_slow_modify(t, kind == AI_SLOW_ON);
  frame.finish();
}
