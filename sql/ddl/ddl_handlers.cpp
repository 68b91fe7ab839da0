#include "sql/ddl/ddl_handlers.h"

#include "exec/dml/sel_into_tab.h"
#include "sql/ddl/cre_as.h"
#include "sql/ddl/cre_index.h"
#include "sql/ddl/cre_table.h"
#include "sql/ddl/cre_view.h"
#include "sql/ddl/ddl_dir.h"
#include "sql/ddl/ddl_domain.h"
#include "sql/ddl/ddl_drop.h"
#include "sql/ddl/ddl_recompile.h"
#include "sql/ddl/ddl_trunc.h"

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
    {ViewStmt::kTag, "ddl_cre_view", call<ViewStmt, ddl_cre_view>},
    {CreateMViewStmt::kTag, "ddl_cre_mview", call<CreateMViewStmt, ddl_cre_mview>},
    {ShowDirStmt::kTag, "ddl_show_dir", call<ShowDirStmt, ddl_show_dir>},
    {CreateDirStmt::kTag, "ddl_cre_dir", call<CreateDirStmt, ddl_cre_dir>},
    {RecompileStmt::kTag, "ddl_recompile", call<RecompileStmt, ddl_recompile>},
    {CreateDomainStmt::kTag, "ddl_create_domain", call<CreateDomainStmt, ddl_create_domain>},
    {AlterDomainStmt::kTag, "ddl_alter_domain", call<AlterDomainStmt, ddl_alter_domain>},
    {DropDomainStmt::kTag, "ddl_drop_domain", call<DropDomainStmt, ddl_drop_domain>},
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
