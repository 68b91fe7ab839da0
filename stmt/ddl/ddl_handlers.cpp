#include "stmt/ddl/ddl_handlers.h"

#include "stmt/dml/sel_into_tab.h"
#include "stmt/ddl/alt_index.h"
#include "stmt/ddl/alt_rename.h"
#include "stmt/ddl/alt_table.h"
#include "stmt/ddl/cre_as.h"
#include "stmt/ddl/ddl_alter_clu.h"
#include "stmt/ddl/ddl_audit.h"
#include "stmt/ddl/cre_index.h"
#include "stmt/ddl/cre_table.h"
#include "stmt/ddl/ddl_comment.h"
#include "stmt/ddl/ddl_cre_db.h"
#include "stmt/ddl/ddl_drop.h"
#include "stmt/ddl/ddl_schema.h"
#include "stmt/ddl/ddl_seq.h"
#include "stmt/ddl/ddl_session.h"
#include "stmt/ddl/ddl_space.h"
#include "stmt/ddl/ddl_synonym.h"
#include "stmt/ddl/cre_view.h"
#include "stmt/ddl/ddl_dir.h"
#include "stmt/ddl/ddl_domain.h"
#include "stmt/ddl/ddl_drop.h"
#include "stmt/ddl/ddl_recompile.h"
#include "stmt/ddl/ddl_trunc.h"
#include "stmt/ddl/flashback.h"
#include "stmt/ddl/reindex.h"
#include "stmt/sess/cursor.h"
#include "stmt/sess/exec_imm.h"
#include "stmt/sess/get_lob.h"
#include "stmt/sess/lock_table.h"
#include "stmt/sess/prepare.h"
#include "stmt/ddl/ddl_encrypt.h"
#include "stmt/ddl/ddl_grant.h"
#include "stmt/ddl/ddl_policy.h"
#include "stmt/ddl/ddl_trunc.h"
#include "stmt/ddl/ddl_user.h"
#include "storage/chkpt/chkpt.h"

namespace {

template <class Stmt, void (*F)(Stmt *)>
void call(Node *n) {
  F((Stmt *)n);
}

// The dispatcher has checked the right; the checkpoint spans the cluster.
void checkpoint_stmt(CheckPointStmt *) { sys_checkpoint(); }

const DdlHandlerRow k_rows[] = {
    {CreateTabStmt::kTag, "ddl_create_table", call<CreateTabStmt, ddl_create_table>},
    {DropStmt::kTag, "ddl_drop_obj", call<DropStmt, ddl_drop_obj>},
    {IndexStmt::kTag, "ddl_cre_index", call<IndexStmt, ddl_cre_index>},
    {TruncateStmt::kTag, "ddl_truncate_table", call<TruncateStmt, ddl_truncate_table>},
    {CreateSchemaStmt::kTag, "ddl_cre_schema", call<CreateSchemaStmt, ddl_cre_schema>},
    {AlterSchemaStmt::kTag, "ddl_alter_schema", call<AlterSchemaStmt, ddl_alter_schema>},
    {CreateSeqStmt::kTag, "ddl_cre_sequence", call<CreateSeqStmt, ddl_cre_sequence>},
    {AlterSeqStmt::kTag, "ddl_alt_sequence", call<AlterSeqStmt, ddl_alt_sequence>},
    {DropSessionStmt::kTag, "ddl_kill_session", call<DropSessionStmt, ddl_kill_session>},
    {CreateSynonymStmt::kTag, "ddl_cre_synonym", call<CreateSynonymStmt, ddl_cre_synonym>},
    {CreatespacStmt::kTag, "ddl_cre_space", call<CreatespacStmt, ddl_cre_space>},
    {AlterspacStmt::kTag, "ddl_alt_space", call<AlterspacStmt, ddl_alt_space>},
    {CommentStmt::kTag, "ddl_comment", call<CommentStmt, ddl_comment>},
    {CreatedbStmt::kTag, "ddl_cre_db", call<CreatedbStmt, ddl_cre_db>},
    {AlterCluStmt::kTag, "alter_cluster", call<AlterCluStmt, ddl_alter_cluster>},
    {AlterTableStmt::kTag, "ddl_alter_table", call<AlterTableStmt, ddl_alter_table>},
    {AlterIndexStmt::kTag, "ddl_alter_index", call<AlterIndexStmt, ddl_alter_index>},
    {RenameStmt::kTag, "ddl_rename", call<RenameStmt, ddl_rename>},
    {FlashBackStmt::kTag, "ddl_flashback_table", call<FlashBackStmt, ddl_flashback_table>},
    {ReindexStmt::kTag, "ddl_reindex", call<ReindexStmt, ddl_reindex>},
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
    {CreateRoleStmt::kTag, "ddl_cre_role", call<CreateRoleStmt, ddl_cre_role>},
    {AlterRoleStmt::kTag, "ddl_alt_role", call<AlterRoleStmt, ddl_alt_role>},
    {CreateUserStmt::kTag, "ddl_cre_user", call<CreateUserStmt, ddl_cre_user>},
    {AlterUserStmt::kTag, "ddl_alt_user", call<AlterUserStmt, ddl_alt_user>},
    {ChangeACLStmt::kTag, "ddl_grant", call<ChangeACLStmt, ddl_grant>},
    {ChangeAttrACLStmt::kTag, "ddl_field_grant", call<ChangeAttrACLStmt, ddl_field_grant>},
    {CreatePolicyStmt::kTag, "ddl_cre_policy", call<CreatePolicyStmt, ddl_cre_policy>},
    {AlterPolicyStmt::kTag, "ddl_alt_policy", call<AlterPolicyStmt, ddl_alt_policy>},
    {AlterUserPolicyStmt::kTag, "ddl_set_user_policy", call<AlterUserPolicyStmt, ddl_set_user_policy>},
    {AlterTabPolicyStmt::kTag, "ddl_set_tab_policy", call<AlterTabPolicyStmt, ddl_set_tab_policy>},
    {AuditStmt::kTag, "ddl_audit", call<AuditStmt, ddl_audit>},
    {EncryptStmt::kTag, "ddl_encrypt", call<EncryptStmt, ddl_encrypt>},
    {CreateEncryptStmt::kTag, "create_encryptor", call<CreateEncryptStmt, ddl_cre_encryptor>},
    {ViewStmt::kTag, "ddl_cre_view", call<ViewStmt, ddl_cre_view>},
    {CreateMViewStmt::kTag, "ddl_cre_mview", call<CreateMViewStmt, ddl_cre_mview>},
    {ShowDirStmt::kTag, "ddl_show_dir", call<ShowDirStmt, ddl_show_dir>},
    {CreateDirStmt::kTag, "ddl_cre_dir", call<CreateDirStmt, ddl_cre_dir>},
    {RecompileStmt::kTag, "ddl_recompile", call<RecompileStmt, ddl_recompile>},
    {CreateDomainStmt::kTag, "ddl_create_domain", call<CreateDomainStmt, ddl_create_domain>},
    {AlterDomainStmt::kTag, "ddl_alter_domain", call<AlterDomainStmt, ddl_alter_domain>},
    {DropDomainStmt::kTag, "ddl_drop_domain", call<DropDomainStmt, ddl_drop_domain>},
    {CheckPointStmt::kTag, "sys_checkpoint", call<CheckPointStmt, checkpoint_stmt>},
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
