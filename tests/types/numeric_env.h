// NUMERIC cells from literal text and back, for the tests of the decimal
// family.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "types/decimal.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"

// A NUMERIC cell read from text, unconstrained; "NULL" gives a NULL cell.
inline ZMVar num(std::string_view text) {
  ZMVar c = {};
  if (text == "NULL") return c;
  Decimal d;
  EXPECT_EQ(str2numeric(text.data(), (int)text.size(), &d, DEC_UNCONSTRAINED), DEC_OK) << text;
  var_set_decimal(&c, &d);
  return c;
}

// The canonical text of a NUMERIC cell, "NULL" for NULL.
inline std::string num_text(const ZMVar *v) {
  if (var_is_null(v)) return "NULL";
  char buf[DEC_TEXT_MAX];
  int n = numeric2str(var_ptr(v), (int)var_len(v), buf);
  return std::string(buf, (size_t)n);
}

inline int num_scale(const ZMVar *v) { return (uint8_t)var_ptr(v)[0] & DEC_SCALE_MASK; }

// The largest 38-digit value.
inline const char *const MAX38 = "99999999999999999999999999999999999999";
