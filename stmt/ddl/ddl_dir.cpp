#include "stmt/ddl/ddl_dir.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "cluster/pe/rmc_dir.h"
#include "net/dbc.h"
#include "stmt/ddl/ddl_frame.h"
#include "runtime/path_map.h"
#include "stmt/ddl/admin_codes.h"
#include "stmt/ddl/ddl_codes.h"
#include "storage/file/file_check.h"
#include "text/charset.h"
#include "types/bool_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr int DIR_OBJ_KIND = 20;
constexpr int ACT_DB_41 = 41, ACT_DB_42 = 42;
constexpr int ERR_DIR_PATH = 494, ERR_DIR_ROOT = 495;
constexpr int ERR_NODE_LOST = 1125;
constexpr int32_t ALL_NODES = -1;

void dir_put_i4(DBC *s, int32_t v) {
  uint8_t b[4] = {(uint8_t)((uint32_t)v >> 24), (uint8_t)((uint32_t)v >> 16), (uint8_t)((uint32_t)v >> 8),
                  (uint8_t)v};
  s->send(s, b, 4);
}

// A text as a length and its bytes in the client's character set.
void dir_put_text(DBC *s, const char *text) {
  const CharSet *cs = s->client_charset ? s->client_charset : &zm_charset_utf8_general_ci;
  int n = 0;
  char *conv = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, text, (int)strlen(text), &n);
  dir_put_i4(s, n);
  if (n > 0) s->send(s, conv, n);
}

void dir_put_col(DBC *s, const char *name, int type, int prec) {
  dir_put_text(s, name);
  dir_put_i4(s, type);
  dir_put_i4(s, prec);
  dir_put_i4(s, 0);
}

// SHOW DIRECTORY's result: three columns (DB_PATH CHAR 256, OS_PATH CHAR
// 256, IS_DIR BOOLEAN), then one "R" per entry with the two paths in the
// client's character set and IS_DIR by the BOOLEAN type's output. All
// integers 32-bit big-endian. Nothing without a session.
void send_dir_rows(const DirRow *rows, int n) {
  DBC *s = curr_thd->dbc;
  if (s == nullptr) return;
  s->send(s, "A", 1);
  dir_put_i4(s, 3);
  dir_put_col(s, "DB_PATH", TID_CHAR, 256);
  dir_put_col(s, "OS_PATH", TID_CHAR, 256);
  dir_put_col(s, "IS_DIR", TID_BOOL, -1);
  for (int i = 0; i < n; ++i) {
    s->send(s, "R", 1);
    dir_put_text(s, rows[i].db_path);
    dir_put_text(s, rows[i].os_path);
    ZMVar v{};
    var_set_scalar<uint8_t>(&v, rows[i].is_dir ? 1 : 0);
    bool_output(&v, s);
  }
}

}  // namespace

bool may_show_dirs(int32_t db, int32_t user) {
  if (db <= 0) return false;
  return sys_check_auth(db, user, 0, 0, 0, (int8_t)ADM_KIND_SPACE, ACT_CREATE) ||
         sys_check_auth(db, user, 0, 0, 0, (int8_t)ADM_KIND_DATABASE, ACT_DB_41) ||
         sys_check_auth(db, user, 0, 0, 0, (int8_t)ADM_KIND_DATABASE, ACT_DB_42);
}

void ddl_show_dir(ShowDirStmt *stmt) {
  std::vector<DirRow> rows;
  const char *path = stmt->path ? stmt->path : "";
  Thd *t = curr_thd;
  if (may_show_dirs(t->db_id, t->user_id) && !has_dotdot(path)) {
    // The root lists the mounts, every one a directory (their flag says
    // where the mount came from); below it the flag is the entry's kind.
    bool root = strcmp(path, "/") == 0;
    if (DirList *l = get_dirs(path))
      for (DirItem *e = l->first; e; e = e->next)
        rows.push_back(DirRow{e->name ? e->name : "", e->os_path ? e->os_path : "", root || e->flag != 0});
  }
  send_dir_rows(rows.data(), (int)rows.size());
}

void ddl_cre_dir(CreateDirStmt *stmt) {
  DdlFrame frame;
  if (!sys_check_auth(frame.db(), frame.user(), 0, 0, 0, (int8_t)DIR_OBJ_KIND, ACT_CREATE))
    zm_raise(ERROR, ERR_NO_AUTH);
  const char *path = stmt->path ? stmt->path : "";
  if (path[0] != '/') zm_raise(ERROR, ERR_DIR_PATH);
  if (strchr(path + 1, '/') == nullptr) zm_raise(ERROR, ERR_DIR_ROOT);
  if (stmt->node_id != 0) {
    // Each target maps the path through its own mounts. A number no node
    // can carry is no node of the cluster.
    int32_t n = stmt->node_id;
    if (n != ALL_NODES && (n < 1 || n > UINT16_MAX)) zm_raise(ERROR, ERR_NODE_LOST);
    rmc_cre_dir(n == ALL_NODES ? 0 : (uint16_t)n, path);
  } else if (int no = make_db_dir(path)) {
    if (no == ERR_CRE_DIR) zm_raise(ERROR, ERR_CRE_DIR, path);
    zm_raise(ERROR, no);
  }
  frame.finish();
}
