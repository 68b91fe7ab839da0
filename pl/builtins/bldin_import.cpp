// Both forms need the right a system restore asks for (168). A NULL
// argument or a mode outside 0 to 2 imports nothing and answers INTEGER 0;
// otherwise the answer is the BIGINT count of rows received.
#include "pl/builtins/bldin_import.h"

#include <atomic>
#include <string>

#include "base/err.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "pl/builtins/bldin_util.h"
#include "types/zm_var.h"

namespace {

constexpr int kRightRestore = 42;
constexpr uint32_t kMaxMode = 2;

std::atomic<ImportStreamFn> g_import_fn{nullptr};

void need_restore_right() {
  if (!sys_check_auth(pub_load(curr_thd->db_id), bldin_caller(), 0, 0, 0, 0, kRightRestore))
    zm_raise(ERROR, ERR_NO_AUTH);
}

bool flag_of(const ZMVar *v) { return var_len(v) >= 1 && *(const uint8_t *)var_ptr(v) == 1; }

void run_import(ZMVar *args, ZMVar *res, int nargs, const ZMVar *delim_arg, const ZMVar *flag_arg) {
  need_restore_right();
  for (int i = 0; i < nargs; ++i)
    if (var_is_null(&args[i])) return bldin_set_i4(res, 0);
  uint32_t mode = (uint32_t)var_get<int32_t>(&args[1]);
  if (mode > kMaxMode) return bldin_set_i4(res, 0);
  std::string table = bldin_utf8(&args[0]);
  // The delimiter is a byte of the stream as sent, never converted.
  char delim = delim_arg && var_len(delim_arg) > 0 ? var_ptr(delim_arg)[0] : 0;
  int64_t n = import_table_from_stream(table.c_str(), (int)mode, 0, delim, flag_of(flag_arg));
  bldin_set_i8(res, n);
}

}  // namespace

void set_import_stream_fn(ImportStreamFn fn) { g_import_fn.store(fn, std::memory_order_release); }

int64_t import_table_from_stream(const char *table, int mode, int kind, char delim, bool rebuild) {
  ImportStreamFn fn = g_import_fn.load(std::memory_order_acquire);
  if (fn == nullptr) bldin_not_built("import_table_from_stream");
  return fn(table, mode, kind, delim, rebuild);
}

void bldin_import_table_from_txt(ZMVar *args, ZMVar *res) { run_import(args, res, 4, &args[2], &args[3]); }
void bldin_import_table_from_net(ZMVar *args, ZMVar *res) { run_import(args, res, 3, nullptr, &args[2]); }
