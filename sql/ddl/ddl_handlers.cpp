#include "sql/ddl/ddl_handlers.h"

#include "exec/dml/sel_into_tab.h"
#include "sql/ddl/cre_as.h"
#include "sql/ddl/cre_index.h"
#include "sql/ddl/cre_table.h"
#include "sql/ddl/ddl_drop.h"
#include "sql/ddl/ddl_trunc.h"
#include "sql/stmt/cursor.h"
#include "sql/stmt/exec_imm.h"
#include "sql/stmt/get_lob.h"
#include "sql/stmt/lock_table.h"
#include "sql/stmt/prepare.h"

namespace {

template <class Stmt, void (*F)(Stmt *)>
void call(Node *n) {
  F((Stmt *)n);
}

const DdlHandlerRow k_rows[] = {
    {CreateTabStmt::kTag, "ddl_create_table", call<CreateTabStmt, ddl_create_table>},
    {DropStmt::kTag, "ddl_drop_obj", call<DropStmt, ddl_drop_obj>},
    {IndexStmt::kTag, "ddl_cre_index", call<IndexStmt, ddl_cre_index>},
    {TruncateStmt::kTag, "ddl_truncate_table", call<TruncateStmt, ddl_truncate_table>},
    {PrepareStmt::kTag, "prepare_stmt", call<PrepareStmt, prepare_stmt>},
    {DeallocateStmt::kTag, "deallocate", call<DeallocateStmt, deallocate>},
    {OpenCursorStmt::kTag, "open_cursor", call<OpenCursorStmt, open_cursor>},
    {CloseCursorStmt::kTag, "close_cursor", call<CloseCursorStmt, close_cursor_stmt>},
    {FetchStmt::kTag, "cursor_fetch", call<FetchStmt, cursor_fetch>},
    {GetLobStmt::kTag, "get_lob_data", call<GetLobStmt, get_lob_data>},
    {LockStmt::kTag, "dml_do_lock", call<LockStmt, dml_do_lock>},
    {CursorDef::kTag, "create_cursor", call<CursorDef, create_cursor>},
    {ExecuteStmt::kTag, "dml_execute", call<ExecuteStmt, dml_execute_stmt>},
    {ExePrepareStmt::kTag, "dml_prepare_call", call<ExePrepareStmt, exe_prepare>},
    {(NodeTag)0, nullptr, nullptr},
};

}  // namespace

const DdlHandlerRow *ddl_handler_rows() { return k_rows; }

int ddl_register_handlers(void (*reg)(NodeTag tag, DdlHandler fn)) {
  int n = 0;
  // SELECT ... INTO a table runs on the DML road and makes its table here.
  set_into_table_maker(ddl_create_as_table);
  for (const DdlHandlerRow *r = k_rows; r->fn; ++r, ++n) reg(r->tag, r->fn);
  return n;
}
