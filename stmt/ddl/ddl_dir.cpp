#include "stmt/ddl/ddl_dir.h"

#include <cstdint>
#include <cstring>
#include <atomic>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "cluster/pe/rmc_dir.h"
#include "stmt/ddl/ddl_frame.h"
#include "runtime/path_map.h"
#include "stmt/ddl/admin_codes.h"
#include "stmt/ddl/ddl_codes.h"
#include "storage/file/file_check.h"

namespace {

constexpr int DIR_OBJ_KIND = 20;
constexpr int ACT_DB_41 = 41, ACT_DB_42 = 42;
constexpr int ERR_DIR_PATH = 494, ERR_DIR_ROOT = 495;
constexpr int ERR_NODE_LOST = 1125;
constexpr int32_t ALL_NODES = -1;

std::atomic<DirSendFn> g_send{nullptr};

void send_rows(const DirRow *rows, int n) {
  DirSendFn f = g_send.load(std::memory_order_acquire);
  if (f == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(rows, n);
}

// The listing is shown to holders of one of three rights; a session
// without a database holds none of them.
bool may_list(int32_t db, int32_t user) {
  if (db <= 0) return false;
  return sys_check_auth(db, user, 0, 0, 0, (int8_t)ADM_KIND_SPACE, ACT_CREATE) ||
         sys_check_auth(db, user, 0, 0, 0, (int8_t)ADM_KIND_DATABASE, ACT_DB_41) ||
         sys_check_auth(db, user, 0, 0, 0, (int8_t)ADM_KIND_DATABASE, ACT_DB_42);
}

}  // namespace

void set_dir_sender(DirSendFn fn) { g_send.store(fn, std::memory_order_release); }

void ddl_show_dir(ShowDirStmt *stmt) {
  std::vector<DirRow> rows;
  const char *path = stmt->path ? stmt->path : "";
  Thd *t = curr_thd;
  if (may_list(t->db_id, t->user_id) && !has_dotdot(path)) {
    // The root lists the mounts, every one a directory (their flag says
    // where the mount came from); below it the flag is the entry's kind.
    bool root = strcmp(path, "/") == 0;
    if (DirList *l = get_dirs(path))
      for (DirItem *e = l->first; e; e = e->next)
        rows.push_back(DirRow{e->name ? e->name : "", e->os_path ? e->os_path : "", root || e->flag != 0});
  }
  send_rows(rows.data(), (int)rows.size());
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
