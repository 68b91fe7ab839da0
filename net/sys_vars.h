// The system variables of SET and SHOW: the table of names the server
// knows by itself (`sys_var_tab`, sorted by name in ASCII order, two names
// may share a token), their lookup and the value readers SET uses.
//
// Errors: safe_atoi 560 (not only digits, or beyond 32 bits), safe_atob
// 559 (not ON/OFF/TRUE/FALSE).
// Concurrency: the table is constant.
#pragma once

#include <cstdint>

enum VarToken : int32_t {
  VT_SETUP = 0,  // not in the table: a key of the settings table
  VT_AUTO_COMMIT = 1,
  VT_CURRENT_SCHEMA = 2,
  VT_STRICTLY_COMMIT = 3,
  VT_TIMEZONE = 4,
  VT_CLIENT_ENCODING = 5,
  VT_LOCK_TIMEOUT = 6,
  VT_NLS_DATE_FORMAT = 7,
  VT_FILTER_POLICY = 8,
  VT_PROCEDURE_LANGUAGE = 9,
  VT_RETURN_ROWID = 10,
  VT_RETURN_REFCUR_ID = 11,
  VT_RETURN_LOB_DESCRI = 12,
  VT_EMPTY_STR_AS_NULL = 13,
  VT_ALIGN_TRANID = 14,
  VT_MAINTENANCE_MODE = 15,
  VT_OPTIMIZER_MODE = 16,
  VT_SERVER_INFO = 17,
  VT_VERSION = 18,
  VT_DB_INFO = 19,
  VT_THD_STATUS = 20,
  VT_DATA_TYPES = 21,
  VT_METHODS = 22,
  VT_OPERATORS = 23,
  VT_CHARSETS = 24,
  VT_MEM_STATUS = 25,
  VT_OS_TYPE = 26,
  VT_MACHINE_TYPE = 27,
  VT_RUN_INFO = 28,
  VT_ENABLE_AUDIT = 29,
  VT_SESSION_USER = 30,
  VT_TRANS_READONLY = 31,
  VT_DEBUG_PIPE = 32,
  VT_CURSORS = 33,
  VT_CTL_VARS = 34,
  VT_GSTORES = 35,
  VT_CLUSTERS = 36,
  VT_SYS_VARS = 37,
  VT_DEBUG_PRINT = 38,
  VT_CATA_CAPS = 39,
  VT_XDBUG_CMD = 40,
  VT_MAX_SEND_DEPTH = 41,
  VT_EXCLUDE_ERRNO = 42,
  VT_ISO_LEVEL = 43,
  VT_SESSION_CMDSTR = 44,
  VT_TRACE_PRINT = 45,
  VT_ANALYZE_TIME = 46,
  VT_ENCRYPTORS = 47,
  VT_COPYRIGHT = 49,
  VT_BUILD_TIME = 50,
  VT_MSG_TIMEOUT = 51,
  VT_MSG_TIMEOUT_ALL = 52,
  VT_COMPATIBLE_MODE = 53,
  VT_DB_KERNEL = 54,
  VT_CLUSTER_FAULT_LEVEL = 55,
};

struct SysVar {
  const char *name;         // upper case
  int32_t token;            // VarToken
  uint8_t is_global;        // server-wide
  uint8_t read_only;        // shown with access "R", else "R/W"
  const char *description;
};

inline constexpr int SYS_VAR_NUM = 54;
extern const SysVar sys_var_tab[SYS_VAR_NUM];

// The token of a name (ASCII letters folded to upper case), 0 when the
// table has no such row.
int32_t get_var_token(const char *name);
// Decimal digits only to a 32-bit value; "" gives 0.
int32_t safe_atoi(const char *text);
bool safe_atob(const char *text);
// Whether two texts are equal with ASCII letters folded to upper case.
bool var_text_eq(const char *a, const char *b);

// The isolation level's name as SHOW tells it (0-4), null above 4.
const char *iso_level_name(uint32_t level);
