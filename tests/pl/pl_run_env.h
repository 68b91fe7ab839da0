// The interpreter tests' environment: the thread's PL arrays as the thread
// entry allocates them, a small assembler of word code for cases the
// compiler does not reach, a probe built-in that copies what the
// interpreter published, and running a procedure with its outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/proc_env.h"
#include "pl/runtime/procedure.h"
#include "pl/word_code.h"
#include "pl_env.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

// The arrays of runtime/thd_mgr.cpp for a test's own thread record.
class PlStacksScope {
 public:
  explicit PlStacksScope(Thd *thd) : thd_(thd) {
    init_proc_env();
    thd->pl_stacks[0] = calloc(PL_FRAME_NUM, 64);
    thd->pl_stacks[1] = calloc(1, g_func_stack_size * 24 + 1024);
    thd->pl_stacks[2] = calloc(PL_MARK_NUM, 4);
  }
  ~PlStacksScope() {
    for (void *&s : thd_->pl_stacks) {
      free(s);
      s = nullptr;
    }
  }
  PlStacksScope(const PlStacksScope &) = delete;
  PlStacksScope &operator=(const PlStacksScope &) = delete;

 private:
  Thd *thd_;
};

// Word code by hand: a routine header at 0, instructions, a data area.
struct Asm {
  std::vector<int32_t> code{0, 0};
  std::vector<uint8_t> data;
  std::vector<CodeSrcPos> srcpos;

  Asm &op(int32_t opcode, std::initializer_list<int32_t> words = {}) {
    code.push_back(opcode);
    code.insert(code.end(), words);
    return *this;
  }
  Asm &op_ptr(int32_t opcode, const void *p, std::initializer_list<int32_t> words = {}) {
    code.push_back(opcode);
    size_t at = code.size();
    code.push_back(0);
    code.push_back(0);
    put_code_ptr(code.data(), (int32_t)at, p);
    code.insert(code.end(), words);
    return *this;
  }
  int32_t here() const { return (int32_t)code.size(); }
  // A length-prefixed item; its offset.
  int32_t item(const void *bytes, int32_t n) {
    while (data.size() % 4) data.push_back(0);
    int32_t off = (int32_t)data.size();
    data.resize(data.size() + 4 + (size_t)n + 2, 0);
    memcpy(data.data() + off, &n, 4);
    if (n) memcpy(data.data() + off + 4, bytes, (size_t)n);
    return off;
  }
  int32_t text(const std::string &s) { return item(s.data(), (int32_t)s.size()); }

  Procedure proc(const char *name = "ASM") {
    Procedure p{};
    p.name = const_cast<char *>(name);
    p.code = code.data();
    p.code_count = (int32_t)code.size();
    p.data = data.empty() ? nullptr : data.data();
    p.data_len = (int32_t)data.size();
    p.srcpos = srcpos.empty() ? nullptr : srcpos.data();
    p.n_srcpos = (int32_t)srcpos.size();
    p.rights_mode = 2;
    p.valid = 1;
    return p;
  }
};

// What the probe built-in saw: the published top and base and the cells
// from base up to top.
struct ProbeSeen {
  int calls = 0;
  int32_t top = -1, base = -1, depth = -1;
  std::vector<ZMVar> cells;
  std::vector<std::string> bytes;  // each cell's value bytes, copied
};
inline ProbeSeen g_probe;
inline void probe_builtin(ZMVar *, ZMVar *) {
  Executor *ex = pl_executor();
  ++g_probe.calls;
  g_probe.top = ex->top;
  g_probe.base = ex->base;
  g_probe.depth = ex->depth;
  g_probe.cells.assign(ex->stack + ex->base, ex->stack + ex->top);
  g_probe.bytes.clear();
  for (const ZMVar &c : g_probe.cells)
    g_probe.bytes.push_back(var_is_null(&c) ? std::string() : std::string(var_ptr(&c), var_len(&c)));
}

struct RunOut {
  int raised = 0;    // error number thrown out of call_user_func, 0 none
  int code = 0;      // the thread's error code afterwards
  int level = 0;
  std::string msg;
  int32_t loc = 0;   // the thread's error start position
  ZMVar result{};
  int32_t top_after = -1, depth_after = -1;
};

// Pushes `args` at Executor::top, runs `p` with a result cell, sets top
// back; records what came out.
inline RunOut run_proc(Procedure &p, const std::vector<ZMVar> &args = {}, int32_t mode = 2) {
  RunOut out;
  Executor *ex = pl_executor();
  int32_t top0 = ex->top;
  for (const ZMVar &a : args) ex->stack[ex->top++] = a;
  try {
    call_user_func(&p, &out.result, mode);
  } catch (ZMEx &e) {
    out.raised = e.no;
  }
  Thd *thd = curr_thd;
  out.code = thd->err_code;
  out.level = thd->err_level;
  out.msg = thd->err_msg;
  out.loc = thd->err_start_loc;
  out.top_after = ex->top;
  out.depth_after = ex->depth;
  ex->top = top0;
  return out;
}

// A compiled routine kept with its Procedure.
struct Runnable {
  Compiled c;
  Procedure p{};
};
inline Runnable compile_runnable(const char *text) {
  Runnable r;
  r.c = compile_text(text);
  EXPECT_EQ(r.c.raised, 0) << text;
  EXPECT_TRUE(r.c.errors.empty()) << text << ": " << (r.c.errors.empty() ? "" : r.c.errors[0].text);
  r.p = make_proc(r.c);
  r.p.rights_mode = 2;
  return r;
}

// A cell's value as text through the conversion matrix.
inline std::string as_text(const ZMVar &v, int32_t type_id) {
  if (var_is_null(&v)) return "NULL";
  if (type_id == TID_CHAR) return std::string(var_ptr(&v), var_len(&v));
  ZMVar src = v, out{};
  src.buf = nullptr;
  src.cap &= ~CF_OWNS_OBJECT;
  if (!convert_data(&src, type_id, &out, TID_CHAR, -1)) return "?";
  std::string s(var_ptr(&out), var_len(&out));
  var_release(&out);
  return s;
}

// A NUMERIC cell of `text` (its buffer in the current memory context).
inline ZMVar num_cell(const char *text) {
  ZMVar src{}, out{};
  var_point_bytes(&src, text, (uint32_t)strlen(text));
  convert_data(&src, TID_CHAR, &out, TID_NUM, -1);
  return out;
}

inline ZMVar int_cell(int32_t v) {
  ZMVar c{};
  c.len = VF_NOT_NULL | 4;
  c.data.i4 = v;
  return c;
}

// A context that counts its live blocks, so a leak or a double free shows
// as a count instead of depending on the sanitizer build.
struct CountMem : MemCtx {
  int live = 0;
  CountMem() {
    memset((void *)static_cast<MemCtx *>(this), 0, sizeof(MemCtx));
    alloc = [](MemCtx *c, uint32_t n) -> void * {
      ++static_cast<CountMem *>(c)->live;
      return malloc(n);
    };
    free = [](MemCtx *c, void *p) {
      --static_cast<CountMem *>(c)->live;
      ::free(p);
    };
  }
};
