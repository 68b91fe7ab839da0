// The analyser's view door and the system views' start-up: a view named
// in a FROM list is its stored CREATE VIEW text parsed again in the
// statement's memory (the analyser expands its query there), so no
// analysed copy outlives a change of what it reads. A name that is no
// view of the database is looked up among the built-in views of the
// system database, once start-up has checked that their texts parse and
// analyse as the system database's owner.
//
// Locks: a stored view's global lock in the caller's mode, for the
// caller's transaction (901 when it is not granted within the wait).
// Errors: 894 a view stored invalid (FORCE, or what it read changed);
// 873 a text that holds no CREATE VIEW; the parser's own errors.
#include <atomic>
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "catalog/auth/thd_identity.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_views.h"
#include "catalog/view/view_rows.h"
#include "stmt/ddl/ddl_frame.h"
#include "runtime/log.h"
#include "server/boot.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/nodes/list.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int ERR_VIEW_LOCK = 901, ERR_VIEW_INVALID = 894, ERR_VIEW_NO_STMT = 873;
constexpr int32_t SYS_VIEW_SCHEMA = 1;

// Set once every built-in text has parsed (release; the door reads it
// with acquire).
std::atomic<bool> g_sys_views_open{false};

ViewStmt *parse_view_text(const char *text, const char *name) {
  List *stmts = parse_str(text, false, 0);
  Node *n = stmts ? (Node *)lfirst(stmts) : nullptr;
  if (n == nullptr || !is_a(n, T_ViewStmt)) zm_raise(ERROR, ERR_VIEW_NO_STMT, name);
  return (ViewStmt *)n;
}

CataTable *view_table(ViewStmt *vs, int32_t db, int32_t schema, int32_t owner, int32_t id, const char *name) {
  MemCtx *mem = curr_mem();
  auto *t = (CataTable *)mc_alloc0(mem, sizeof(CataTable));
  t->handle = vs;
  t->db_id = db;
  t->obj_id = id;
  t->schema_id = schema;
  t->owner_id = owner;
  t->name = mc_strdup(mem, name);
  t->org = ORG_VIRTUAL;
  t->col_num = length(vs->cols);
  t->cols = (CataCol *)mc_alloc0(mem, (uint32_t)(sizeof(CataCol) * (size_t)(t->col_num + 1)));
  int i = 0;
  for (List *l = vs->cols; l; l = l->next, ++i) t->cols[i].name = ((Ident *)lfirst(l))->name;
  t->mem = mem;
  return t;
}

const char *last_part(const char *name) {
  const char *dot = strrchr(name, '.');
  return dot ? dot + 1 : name;
}

CataTable *open_view_door(int32_t db, const char *name, int lock, int32_t wait, Node **stmt) {
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type == OBJT_VIEW) {
    if (lock != LK_NONE && glock(ddl_obj_lock_id(db, (int32_t)oi.obj_id), (LockT)lock, wait) == 0)
      zm_raise(ERROR, ERR_VIEW_LOCK, name);
    ViewRow row;
    if (!find_view_row(db, (int)oi.obj_id, row)) return nullptr;
    if (!row.valid) zm_raise(ERROR, ERR_VIEW_INVALID, name);
    ViewStmt *vs = parse_view_text(row.define.c_str(), name);
    if (stmt) *stmt = vs->query;
    return view_table(vs, db, row.schema_id, row.user_id, row.view_id, row.name.c_str());
  }
  if (oi.obj_type != 0 || !g_sys_views_open.load(std::memory_order_acquire)) return nullptr;
  // Built-in views: by their plain names from every database.
  if (strchr(name, '.') != nullptr) return nullptr;
  const SysViewDef *d = find_sys_view_def(last_part(name));
  if (d == nullptr) return nullptr;
  ViewStmt *vs = parse_view_text(d->text, d->name);
  if (stmt) *stmt = vs->query;
  return view_table(vs, SYS_DB_ID, SYS_VIEW_SCHEMA, SYS_VIEW_SCHEMA, d->view_id, d->name);
}

// A built-in text's query analysed as the system database's owner in its
// first schema, the thread's identity put back on every path: what the
// view reads and names must exist.
void analyse_sys_view(const SysViewDef &d) {
  ViewStmt *vs = parse_view_text(d.text, d.name);
  ThdIdentity identity;
  identity.act_as(SYS_DB_ID, SYS_VIEW_SCHEMA, SYS_VIEW_SCHEMA);
  Node *sel = vs->query;
  bool setop = is_a(sel, T_SelectStmt) && ((SelectStmt *)sel)->set_op;
  if (setop)
    parse_setop(nullptr, sel, 3, nullptr);
  else
    parse_select(nullptr, sel, 3, nullptr);
}

// Every built-in text must parse and analyse before the door shows any of
// them; a text that does not is traced and leaves that view unknown.
void open_system_views_now() {
  xmsg_printf("Open all system views...");
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Open all system views...");
  Thd *t = curr_thd;
  MemCtx *saved = t->curr_mem;
  BinMem *mem = create_bin_mem(saved, 8192, false);
  t->curr_mem = mem;
  int bad = 0;
  for (const SysViewDef &d : g_sys_view_defs) {
    try {
      analyse_sys_view(d);
    } catch (ZMEx &) {
      clear_error();
      reg_sys_trace("SYS_VIEWS", "System view %s does not analyse", d.name);
      ++bad;
    }
  }
  t->curr_mem = saved;
  mem->clear(mem);
  mc_free(mc_owner(mem), mem);
  g_sys_views_open.store(true, std::memory_order_release);
  reg_sys_trace("SYS_VIEWS", "System views opened: %d of %d analyse", SYS_VIEW_NUM - bad, SYS_VIEW_NUM);
  xmsg_printf("ok\r\n");
}

}  // namespace

void fill_view_doors() {
  g_cata_door.open_view = open_view_door;
  install_views();
  install_sys_views_maker();
  SysDbIf sif{};
  sif.open_system_views = open_system_views_now;
  set_sys_db_if(sif);
}
