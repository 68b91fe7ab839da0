// What the built-in handlers share: their common errors, reading argument
// cells and writing results by the cell rules.
//
// Results: values of up to 8 bytes sit in the data word; longer ones in
// the cell's own buffer (allocated from the current memory context at the
// needed size, regrown to twice it), with the out-of-line flag. Errors are
// raised at level 3 so that the calling block's handlers can take them.
#pragma once

#include <cstdint>
#include <string>

struct ZMVar;

inline constexpr int ERR_BLDIN_ARG = 578;       // argument error
inline constexpr int ERR_BLDIN_NULL_ARG = 1179;  // no argument may be NULL or empty

// 245 with the routine's name: a row whose handler has not landed.
[[noreturn]] void bldin_not_built(const char *routine);
// 578.
[[noreturn]] void bldin_arg_error();
// 1179.
[[noreturn]] void bldin_null_arg();
// 188 unless the session's current database is the system database.
void bldin_need_sys_db();
// The user whose rights a handler checks: the session's, since a system
// package runs with its owner's rights; the thread's without a session.
int32_t bldin_caller();
// 168 unless that user is SYSDBA (user 1) or internal.
void bldin_need_sysdba();

// The argument's text converted from the session's database character set
// to UTF-8; empty for NULL.
std::string bldin_utf8(const ZMVar *arg);
// The argument's value as an INTEGER (4 bytes), or `dflt` when NULL.
int32_t bldin_i4(const ZMVar *arg, int32_t dflt);

void bldin_set_i4(ZMVar *res, int32_t v);
void bldin_set_i8(ZMVar *res, int64_t v);
void bldin_set_bool(ZMVar *res, bool v);
// `n` bytes by the cell rule above (the own buffer of `res` reused).
void bldin_set_bytes(ZMVar *res, const void *p, uint32_t n);
// The target of an OUT argument: the referred cell, or null when the
// argument is no reference.
ZMVar *bldin_out_target(ZMVar *arg);
// Whether an OUT argument's target lives in the global PL memory (a package
// variable): what is stored into it must be allocated there, as it outlives
// the statement. The reference carries the mark before the first store.
bool bldin_out_global(const ZMVar *arg);
// Empties a target: an owned object freed, length and data zeroed (NULL);
// the own buffer stays with its size for reuse.
void bldin_empty(ZMVar *target);
