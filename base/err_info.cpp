// The error table, built from err_info.def, and its look-ups by name, by
// code and by level.
#include "base/err.h"

#include <cstddef>

#include "base/setup.h"

const ErrInfo err_info_tab[ERR_INFO_NUM] = {
#define ERR_ROW(no, name, code, msg) {no, #name, code, msg},
#define ERR_ROW_ALIAS(no, name, code, msg) {no, #name, code, msg},
#define ERR_ROW_NONAME(no, code, msg) {no, "", code, msg},
#include "base/err_info.def"
#undef ERR_ROW
#undef ERR_ROW_ALIAS
#undef ERR_ROW_NONAME
};

static_assert(sizeof(err_info_tab) / sizeof(err_info_tab[0]) == ERR_INFO_NUM);

const ErrInfo *get_sys_err_info(const char *name) {
  if (!name) return nullptr;
  for (const ErrInfo &e : err_info_tab)
    if (e.name[0] && astricmp(e.name, name) == 0) return &e;
  return nullptr;
}

const ErrInfo *get_sys_err_info_by_code(int code) {
  for (const ErrInfo &e : err_info_tab)
    if (e.code == code) return &e;
  return nullptr;
}

// Level names as written to the error log, 8 columns wide; level 6 and
// unknown levels have none (the log writes "L%02d").
const char *err_level_name(int level) {
  switch (level) {
    case NOTICE: return "NOTICE  ";
    case USEREX: return "USEREX  ";
    case ERROR: return "ERROR   ";
    case ABORT: return "ABORT   ";
    case DLOCK: return "DLOCK   ";
    case SYSEX: return "SYSEX   ";
    case NETER: return "NETER   ";
    case MEMER: return "MEMER   ";
    default: return nullptr;
  }
}
