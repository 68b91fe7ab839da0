// The word-code interpreter's state and entry: `Executor` (one per thread)
// with its frame array `CallFrame` and value stack, and `call_user_func`,
// which runs a compiled `Procedure` on the calling thread.
//
// One invocation runs the entered procedure and everything it calls inline
// (stored routines, package members, local sub-procedures) in one loop; the
// interpreter is entered again only when SQL that PL code runs calls PL, and
// that nested invocation works above the caller's published `top` and
// `depth`.
//
// Calling: write the argument cells at `Executor::top`, add their number to
// it, call, then set `top` back to its value before the push. `result`
// (may be null) receives a function's value owning its memory. Modes: 0 the
// procedure's rights mode decides, 1 definer's rights, 2 the caller's ids.
//
// Memory: the frame array, the stack and the marks are the thread's
// `pl_stacks`, allocated by the thread entry (runtime/thd_mgr.cpp); the
// record itself is thread-local and rebinds when the calling thread's
// record changes. Concurrency: one thread only.
#pragma once

#include <cstdint>

#include "types/zm_var.h"

struct MemCtx;
struct Procedure;
struct Thd;

inline constexpr int32_t g_func_stack_size = 1024;   // value cells (error 6)
inline constexpr int32_t g_max_call_level = 128;     // procedure frames per invocation (error 7)
inline constexpr int32_t g_max_except_level = 128;
inline constexpr int32_t PL_FRAME_NUM = 3 * g_max_call_level + 30;                 // 414
inline constexpr int32_t PL_MARK_NUM = g_max_except_level + g_max_call_level + 10;  // 266
// Block frames stop at this depth (error 7).
inline constexpr int32_t PL_BLOCK_DEPTH_MAX = 3 * g_max_call_level;
// Variable operands from here up are package variables.
inline constexpr int32_t PL_PACK_VAR_BASE = 4096;

struct CallFrame {
  int32_t user_id;
  int32_t schema_id;
  Procedure *proc;
  int32_t *code;
  uint8_t *data;
  int32_t ret_ip;      // where the frame resumes
  int32_t base;        // first local; a block frame shares its procedure's
  int32_t top0;        // stack top when pushed
  int32_t extab;       // exception table (T-SQL: CATCH code), 0 none
  int32_t in_handler;  // 1 while one of its handlers runs
  int32_t subtab;      // sub-procedure table, for the debugger
  int32_t scope;       // -1 block, 0 procedure, n local sub-procedure n
};
static_assert(sizeof(CallFrame) == 64, "the thread entry sizes the frame array by 64-byte frames");

struct Executor {
  uint8_t *data;       // of the procedure entered last
  int32_t *code;
  Procedure *proc;
  CallFrame *frames;   // PL_FRAME_NUM, entry 0 unused
  ZMVar *stack;        // g_func_stack_size cells and 1 KB spare
  int32_t depth;       // current frame; 0 while no PL runs
  int32_t base;        // published before calling out
  int32_t top;         // next free cell, published likewise
  int32_t *marks;
  MemCtx *mem;         // where PL makes values not kept in proc_gmem
  // Thread state the runtime keeps on the thread's behalf.
  int32_t in_func;     // running a function: data changes refused
  int32_t ctx_kind;    // 2 while PL runs, else 0
  int32_t no_tcl;      // above 0: transaction control refused (triggers)
  Thd *owner;          // the thread record the arrays belong to
};

// The calling thread's record, bound to its thread record's arrays.
Executor *pl_executor();
// True while PL code runs on the calling thread.
bool pl_running();

void call_user_func(Procedure *proc, ZMVar *result, int32_t mode);

// At the start of every request: no PL runs on the thread.
void pl_request_start();
