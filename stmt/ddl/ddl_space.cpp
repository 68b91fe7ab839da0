#include "stmt/ddl/ddl_space.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/setup/clu_setup.h"
#include "stmt/ddl/ddl_frame.h"
#include "runtime/sys_state.h"
#include "stmt/ddl/admin_codes.h"
#include "storage/file/ctl_file.h"
#include "storage/heap/ov_store.h"
#include "storage/space/space.h"

namespace {

constexpr int SPACE_ALL_NODES = -1;
constexpr int ERR_ADD_FILE = 391, ERR_CHG_FILE = 392;

TFile tfile_of(const DataFileRec *r) { return TFile{r->path, r->max_size, r->size, r->next}; }

void check_file_name(const DataFileRec *r) {
  if (!data_file_name_ok(r->path)) zm_raise(ERROR, 881, r->path ? r->path : "");
}

// Whether the statement's node clause means this node alone.
void require_local(int node) {
  if (node == 0 || node == my_node_id) return;
  if (node == SPACE_ALL_NODES) {
    for (int32_t id = 1; id <= clu_node_num; ++id) {
      if (id == my_node_id || clu_nodes == nullptr || clu_nodes[id - 1].id == 0) continue;
      if (clu_nodes[id - 1].state.load() == NODE_ALIVE) zm_raise(ERROR, ERR_NO_SUPPORT);
    }
    return;
  }
  zm_raise(ERROR, ERR_NO_SUPPORT);
}

}  // namespace

bool data_file_name_ok(const char *path) {
  size_t n = path ? strlen(path) : 0;
  return n > 4 && strcasecmp(path + n - 4, ".DBF") == 0;
}

void ddl_cre_space(CreatespacStmt *stmt) {
  DdlFrame frame;
  frame.audit(ADM_AUDIT_SPACE, 0, 0, stmt->space_name, ADM_KIND_SPACE, ADM_ACT_CREATE);
  frame.check_right(0, 0, 0, ADM_KIND_SPACE, ADM_ACT_CREATE);
  std::vector<TFile> files;
  for (List *l = stmt->files; l; l = l->next) {
    auto *r = (DataFileRec *)l->data.ptr;
    check_file_name(r);
    files.push_back(tfile_of(r));
  }
  require_local(stmt->node_id);
  Tablespace *ts = create_tablespace(stmt->space_name, files.data(), (int)files.size(), stmt->space_type);
  if (ts == nullptr) zm_raise(ERROR, ERR_CRE_SPACE);
  init_ov_mgr4new_space(ts);
  frame.finish();
}

void ddl_alt_space(AlterspacStmt *stmt) {
  DdlFrame frame;
  frame.audit(ADM_AUDIT_SPACE, 0, 0, stmt->space_name, ADM_KIND_SPACE, ADM_ACT_ALTER);
  frame.check_right(0, 0, 0, ADM_KIND_SPACE, ADM_ACT_CREATE);
  const DataFileRec *r = stmt->file;
  check_file_name(r);
  if (r->size > 0 && r->max_size > 0) {
    if (r->max_size < r->size) zm_raise(ERROR, 1224);
    if (r->next > 0 && r->max_size < r->size + r->next) zm_raise(ERROR, 1225);
  }
  require_local(stmt->node_id);
  TFile f = tfile_of(r);
  bool adding = stmt->action == '+';
  clear_error();
  bool ok = adding ? add_space_file(stmt->space_name, &f) : chg_space_file_attr(stmt->space_name, &f);
  if (!ok) {
    if (curr_thd->err_level >= 2) zm_raise0();
    zm_raise(ERROR, adding ? ERR_ADD_FILE : ERR_CHG_FILE);
  }
  save_ctl_all();
  frame.finish();
}
