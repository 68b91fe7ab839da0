/*
 * Creates a synonym after settling which schema it belongs to. The schema has to come first, since
 * the right is checked against it and its owner; reg_synonym then receives the name as written,
 * qualifier included.
 */
#include "stmt/ddl/ddl_synonym.h"

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/user_login.h"
#include "catalog/syn/synonym.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/admin_codes.h"
#include "stmt/ddl/ddl_schema.h"

namespace {

constexpr int SYN_OR_REPLACE = 1;

// The schema the synonym is to live in, made when it is a user's default
// schema seen for the first time.
int32_t synonym_schema(int32_t db, const char *name, bool is_public) {
  const char *dot = strchr(name, '.');
  if (dot == nullptr) {
    int32_t schema = curr_thd->schema_id;
    ddl_make_schema_row(db, schema);
    return schema;
  }
  if (strchr(dot + 1, '.') != nullptr || is_public) zm_raise(ERROR, 505, name);
  // Copies only the part before the dot: "s1.syn" gives "s1".
  std::string sname(name, (size_t)(dot - name));
  int32_t schema = get_schema_id(db, sname.c_str());
  if (schema < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, sname.c_str());
  ddl_make_schema_row(db, schema);
  return schema;
}

}  // namespace

void ddl_cre_synonym(CreateSynonymStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *name = stmt->syn_name ? stmt->syn_name : "";
  frame.audit(ADM_AUDIT_SYNONYM, 0, 0, name, ADM_KIND_SYNONYM, ADM_ACT_CREATE);
  int32_t schema = synonym_schema(db, name, stmt->is_public);
  frame.check_right(0, schema, get_schema_owner(db, schema), ADM_KIND_SYNONYM, ADM_ACT_CREATE);
  // `replace` is a set of bits and only bit 1 asks for replacement: 1 and 3 replace, 2 does not.
  reg_synonym(db, name, stmt->target, stmt->is_public, (stmt->replace & SYN_OR_REPLACE) != 0);
  frame.finish();
}
