// The interpreter tests' environment: the thread's PL arrays as the thread
// entry allocates them, a small assembler of word code for cases the
// compiler does not reach, a probe built-in that copies what the
// interpreter published, and running a procedure with its outcome.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/proc_env.h"
#include "pl/runtime/procedure.h"
#include "pl/values/pls_obj.h"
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

// The composite values' release and copy as cells reach them, as the
// server installs them at start-up.
inline void ensure_obj_hooks() {
  static const VarObjHooks hooks = {free_obj, [](const void *o, MemCtx *m) { return clone_obj(m, o); }};
  set_var_obj_hooks(&hooks);
}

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

  // A constant of `type` from its text ("NULL": the NULL constant):
  // CHAR and CLOB byte for byte, BOOLEAN as 1, 0 or -1, the scalars
  // parsed, other types through the conversion matrix.
  Asm &lit(int32_t type, const std::string &t);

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

// The error a handler runs for, as the thread holds it.
inline int g_caught_code = 0;
inline void caught_probe(ZMVar *, ZMVar *) { g_caught_code = curr_thd->err_no; }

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

// The interpreter tests' fixture: a thread record with its PL arrays,
// the catalog's case rule on, no catalog, the value hooks installed and
// the probe cleared.
class PlRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    ensure_obj_hooks();
    g_probe = ProbeSeen{};
  }
  ThdScope thd_;
  PlStacksScope stacks_{thd_.get()};
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
};

inline ZMVar int_cell(int32_t v) {
  ZMVar c{};
  c.len = VF_NOT_NULL | 4;
  c.data.i4 = v;
  return c;
}

// A text cell that owns its bytes, as an expression's result does.
inline ZMVar str_cell(const std::string &s) {
  ZMVar v{};
  SetStr(&v, s.data(), (uint32_t)s.size());
  return v;
}

inline Asm &Asm::lit(int32_t type, const std::string &t) {
  if (t == "NULL") return op(OP_CONST_NULL);
  switch (type) {
    case TID_BOOL: return op(OP_CONST_BOOL, {(int32_t)std::stoi(t)});
    case TID_I1: return op(OP_CONST_I1, {(int32_t)std::stoi(t)});
    case TID_I2: return op(OP_CONST_I2, {(int32_t)std::stoi(t)});
    case TID_I4: return op(OP_CONST_I, {(int32_t)std::stoll(t)});
    case TID_I8:
    case TID_R8: {
      uint64_t bits;
      if (type == TID_I8) {
        int64_t v = std::stoll(t);
        memcpy(&bits, &v, 8);
      } else {
        double v = std::strtod(t.c_str(), nullptr);
        memcpy(&bits, &v, 8);
      }
      op(type == TID_I8 ? OP_CONST_L : OP_CONST_D, {0, 0});
      put_word64(code.data(), here() - 2, bits);
      return *this;
    }
    case TID_R4: {
      float v = std::strtof(t.c_str(), nullptr);
      int32_t bits;
      memcpy(&bits, &v, 4);
      return op(OP_CONST_F, {bits});
    }
    case TID_NUM: {
      ZMVar n = num_cell(t.c_str());
      int32_t at = item(var_ptr(&n), (int32_t)var_len(&n));
      var_release(&n);
      return op(OP_CONST_N, {at});
    }
    case TID_CHAR: return op(OP_CONST_STR, {text(t)});
    case TID_CLOB: return op(OP_CONST_CLOB, {text(t)});
    default: {
      // Any other type: its bytes from the text, pointed at like a
      // NUMERIC constant.
      ZMVar src{}, out{};
      var_point_bytes(&src, t.data(), (uint32_t)t.size());
      EXPECT_TRUE(convert_data(&src, TID_CHAR, &out, type, -1)) << t;
      int32_t at = item(var_ptr(&out), (int32_t)var_len(&out));
      var_release(&out);
      return op(OP_CONST_STR, {at});
    }
  }
}

// A value as the tables of the operator tests write it: NULL; integers
// and BOOLEAN bytes in decimal; FLOAT and DOUBLE by %g ("nan", "-0");
// NUMERIC through the conversion matrix; CHAR as its bytes.
inline std::string value_text(const ZMVar &v, int32_t type) {
  if (var_is_null(&v)) return "NULL";
  char b[64];
  switch (type) {
    case TID_BOOL:
    case TID_I1: return std::to_string((int)(int8_t)v.data.b[0]);
    case TID_I2: return std::to_string(v.data.i2);
    case TID_I4: return std::to_string(v.data.i4);
    case TID_I8: return std::to_string(v.data.i64);
    case TID_R4:
    case TID_R8: {
      double d = type == TID_R4 ? (double)v.data.r4 : v.data.r8;
      if (std::isnan(d)) return "nan";
      snprintf(b, sizeof b, "%g", d);
      return b;
    }
    case TID_CHAR: return std::string(var_ptr(&v), var_len(&v));
    default: return as_text(v, type);
  }
}

// The width a scalar result must have, 0 for the types of any length.
inline uint32_t scalar_width(int32_t type) {
  switch (type) {
    case TID_BOOL:
    case TID_I1: return 1;
    case TID_I2: return 2;
    case TID_I4:
    case TID_R4: return 4;
    case TID_I8:
    case TID_R8: return 8;
    default: return 0;
  }
}

// Pushes `lits` (each of `type`), runs `ops` inside a block whose WHEN
// OTHERS handler returns the INTEGER 7777, and returns the value left on
// top as value_text gives it of `result_type`, "caught N" when the handler
// took error N, or "raised N" when error N left the invocation. `cells`
// (when given) receives how many cells the instructions left above the
// routine's base.
inline std::string run_ops(int32_t type, const std::vector<std::string> &lits, std::initializer_list<int32_t> ops,
                           int32_t result_type, int *cells = nullptr) {
  Asm a;
  a.op(OP_ADJ_SP, {0, 0});
  int32_t push = a.here();
  a.op(OP_PUSH_FRAME, {0});
  for (const std::string &l : lits) a.lit(type, l);
  for (int32_t o : ops) a.op(o);
  g_probe = ProbeSeen{};
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_POP).op(OP_RET, {2});
  int32_t tab = a.here();
  a.code[push + 1] = tab;
  a.code.insert(a.code.end(), {1, EXCEPT_OTHERS, tab + 3});
  a.op_ptr(OP_SYS_CALL, (void *)caught_probe, {0, 0}).op(OP_POP).op(OP_CONST_I, {7777}).op(OP_RET, {2});
  Procedure p = a.proc();
  g_caught_code = 0;
  RunOut r = run_proc(p);
  if (cells) *cells = (int)g_probe.cells.size();
  if (r.raised) return "raised " + std::to_string(r.raised);
  if (g_probe.calls == 0) {
    EXPECT_EQ(r.result.data.i4, 7777);
    return "caught " + std::to_string(g_caught_code);
  }
  uint32_t w = scalar_width(result_type);
  if (w && !var_is_null(&r.result)) {
    EXPECT_EQ(var_len(&r.result), w) << "result width";
    EXPECT_FALSE(r.result.len & VF_OUT_OF_LINE);
  }
  std::string out = value_text(r.result, result_type);
  var_release(&r.result);
  return out;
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
