// Numbered errors: the error table and error raising.
//
// `err_info_tab` gives each error number (0..1287) a symbolic name, a
// five-digit code shown to clients and a Chinese message that is a printf
// format for the raise arguments. The rows live in err_info.def, the one
// data file of the table; this header turns its names into constants.
//
// zm_raise(level, number, args...) formats the message, records it on the
// current thread (Thd::err_*), writes the error log and, from level 2 up,
// throws ZMEx1 (levels 2-3) or ZMEx2 (levels 4-9). Level 1 is a warning:
// recorded and logged, not thrown. Level 0 re-throws the recorded error.
// Catchers decide from the level what happens to statement, transaction and
// connection; catch ZMEx when the level does not matter.
//
// Raising is in the runtime base, below text/; the error log converts
// character sets and sits above text/, so zm_raise writes it through a hook
// that init_err_mgr registers. Before that the log is not open anyway.
//
// See also: err_info.cpp (table and look-ups), err_raise.cpp (raising and
// the parse-error list), err_reply.h (the client error reply).
#pragma once

#include <cstdint>
#include <string>

enum ErrLevel : int {
  LVL_RERAISE = 0,
  NOTICE = 1,
  USEREX = 2,
  ERROR = 3,
  ABORT = 4,
  DLOCK = 5,
  SYSEX = 7,
  NETER = 8,
  MEMER = 9,
};

// Constants of the named rows. A name given to two rows (ERR_DATA_LEN) is
// the first row's.
enum ErrNo : int {
#define ERR_ROW(no, name, code, msg) name = no,
#define ERR_ROW_ALIAS(no, name, code, msg)
#define ERR_ROW_NONAME(no, code, msg)
#include "base/err_info.def"
#undef ERR_ROW
#undef ERR_ROW_ALIAS
#undef ERR_ROW_NONAME
};

inline constexpr int ERR_INFO_NUM = 1288;

struct ErrInfo {
  int32_t no;
  const char *name;        // "" when the row has none
  int32_t code;
  const char *msg;         // UTF-8 printf format; may be ""
};

extern const ErrInfo err_info_tab[ERR_INFO_NUM];

// The thrown object: 8 bytes, no virtual functions.
struct ZMEx {
  int32_t level;
  int32_t no;
};
struct ZMEx1 : ZMEx {};
struct ZMEx2 : ZMEx {};

void zm_raise(int level, int no, ...);
[[noreturn]] void zm_raise0();
void zm_raise2(int level, int no);
void set_error(int level, int no, ...);
void add_parse_error(int no, ...);
// The parser begins another statement of its list: a later record is
// dropped for a text already recorded only within that statement, so each
// bad statement of a request keeps its own error.
void parse_errors_next_stmt();
void clear_error();
// The raised error and its position only: the parse errors collected on
// the thread stay (a compilation's errors outlive the failed look-ups of
// the statements it analyses after them).
void clear_raised_error();

// Writes one raised error (level, number, code, formatted message) to the
// error log. Registered once at start-up; readers load it with acquire, so
// a raise on any thread sees a fully set-up log behind the pointer.
using ErrLogHook = void (*)(int level, int no, int code, const char *text);
// Filled by: runtime/log_file.cpp `init_err_mgr`.
void set_err_log_hook(ErrLogHook hook);
// The installed function (the start-up check of the doors).
ErrLogHook err_log_hook_now();

const ErrInfo *get_sys_err_info(const char *name);
const ErrInfo *get_sys_err_info_by_code(int code);
const char *err_level_name(int level);
