// The system-variable table and the readers of SET values.
#include "net/sys_vars.h"

#include <cstdint>

#include "base/err.h"

namespace {

// Finds system variables by name and turns the texts of SET into values. get_var_token does a
// binary search over sys_var_tab, so a new row must go in at its sorted place or lookups may miss
// it and others. The order is by byte value, where '_' follows the capital letters: CLUSTERS
// stands before CLUSTER_FAULT_LEVEL. safe_atoi and safe_atob raise an error on bad text instead of
// falling back to a default.
inline constexpr int ERR_NOT_BOOL = 559;
inline constexpr int ERR_NOT_UINT = 560;

// Folds ASCII letters alone and ignores the locale, so bytes of multi-byte characters pass
// unchanged.
char fold(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

}  // namespace

bool var_text_eq(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  // The loop stops at the first end of either text, so equality here means that both ended
  // together: "ON" against "ONE" compares the terminator with 'E' and fails. Neither pointer may
  // be null.
  return *a == *b;
}

// The descriptions are the texts clients have always been shown.
const SysVar sys_var_tab[SYS_VAR_NUM] = {
    {"ALIGN_TRANID", 14, 1, 0, "align all nodes transaction id and return it"},
    {"ANALYZE_TIME", 46, 1, 0, "set auto analyze time"},
    {"AUTO_COMMIT", 1, 0, 0, "automatic commit after command executed?"},
    {"BUILD_TIME", 50, 1, 1, "build time"},
    {"CATA_CAPS", 39, 1, 1, ""},
    {"CHARSETS", 24, 1, 1, "system charactor sets informations"},
    {"CLIENT_ENCODING", 5, 0, 0, "client charactor set name of current session"},
    {"CLUSTERS", 36, 0, 1, ""},
    {"CLUSTER_FAULT_LEVEL", 55, 0, 0, "cluster fault level control node service level"},
    {"COMPATIBLE_MODE", 53, 0, 0, "database compatible mode 0:none 1:oracle"},
    {"COPYRIGHT", 49, 1, 1, "copyright informations"},
    {"CTL_VARS", 34, 0, 1, ""},
    {"CURRENT_SCHEMA", 2, 0, 0, "current schema name of current session"},
    {"CURSORS", 33, 0, 1, ""},
    {"DATA_TYPES", 21, 1, 1, "system data type informations"},
    {"DB_INFO", 19, 1, 1, "current database informations"},
    {"DB_KERNEL", 54, 1, 1, "database kernel version"},
    {"DEBUG_PIPE", 32, 0, 0, ""},
    {"DEBUG_PRINT", 38, 1, 0, "enable print debug infomation"},
    {"EMPTY_STR_AS_NULL", 13, 0, 0, ""},
    {"ENCRYPTORS", 47, 0, 0, ""},
    {"EXCLUDE_ERRNO", 42, 1, 0, "no regged errno"},
    {"FILTER_POLICY", 8, 0, 0, ""},
    {"GSTORES", 35, 0, 1, ""},
    {"ISO_LEVEL", 43, 0, 0, "isolation level of current transaction"},
    {"LOCK_TIMEOUT", 6, 0, 0, "lock timeout of current session(unit:ms,if 0 then infinite)"},
    {"MACHINE_TYPE", 27, 1, 1, "machine type"},
    {"MAINTENANCE_MODE", 15, 1, 0, ""},
    {"MAX_SEND_DEPTH", 41, 1, 0, "message send queue depth"},
    {"MEM_STATUS", 25, 1, 1, "system memory status"},
    {"METHODS", 22, 1, 1, "system buildin functions informations"},
    {"MSG_TIMEOUT", 51, 1, 1, "message timeout time for maintain"},
    {"MSG_TIMEOUT_ALL", 52, 1, 1, "message timeout time for maintain"},
    {"NLS_DATE_FORMAT", 7, 0, 0, "time date time format of surrent session"},
    {"OPERATORS", 23, 1, 1, "system buildin operators informations"},
    {"OPTIMIZER_MODE", 16, 0, 0, ""},
    {"OS_TYPE", 26, 1, 1, "OS name"},
    {"PROCEDURE_LANGUAGE", 9, 0, 0, "procedure language(TSQL or PL/SQL)"},
    {"RETURN_LOB_DESCRI", 12, 0, 0, ""},
    {"RETURN_REFCUR_ID", 11, 0, 0, "whether or not return ref cursor as cursor id(if not,system will return ref cursor as result set)"},
    {"RETURN_ROWID", 10, 0, 0, "whether or not return additive rowid when query"},
    {"RUN_INFO", 28, 1, 1, "running informations"},
    {"SCHEMA", 2, 0, 0, "current schema name of current session"},
    {"SERVER_INFO", 17, 1, 1, "server name,ip,port..."},
    {"SESSION_CMDSTR", 44, 1, 1, "sql string is executing on sessions"},
    {"SESSION_ISO_LEVEL", 43, 0, 0, "isolation level of current transaction"},
    {"SESSION_USER", 30, 0, 0, "current schema name of current session"},
    {"STRICTLY_COMMIT", 3, 0, 0, "whether or not strictly commit"},
    {"SYS_VARS", 37, 1, 1, "variable description"},
    {"THD_STATUS", 20, 1, 1, "service threads current status"},
    {"TRACE_PRINT", 45, 1, 0, "enable print trace infomation"},
    {"TRANS_READONLY", 31, 0, 0, "is current transaction readonly?"},
    {"VERSION", 18, 1, 1, "server version"},
    {"XDBUG_CMD", 40, 1, 1, "debug command"},
};

// Looking up "version" probes rows 26, 40, 47, 50 and 52 and returns 18. A null name gives 0, like
// an unknown one, and 0 is also VT_SETUP.
int32_t get_var_token(const char *name) {
  if (!name) return 0;
  int lo = 0, hi = SYS_VAR_NUM - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    const char *t = sys_var_tab[mid].name;
    const char *n = name;
    // Signed bytes, as the table's order was made.
    int cmp = 0;
    for (;; ++t, ++n) {
      // Just the caller's name is folded; the table must hold upper case, or its row could not be
      // matched.
      signed char a = (signed char)*t, b = (signed char)fold(*n);
      if (a != b) {
        cmp = a < b ? -1 : 1;
        break;
      }
      // Reached on equal bytes, so a zero means both texts ended and cmp stays 0. A mere prefix
      // differs earlier: MSG_TIMEOUT against MSG_TIMEOUT_ALL compares 0 with '_'.
      if (!a) break;
    }
    if (cmp == 0) return sys_var_tab[mid].token;
    // A negative cmp means the table's name sorts before the wanted one, so the search goes on in
    // the upper half.
    if (cmp < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

// A null text counts as empty and gives 0.
int32_t safe_atoi(const char *text) {
  int64_t v = 0;
  for (const char *p = text ? text : ""; *p; ++p) {
    // Signs and blanks are refused as well, so "-1" and " 5" raise the error and a result is not
    // negative.
    if (*p < '0' || *p > '9') zm_raise(ERROR, ERR_NOT_UINT);
    // The limit is tested after each digit, so v stays at or below 21474836479 and cannot overflow
    // 64 bits however long the text is. "2147483647" passes; "2147483648" fails on its last digit.
    v = v * 10 + (*p - '0');
    // A value beyond 32 bits would wrap into another setting.
    if (v > INT32_MAX) zm_raise(ERROR, ERR_NOT_UINT);
  }
  return (int32_t)v;
}

// Letter case does not matter, but "1", "0", an empty text and null are all errors, not false.
bool safe_atob(const char *text) {
  if (text && (var_text_eq(text, "TRUE") || var_text_eq(text, "ON"))) return true;
  if (text && (var_text_eq(text, "FALSE") || var_text_eq(text, "OFF"))) return false;
  zm_raise(ERROR, ERR_NOT_BOOL);
  return false;
}

const char *iso_level_name(uint32_t level) {
  static const char *const names[] = {"READ ONLY", "READ COMMITTED", "CONSISTENCY READ", "REPEATABLE READ",
                                      "SERIALIZABLE"};
  // The bound must follow the length of names. A negative level turns into a large unsigned value
  // and so gives null too. The texts are static and must not be freed.
  return level <= 4 ? names[level] : nullptr;
}
