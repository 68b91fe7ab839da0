// BACKFILE_TYPE(path): what kind of backup or export file a database path
// names — "db_exp" (database export), "tab_exp" (table export), "sys_back"
// (system backup) or "unknown". The path goes through the path map; the
// container is read through the backup layer (late_hooks.h).
//
// The first entry's name is "<product> Dump File" or "<product> Backup
// File"; only the part from the first blank on is compared (ASCII case
// ignored). An export carries a second name record after the first
// ("S", 4-byte length, bytes); a database export has a "$SYS_TABLES" entry.
#include <cstdint>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/late_funcs.h"
#include "types/late_hooks.h"
#include "types/zm_var.h"

namespace {

bool ascii_ieq(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = (char)(x - 32);
    if (y >= 'a' && y <= 'z') y = (char)(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// Frees a block of the current context's family on every way out.
struct BlockGuard {
  void *p = nullptr;
  ~BlockGuard() {
    if (p) mc_free(mc_owner(p), p);
  }
};

// Closes the container on every way out, errors included.
struct FileGuard {
  const BackupHooks *h;
  void *f;
  ~FileGuard() { h->close(f); }
};

const char *classify(const BackupHooks *h, void *f) {
  const char *name = h->first_entry(f);
  if (!name) return "unknown";
  const char *rest = strchr(name, ' ');
  if (!rest) return "unknown";
  if (ascii_ieq(rest, " Backup File")) return "sys_back";
  if (!ascii_ieq(rest, " Dump File")) return "unknown";
  char tag = 0;
  if (h->read(f, &tag, 1) != 1 || tag != 'S') zm_raise(ERROR, ERR_DATA_FORMAT);
  unsigned char lenb[4];
  if (h->read(f, lenb, 4) == 4) {
    uint32_t left;
    memcpy(&left, lenb, 4);
    char skip[512];
    while (left > 0) {
      int want = left < sizeof skip ? (int)left : (int)sizeof skip;
      int got = h->read(f, skip, want);
      if (got <= 0) break;
      left -= (uint32_t)got;
    }
  }
  return h->to_entry(f, "$SYS_TABLES") ? "db_exp" : "tab_exp";
}

}  // namespace

void test_backf_type(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  const BackupHooks *h = backup_hooks("BACKFILE_TYPE: backup files");
  Thd *thd = curr_thd;
  const CharSet *from = thd && thd->db_cs ? thd->db_cs : err_cset;
  BlockGuard utf8, os;
  // A length of 0 would mean a zero-terminated source to strconv.
  uint32_t n = var_len(a);
  utf8.p = strconv(curr_mem(), from, &zm_charset_utf8_general_ci, n ? var_ptr(a) : "", (int)n,
                   nullptr);
  os.p = db_path_to_os_path((const char *)utf8.p);
  const char *kind = "unknown";
  if (os.p) {
    if (void *f = h->open((const char *)os.p)) {
      FileGuard g{h, f};
      kind = classify(h, f);
    }
  }
  SetStr(r, kind, (uint32_t)strlen(kind));
}
