/*
 * Creates and alters sequences by resolving the written name here and leaving the work to the
 * sequence layer. The schema travels through curr_thd->schema_id and not as an argument:
 * seq_target sets it, the sequence command is given the bare name, and seq_modify_log reads it
 * back. The three calls must therefore keep that order within one DdlFrame.
 */
#include "stmt/ddl/ddl_seq.h"

#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/core/cache_db.h"
#include "catalog/seq/seq.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_ddl_if.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/admin_codes.h"
#include "stmt/ddl/ddl_codes.h"

namespace {

// Splits the written name; the thread's schema becomes the named one (the
// frame puts the session's back) and the bare sequence name is answered.
std::string seq_target(int32_t db, const char *name) {
  std::vector<std::string> parts = ddl_name_parts(name);
  if (parts.size() > 3) zm_raise(ERROR, OBJ_NAME_ERR, name ? name : "");
  if (parts.size() >= 2) {
    // The schema is the part before the last: index 0 of "s1.q", index 1 of "x.s1.q". A bare "q"
    // skips the block and keeps the thread's current schema.
    const std::string &schema = parts[parts.size() - 2];
    int32_t id = get_schema_id(db, schema.c_str());
    if (id < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, schema.c_str());
    curr_thd->schema_id = id;
  }
  return parts.back();
}

// Call it before frame.finish(), while the thread still holds the sequence's schema; the item is
// sent when either the database or that schema is registered.
void seq_modify_log(int kind, int32_t db, int32_t seq_id) {
  int32_t schema = curr_thd->schema_id;
  if (!cache_get_db_reg_modify(db) && !cache_get_schema_reg_modify(db, schema)) return;
  tab_ddl_if().modi_send_ddl(kind, db, schema, ADM_KIND_SEQUENCE, seq_id,
                             curr_thd->stmt_text ? curr_thd->stmt_text : "");
}

}  // namespace

void ddl_cre_sequence(CreateSeqStmt *stmt) {
  DdlFrame frame;
  frame.audit(ADM_AUDIT_SEQUENCE, 0, 0, stmt->seq_name, ADM_KIND_SEQUENCE, ADM_ACT_CREATE);
  // Tested on the name as written, before seq_target can change the thread's schema.
  if (stmt->seq_name && stmt->seq_name[0] == '$') zm_raise(ERROR, ERR_SEQ_NAME, stmt->seq_name);
  std::string name = seq_target(frame.db(), stmt->seq_name);
  int id = cmd_create_sequence(name.c_str(), stmt->cycle, stmt->start, stmt->min_value, stmt->max_value,
                               stmt->increment, stmt->cache, stmt->comment);
  seq_modify_log(ADM_MODI_CREATE, frame.db(), id);
  frame.finish();
}

void ddl_alt_sequence(AlterSeqStmt *stmt) {
  DdlFrame frame;
  frame.audit(ADM_AUDIT_SEQUENCE, 0, 0, stmt->seq_name, ADM_KIND_SEQUENCE, ADM_ACT_ALTER);
  // The catalog lock precedes the name lookup, so the schema is resolved and the sequence altered
  // under it.
  frame.lock_catalog();
  std::string name = seq_target(frame.db(), stmt->seq_name);
  int id = cmd_alt_sequence(frame.db(), name.c_str(), stmt->cycle, stmt->start, stmt->min_value, stmt->max_value,
                            stmt->increment, stmt->cache);
  seq_modify_log(ADM_MODI_ALTER, frame.db(), id);
  frame.finish();
}
