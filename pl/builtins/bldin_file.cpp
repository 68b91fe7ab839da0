// The listing is SHOW DIRECTORY's: the same rights, only inside the
// mounts, never through a ".." part. Every failure (no right, a bad path,
// nothing to list) leaves the result NULL; the root lists the mounts with
// the flag 0.
#include "pl/builtins/bldin_file.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "pl/builtins/bldin_util.h"
#include "pl/values/coll_append.h"
#include "pl/values/pls_obj.h"
#include "runtime/path_map.h"
#include "stmt/ddl/ddl_dir.h"
#include "text/charset.h"
#include "types/zm_var.h"

namespace {

constexpr int32_t kMembers = 3;

// A UTF-8 text in the database character set, by the cell rule.
void set_db_text(ZMVar *cell, const char *utf8) {
  const CharSet *cs = curr_thd->db_cs ? curr_thd->db_cs : &zm_charset_utf8_general_ci;
  int n = 0;
  int len = (int)strlen(utf8);
  const char *conv = len ? strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, utf8, len, &n) : utf8;
  bldin_set_bytes(cell, conv, (uint32_t)n);
}

}  // namespace

void dbms_file_list(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return;
  Thd *t = curr_thd;
  if (!may_show_dirs(pub_load(t->db_id), bldin_caller())) return;
  std::string path = bldin_utf8(&args[0]);
  if (has_dotdot(path.c_str())) return;
  DirList *l = get_dirs(path.c_str());
  if (l == nullptr || l->count == 0) return;
  bool root = path == "/";
  PlsTab *tab = make_pls_tab(l->count, false, PLS_RECORD);
  set_obj_cell(res, tab, false);
  tab_append_r(tab, kMembers, l->count, false);
  int32_t i = 1;
  for (DirItem *e = l->first; e; e = e->next, ++i) {
    Record *r = (Record *)tab_slot(tab, i)->data.ptr;
    var_set_scalar<uint8_t>(&r->vals[0], root ? 0 : (e->flag ? 1 : 0));
    set_db_text(&r->vals[1], e->name ? e->name : "");
    set_db_text(&r->vals[2], e->os_path ? e->os_path : "");
  }
}
