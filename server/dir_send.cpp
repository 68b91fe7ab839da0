// SHOW DIRECTORY's result to the session's client: three columns
// (DB_PATH CHAR 256, OS_PATH CHAR 256, IS_DIR BOOLEAN), then one "R" per
// entry with the two paths in the client's character set and IS_DIR by
// the BOOLEAN type's output. All integers 32-bit big-endian.
#include <cstring>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "server/boot.h"
#include "stmt/ddl/ddl_dir.h"
#include "text/charset.h"
#include "types/bool_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

void put_i4(DBC *s, int32_t v) {
  uint8_t b[4] = {(uint8_t)((uint32_t)v >> 24), (uint8_t)((uint32_t)v >> 16), (uint8_t)((uint32_t)v >> 8),
                  (uint8_t)v};
  s->send(s, b, 4);
}

// A text as a length and its bytes in the client's character set.
void put_text(DBC *s, const char *text) {
  const CharSet *cs = s->client_charset ? s->client_charset : &zm_charset_utf8_general_ci;
  int n = 0;
  char *conv = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, text, (int)strlen(text), &n);
  put_i4(s, n);
  if (n > 0) s->send(s, conv, n);
}

void put_col(DBC *s, const char *name, int type, int prec) {
  put_text(s, name);
  put_i4(s, type);
  put_i4(s, prec);
  put_i4(s, 0);
}

void send_dir_rows(const DirRow *rows, int n) {
  DBC *s = curr_thd->dbc;
  if (s == nullptr) return;
  s->send(s, "A", 1);
  put_i4(s, 3);
  put_col(s, "DB_PATH", TID_CHAR, 256);
  put_col(s, "OS_PATH", TID_CHAR, 256);
  put_col(s, "IS_DIR", TID_BOOL, -1);
  for (int i = 0; i < n; ++i) {
    s->send(s, "R", 1);
    put_text(s, rows[i].db_path);
    put_text(s, rows[i].os_path);
    ZMVar v{};
    var_set_scalar<uint8_t>(&v, rows[i].is_dir ? 1 : 0);
    bool_output(&v, s);
  }
}

}  // namespace

void fill_dir_sender() { set_dir_sender(send_dir_rows); }
