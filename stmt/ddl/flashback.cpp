/*
 * Brings a dropped table back from the recycle bin. take_entry finds and deletes the bin row,
 * whose schema and object id then lead to the table's row still kept in SYS_TABLES. That row gets
 * its name back and is marked valid, and the object is registered again. All of it runs under the
 * catalog lock in one DdlFrame.
 */
#include "stmt/ddl/flashback.h"

#include <strings.h>

#include <string>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_codes.h"

using namespace tab_rows;

namespace {

constexpr int FB_OBJ_TABLE = 5;
constexpr size_t BIN_PREFIX_LEN = 4;

struct BinEntry {
  int32_t schema = 0;
  int32_t obj_id = 0;
  std::string obj_name;
};

// The one recycle-bin row whose `col` is `name` (and, with a schema, whose
// SCHEMA_ID is it), deleted; 193 for a second one, 191 for none.
BinEntry take_entry(int32_t db, const char *col, const char *name, int32_t schema, const char *written) {
  ZMVar kn = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, sys_tab("SYS_RECYCLER"), col, &kn, true));
  ZMVar ks = int_key(schema);
  // With schema 0 the key is left out and the search covers every schema, as a lookup by recycle
  // name needs.
  if (schema > 0) cs->add_key("SCHEMA_ID", &ks);
  BinEntry e;
  bool found = false;
  if (cs->begin())
    while (cs->next()) {
      // The loop goes on after the first match on purpose, to notice a second one: an ambiguous
      // name is refused and no table is picked.
      if (found) zm_raise(ERROR, ERR_SAME_NAME_TAB, written);
      found = true;
      e.schema = get_field_i4(cs.get(), "SCHEMA_ID");
      e.obj_id = get_field_i4(cs.get(), "OBJECT_ID");
      FieldText on(get_field_str(cs.get(), "OBJECT_NAME"));
      // Copied into the entry because the field text lasts only for this pass of the loop, while
      // the caller needs the name after the row is gone.
      e.obj_name = on.c_str();
      cs->remove();
    }
  if (!found) zm_raise(ERROR, ERR_TAB_NO_EXIST, written);
  return e;
}

bool table_named(int32_t db, int32_t schema, const char *name) {
  ZMVar kn = text_key(name), ks = int_key(schema);
  std::unique_ptr<CScan> cs(new CScan(db, sys_tab("SYS_TABLES"), "TABLE_NAME", &kn, false));
  cs->add_key("SCHEMA_ID", &ks);
  return cs->begin() && cs->next();
}

}  // namespace

void ddl_flashback_table(FlashBackStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *written = stmt->rel_name ? stmt->rel_name : "";
  frame.lock_catalog();
  BinEntry e;
  std::string tname;
  // The prefix matches in any case and is cut off before the search: "BIN$abc" looks for
  // RECYCLE_NAME "abc". The table's name then comes from the bin row.
  if (strncasecmp(written, "BIN$", BIN_PREFIX_LEN) == 0) {
    e = take_entry(db, "RECYCLE_NAME", written + BIN_PREFIX_LEN, 0, written);
    tname = e.obj_name;
  } else {
    std::string s = written;
    int32_t schema = curr_thd->schema_id;
    // "s1.t1" gives schema s1 and table t1, a bare "t1" uses the session's schema, and a second
    // dot is an error.
    if (size_t dot = s.find('.'); dot != std::string::npos) {
      std::string rest = s.substr(dot + 1);
      if (rest.find('.') != std::string::npos) zm_raise(ERROR, OBJ_NAME_ERR, written);
      std::string sname = s.substr(0, dot);
      schema = get_schema_id(db, sname.c_str());
      if (schema < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, sname.c_str());
      s = rest;
    }
    e = take_entry(db, "OBJECT_NAME", s.c_str(), schema, written);
    e.schema = schema;
    tname = s;
  }
  // The audit entry waits until here because a BIN$ name reveals its schema and table name only
  // through the bin row.
  frame.audit(AUDIT_TABLE, e.schema, 0, tname.c_str(), FB_OBJ_TABLE, ACT_CREATE);
  // The table comes back in its own schema, where the user must be able
  // to create it; the frame puts the session's schema back.
  curr_thd->schema_id = e.schema;
  frame.check_right(0, e.schema, 0, FB_OBJ_TABLE, ACT_CREATE);
  if (stmt->new_name != nullptr) tname = stmt->new_name;
  // Must come before the update below, whose row would itself match afterwards. A new name given
  // in the statement is the one tested.
  if (table_named(db, e.schema, tname.c_str())) zm_raise(ERROR, ERR_TAB_EXIST, tname.c_str());
  int32_t owner = 0;
  {
    // Found by id and schema, since the table may be getting a new name. The owner is read from
    // this row, so the table returns to its former owner whoever runs the statement.
    auto cs = scan(db, "SYS_TABLES", "TABLE_ID", e.obj_id, true);
    ZMVar ks = int_key(e.schema);
    cs->add_key("SCHEMA_ID", &ks);
    if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_TAB_NO_EXIST, written);
    owner = get_field_i4(cs.get(), "USER_ID");
    Table *tt = cs->table();
    RowRec r(tt);
    set_field_str(&r.rec, tt, "TABLE_NAME", tname.c_str());
    set_field_bool(&r.rec, tt, "VALID", true);
    cs->update(&r.rec);
  }
  // Registered under the final name, after the block above has closed its scan.
  reg_obj_info(db, owner, e.schema, e.obj_id, tname.c_str(), FB_OBJ_TABLE, false);
  frame.finish();
}
