// Dump path rules (dump_path.h).
#include "tools/backup/dump_path.h"

#include "tools/backup/dump_errs.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "types/srv_file.h"

void check_dump_path(const char *path) {
  if (has_dotdot(path)) zm_raise(ERROR, ERR_PATH);
  if (srv_file_protected(path)) zm_raise(ERROR, ERR_SYS_FILE, path);
  char *os = db_path_to_os_path(path);
  if (!os) zm_raise(ERROR, ERR_PATH);
  bool prot = srv_file_protected(os);
  mc_free(mc_owner(os), os);
  if (prot) zm_raise(ERROR, ERR_SYS_FILE, path);
}
