// Test set-up shared by the types tests: process memory, the type table,
// the registries and the conversion matrix made once (as start-up does), a
// thread record per test, and a fake client session that records what the
// value writers send.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "common/test_dir.h"
#include "common/types_init.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/sess_io.h"
#include "types/ttype.h"
#include "types/zm_var.h"

// A session whose send operation appends to `out`.
struct FakeSession {
  std::string out;
  bool char_results = false;
  std::string input;   // bytes the client has sent
  int flushes = 0;
};

inline FakeSession *fake(DBC *s) { return (FakeSession *)s; }

inline void install_fake_sess_io() {
  static const SessIO io = {
      [](DBC *s, const void *b, int n) {
        fake(s)->out.append((const char *)b, (size_t)n);
        return n;
      },
      [](DBC *s) { return ++fake(s)->flushes, 0; },
      [](DBC *s) { return (int)fake(s)->input.size(); },
      [](DBC *s, void *buf, int n) {
        int k = std::min<int>(n, (int)fake(s)->input.size());
        memcpy(buf, fake(s)->input.data(), (size_t)k);
        fake(s)->input.erase(0, (size_t)k);
        return k;
      },
      [](DBC *s) { return fake(s)->char_results; },
      [](DBC *s) {
        std::string &in = fake(s)->input;
        if (in.empty() || in[0] != '.') return false;
        in.erase(0, 1);
        return true;
      },
  };
  set_sess_io(&io);
}

inline DBC *as_dbc(FakeSession *f) { return (DBC *)f; }

// Every types test runs on a thread with a record (memory, error record).
class TypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    install_fake_sess_io();
    clear_error();
  }
  void TearDown() override { clear_error(); }
  ThdScope thd_;
};

// Cells for operands and results.
inline ZMVar cell_null() { return ZMVar{}; }
template <class T>
inline ZMVar cell(T v) {
  ZMVar c = {};
  var_set_scalar<T>(&c, v);
  return c;
}
inline ZMVar cell_text(const char *s) {
  ZMVar c = {};
  SetData(&c, s, (uint32_t)strlen(s));
  return c;
}
inline std::string text_of(const ZMVar *v) { return std::string(var_ptr(v), var_len(v)); }

// The error number a call raises, 0 when it raises none.
template <class F>
inline int raised(F f) {
  try {
    f();
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

// Big-endian 4-byte length then bytes, as a client sees one value.
inline std::string wire(const std::string &bytes) {
  uint32_t n = (uint32_t)bytes.size();
  std::string s;
  s += (char)(n >> 24);
  s += (char)(n >> 16);
  s += (char)(n >> 8);
  s += (char)n;
  return s + bytes;
}

// A cell of raw bytes.
inline ZMVar cell_bytes(const std::string &b) {
  ZMVar c = {};
  SetData(&c, b.data(), (uint32_t)b.size());
  return c;
}
inline ZMVar i4(int32_t n) { return cell<int32_t>(n); }

// A comparison's truth byte read signed: 1, 0, or -1 for unknown.
inline int truth(const ZMVar &r) { return (int8_t)r.data.b[0]; }

// The result of a one-operand routine or a conversion; "<NULL>" for NULL.
inline const std::string kNul = "<NULL>";
inline std::string out_of(const ZMVar &r) { return var_is_null(&r) ? kNul : text_of(&r); }
inline std::string call1(void (*f)(ZMVar *, ZMVar *), ZMVar a) {
  ZMVar r = {};
  f(&a, &r);
  return out_of(r);
}
inline std::string conv(void (*f)(ZMVar *, int32_t, ZMVar *), ZMVar a, int32_t prec = -1) {
  ZMVar r = {};
  f(&a, prec, &r);
  return out_of(r);
}

constexpr int32_t I32MIN = std::numeric_limits<int32_t>::min();
constexpr int32_t I32MAX = std::numeric_limits<int32_t>::max();
constexpr int64_t I64MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I64MAX = std::numeric_limits<int64_t>::max();
