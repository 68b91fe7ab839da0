// Test set-up of the string functions: tables of cases written in UTF-8
// and run once per session character set, each text converted into that
// set before the call (so the same table checks UTF-8 and GBK), with
// values that differ by set given as a pair.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/setup.h"
#include "tests/types/types_env.h"
#include "text/charset.h"
#include "types/str_type.h"

using StrFn = void (*)(ZMVar *, ZMVar *);

// One operand or expected value. Text is UTF-8 in the table and converted
// to the session set; Raw bytes are taken as they are; Int may differ by
// set (utf8 value, gbk value).
struct Val {
  enum Kind { Null, Text, Raw, Int } kind;
  std::string s;
  int64_t u8 = 0, gbk = 0;
};
inline Val S(const char *u8) { return {Val::Text, u8}; }
inline Val Rw(std::string bytes) { return {Val::Raw, std::move(bytes)}; }
inline Val I(int64_t v) { return {Val::Int, "", v, v}; }
inline Val I2(int64_t in_utf8, int64_t in_gbk) { return {Val::Int, "", in_utf8, in_gbk}; }
inline const Val NUL{Val::Null, ""};

inline const CharSet *gbk_cs() { return &zm_charset_gbk_chinese_ci; }
inline const CharSet *utf8_cs() { return &zm_charset_utf8_general_ci; }

// A UTF-8 text in the thread's session set.
inline std::string enc(const std::string &u8) {
  const CharSet *cs = curr_thd->db_cs;
  if (u8.empty() || cs == utf8_cs()) return u8;
  int n = 0;
  char *p = strconv(curr_mem(), utf8_cs(), cs, u8.data(), (int)u8.size(), &n);
  std::string s(p, (size_t)n);
  mc_free(curr_mem(), p);
  return s;
}

inline bool in_gbk() { return curr_thd->db_cs == gbk_cs(); }

inline ZMVar make_cell(const Val &v) {
  ZMVar c = {};
  switch (v.kind) {
    case Val::Null: break;
    case Val::Int: var_set_scalar<int32_t>(&c, (int32_t)(in_gbk() ? v.gbk : v.u8)); break;
    case Val::Text: {
      std::string b = enc(v.s);
      SetData(&c, b.data(), (uint32_t)b.size());
      break;
    }
    case Val::Raw: SetData(&c, v.s.data(), (uint32_t)v.s.size()); break;
  }
  return c;
}

// Text of a result cell, printable for failure messages.
inline std::string show(const ZMVar *r) {
  if (var_is_null(r)) return "NULL";
  std::string s = "'", t = text_of(r);
  for (unsigned char c : t) {
    if (c >= 0x20 && c < 0x7F) {
      s += (char)c;
    } else {
      char h[8];
      snprintf(h, sizeof h, "\\x%02X", c);
      s += h;
    }
  }
  return s + "'";
}

struct StrCase {
  const char *id;
  StrFn fn;
  std::vector<Val> args;
  Val want;
};

// Runs fn over the cells of args; returns the error number raised (0 for
// none) and leaves the result in *r.
inline int call_fn(StrFn fn, const std::vector<Val> &args, ZMVar *r) {
  std::vector<ZMVar> cells;
  for (const Val &v : args) cells.push_back(make_cell(v));
  int err = raised([&] { fn(cells.data(), r); });
  for (ZMVar &c : cells) var_release(&c);
  return err;
}

inline void check_cases(const std::vector<StrCase> &cases) {
  for (const StrCase &c : cases) {
    ZMVar r = {};
    int err = call_fn(c.fn, c.args, &r);
    std::string id = std::string(c.id) + (in_gbk() ? " [gbk]" : " [utf8]");
    EXPECT_EQ(err, 0) << id;
    switch (c.want.kind) {
      case Val::Null: EXPECT_TRUE(var_is_null(&r)) << id << ": " << show(&r); break;
      case Val::Int:
        ASSERT_FALSE(var_is_null(&r)) << id;
        EXPECT_EQ(var_len(&r), 4u) << id;
        EXPECT_EQ(var_get<int32_t>(&r), in_gbk() ? c.want.gbk : c.want.u8) << id;
        break;
      case Val::Text:
      case Val::Raw: {
        ASSERT_FALSE(var_is_null(&r)) << id;
        std::string want = c.want.kind == Val::Text ? enc(c.want.s) : c.want.s;
        EXPECT_EQ(text_of(&r), want) << id << ": got " << show(&r);
        break;
      }
    }
    var_release(&r);
  }
}

struct ErrCase {
  const char *id;
  StrFn fn;
  std::vector<Val> args;
  int err;
};

inline void check_errors(const std::vector<ErrCase> &cases) {
  for (const ErrCase &c : cases) {
    ZMVar r = {};
    EXPECT_EQ(call_fn(c.fn, c.args, &r), c.err) << c.id << (in_gbk() ? " [gbk]" : " [utf8]");
    var_release(&r);
    clear_error();
  }
}

// Sets empty_str_as_null for one scope.
class EmptyAsNull {
 public:
  explicit EmptyAsNull(bool on) : old_(empty_str_as_null) { empty_str_as_null = on; }
  ~EmptyAsNull() { empty_str_as_null = old_; }

 private:
  uint8_t old_;
};

// Every string-function test runs once with a UTF-8 and once with a GBK
// database set.
class StrFuncTest : public TypesTest, public ::testing::WithParamInterface<const CharSet *> {
 protected:
  void SetUp() override {
    TypesTest::SetUp();
    thd_->db_cs = GetParam();
  }
};

inline std::string cs_param_name(const ::testing::TestParamInfo<const CharSet *> &info) {
  return info.param == gbk_cs() ? "gbk" : "utf8";
}
