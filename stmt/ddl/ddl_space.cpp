/*
 * Turns tablespace statements into storage calls, either on this node or through the remote
 * multi-node calls. Rights and file names are checked first, then local_only picks the path, and
 * both paths end in finish(). The remote path returns early, so the steps after it, such as
 * setting up the overflow manager or saving the control files, are this node's local work.
 */
#include "stmt/ddl/ddl_space.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/pe/rmc_space.h"
#include "cluster/setup/clu_setup.h"
#include "stmt/ddl/ddl_frame.h"
#include "runtime/sys_state.h"
#include "stmt/ddl/admin_codes.h"
#include "storage/file/ctl_file.h"
#include "storage/heap/ov_store.h"
#include "storage/space/space.h"

namespace {

constexpr int SPACE_ALL_NODES = -1;
constexpr int ERR_ADD_FILE = 391, ERR_CHG_FILE = 392;   // refused by the storage routine
constexpr int ERR_NODE_LOST = 1125;

// Filled by position: path, maximum, size, step. The maximum comes before the size, so a change in
// TFile's field order must be followed here.
TFile tfile_of(const DataFileRec *r) { return TFile{r->path, r->max_size, r->size, r->next}; }

void check_file_name(const DataFileRec *r) {
  if (!data_file_name_ok(r->path)) zm_raise(ERROR, 881, r->path ? r->path : "");
}

// The statement's node clause: true for this node alone; otherwise the
// target of the remote call (0: every alive node, this one included).
bool local_only(int node, uint16_t &target) {
  // `target` is written only when the answer is false. On node 3, a clause of 0 or 3 is local, 5
  // gives target 5, -1 gives target 0, and 70000 raises 1125 because it does not fit 16 bits.
  if (node == 0 || node == my_node_id) return true;
  if (node != SPACE_ALL_NODES && (node < 1 || node > UINT16_MAX)) zm_raise(ERROR, ERR_NODE_LOST);
  target = node == SPACE_ALL_NODES ? 0 : (uint16_t)node;
  return false;
}

}  // namespace

bool data_file_name_ok(const char *path) {
  // A null path counts as length 0, and the length test also keeps `path + n - 4` inside the
  // string. "a.dbf" has five characters and passes; ".DBF" alone has four and fails.
  size_t n = path ? strlen(path) : 0;
  return n > 4 && strcasecmp(path + n - 4, ".DBF") == 0;
}

void ddl_cre_space(CreatespacStmt *stmt) {
  DdlFrame frame;
  frame.audit(ADM_AUDIT_SPACE, 0, 0, stmt->space_name, ADM_KIND_SPACE, ADM_ACT_CREATE);
  frame.check_right(0, 0, 0, ADM_KIND_SPACE, ADM_ACT_CREATE);
  std::vector<TFile> files;
  // Every file is checked before the first storage call, so a bad name late in the list stops the
  // statement with no file made.
  for (List *l = stmt->files; l; l = l->next) {
    auto *r = (DataFileRec *)l->data.ptr;
    check_file_name(r);
    files.push_back(tfile_of(r));
  }
  uint16_t target = 0;
  if (!local_only(stmt->node_id, target)) {
    rmc_cre_space(target, stmt->space_name, files.data(), (int)files.size(), stmt->space_type);
    frame.finish();
    return;
  }
  Tablespace *ts = create_tablespace(stmt->space_name, files.data(), (int)files.size(), stmt->space_type);
  if (ts == nullptr) zm_raise(ERROR, ERR_CRE_SPACE);
  init_ov_mgr4new_space(ts);
  frame.finish();
}

void ddl_alt_space(AlterspacStmt *stmt) {
  DdlFrame frame;
  frame.audit(ADM_AUDIT_SPACE, 0, 0, stmt->space_name, ADM_KIND_SPACE, ADM_ACT_ALTER);
  // Altering asks for the CREATE right on tablespaces, while the audit entry records ALTER.
  frame.check_right(0, 0, 0, ADM_KIND_SPACE, ADM_ACT_CREATE);
  const DataFileRec *r = stmt->file;
  check_file_name(r);
  // Zero sizes skip the comparison. With size 100 and maximum 120, a step of 30 raises 1225 since
  // 120 is below 130; a step of 20 just fits.
  if (r->size > 0 && r->max_size > 0) {
    if (r->max_size < r->size) zm_raise(ERROR, 1224);
    if (r->next > 0 && r->max_size < r->size + r->next) zm_raise(ERROR, 1225);
  }
  TFile f = tfile_of(r);
  bool adding = stmt->action == '+';
  uint16_t target = 0;
  if (!local_only(stmt->node_id, target)) {
    if (adding)
      rmc_add_space_file(target, stmt->space_name, f);
    else
      rmc_chg_space_file(target, stmt->space_name, f);
    frame.finish();
    return;
  }
  // Clears older errors, so that a level of 2 or more below comes from the storage call. That
  // error is raised again as it is; 391 or 392 serves only when the call failed without one.
  clear_error();
  bool ok = adding ? add_space_file(stmt->space_name, &f) : chg_space_file_attr(stmt->space_name, &f);
  if (!ok) {
    if (curr_thd->err_level >= 2) zm_raise0();
    zm_raise(ERROR, adding ? ERR_ADD_FILE : ERR_CHG_FILE);
  }
  save_ctl_all();
  frame.finish();
}
