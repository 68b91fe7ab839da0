// Test set-up of the executor tests: the type tables made once, a thread
// record with an executor record of its own, a plan memory context per
// test, and builders of constants and row images.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "common/test_dir.h"
#include "common/types_init.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "storage/heap/row_image.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

inline void ensure_exec_types() {
  static bool done = [] {
    ensure_types();
    init_charsets();
    return true;
  }();
  (void)done;
}

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_exec_types();
    memset(&ex_, 0, sizeof ex_);
    thd_->exec = &ex_;
    plan_ = create_link_mem(g_mem, false);
    clear_error();
    saved_exec_doors_ = exec_doors();
  }
  void TearDown() override {
    // Doors a test fills stay its own: tests of closed doors may follow.
    set_exec_doors(saved_exec_doors_);
    thd_->params = nullptr;
    thd_->param_num = 0;
    plan_->clear(plan_);
    mc_free(mc_owner(plan_), plan_);
    clear_error();
  }

  Eval *c_i4(int32_t v) {
    ZMVar c{};
    var_set_scalar<int32_t>(&c, v);
    return make_const_node(plan_, &c, TID_I4);
  }
  Eval *c_text(const std::string &s, int32_t type = TID_CHAR) {
    ZMVar c{};
    SetData(&c, s.data(), (uint32_t)s.size());
    Eval *e = make_const_node(plan_, &c, type);
    var_release(&c);
    return e;
  }
  Eval *c_null(int32_t type) { return make_const_node(plan_, nullptr, type); }
  Eval *c_bool(int t) {  // 1, 0 or -1 (UNKNOWN)
    ZMVar c{};
    if (t < 0)
      var_set_unknown(&c);
    else
      var_set_bool(&c, t);
    return make_const_node(plan_, &c, TID_BOOL);
  }
  Eval *oper(const char *text, Eval *l, Eval *r, TType *lt, TType *rt) {
    Operator *op = get_operator(text, lt, rt);
    EXPECT_NE(op, nullptr) << text;
    Eval *e = make_oper_node(plan_, op, l, r, nullptr);
    e->type = op->result->type_id;
    return e;
  }

  ThdScope thd_;
  ExecThd ex_;
  ExecDoors saved_exec_doors_{};
  LinkMem *plan_ = nullptr;
};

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

// Truth reading of a compute_expr result: 1, 0, or -1 for NULL.
inline int truth_of(const ZMVar &v) {
  if (var_is_null(&v)) return -1;
  return (int8_t)v.data.b[0];
}

inline std::string bytes_of(const ZMVar &v) {
  return var_is_null(&v) ? std::string("<null>") : std::string(var_ptr(&v), var_len(&v));
}

// A compute_expr result of type `type` as text: "<null>", TRUE/FALSE for
// a truth value, the bytes of a text, else the value converted to text.
inline std::string value_text(const ZMVar &r, int32_t type) {
  if (var_is_null(&r)) return "<null>";
  if (type == TID_BOOL) return truth_of(r) > 0 ? "TRUE" : "FALSE";
  if (type == TID_CHAR) return bytes_of(r);
  ZMVar in = r, t{};
  EXPECT_EQ(convert_data(&in, type, &t, TID_CHAR, -1), 1) << "type " << type;
  std::string out = bytes_of(t);
  var_release(&t);
  return out;
}

// An SRow image of byte strings; "\x01NULL" stands for a NULL column.
inline std::vector<uint8_t> srow_of(const std::vector<std::string> &cols) {
  std::vector<ZMVar> vals(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    vals[i] = ZMVar{};
    if (cols[i] != "\x01NULL") SetData(&vals[i], cols[i].data(), (uint32_t)cols[i].size());
  }
  int len = 0;
  SRow *s = make_srow(vals.data(), (int)vals.size(), len);
  std::vector<uint8_t> out((const uint8_t *)s, (const uint8_t *)s + len);
  mc_free(mc_owner(s), s);
  for (auto &v : vals) var_release(&v);
  return out;
}
