// The RAW built-ins over argument cells, as SYS_CALL calls them: the byte
// examples of each routine, their NULL rules, limits and errors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "common/test_dir.h"
#include "pl/builtins/bldin_raw.h"
#include "types/zm_var.h"

namespace bldin_raw_test {

using Bytes = std::vector<uint8_t>;

// An argument: NULL, bytes, or an INTEGER.
struct Arg {
  // The kind decides which of the two fields below counts; the default makes an empty Arg a NULL.
  enum Kind { Null, Raw, Int } kind = Null;
  Bytes bytes;
  int32_t i = 0;
};
Arg N() { return {}; }
// R({}) is an empty value with length 0, which the routines treat differently from N().
Arg R(Bytes b) { return {Arg::Raw, std::move(b), 0}; }
Arg I(int32_t v) { return {Arg::Int, {}, v}; }

// The defaults describe a call that raised nothing and returned NULL, so bytes stay empty unless a
// value came back.
struct Outcome {
  int err = 0;  // raised error number, 0 none
  bool null = true;
  Bytes bytes;
};

// Runs one routine in a fresh session and copies the answer into vectors, so the outcome outlives
// the session that held the cells.
Outcome call(void (*f)(ZMVar *, ZMVar *), const std::vector<Arg> &in) {
  ThdScope thd;
  // Twelve cells are passed whatever the routine, because CONCAT reads that many. Arguments a case
  // leaves out are therefore NULL, not stray memory.
  std::vector<ZMVar> cells(12);
  for (size_t k = 0; k < in.size(); ++k) {
    if (in[k].kind == Arg::Raw) mcSetData(curr_mem(), &cells[k], in[k].bytes.data(), (uint32_t)in[k].bytes.size());
    if (in[k].kind == Arg::Int) var_set_scalar(&cells[k], in[k].i);
  }
  ZMVar res{};
  Outcome o;
  try {
    f(cells.data(), &res);
  } catch (ZMEx1 &e) {
    // The error is only noted here, so that the result cell can still be inspected below.
    o.err = e.no;
  }
  o.null = var_is_null(&res);
  if (!o.null) o.bytes.assign((const uint8_t *)var_ptr(&res), (const uint8_t *)var_ptr(&res) + var_len(&res));
  // A routine must finish its checks before it writes: on an error the result has to be untouched.
  if (o.err) {
    EXPECT_TRUE(o.null) << "a result written before the error";
  }
  return o;
}

// Gives the four bytes as this machine stores them, the form in which an integer result sits in
// its cell. On a little-endian machine 258 becomes 2, 1, 0, 0.
Bytes le32(int32_t v) {
  Bytes b(4);
  memcpy(b.data(), &v, 4);
  return b;
}

TEST(BldinRaw, Routines_ByteExamples) {
  // Every byte value in ascending order, which is what XRANGE yields when both bounds are NULL.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = (uint8_t)i;
  // Integer results are compared as raw bytes through le32, so one table serves routines that
  // return numbers and those that return RAW.
  struct Case {
    const char *what;
    void (*f)(ZMVar *, ZMVar *);
    // Argument order differs between the two mapping routines: TRANSLATE takes the from set before
    // the to set, TRANSLITERATE the to set first. With from {2, 3} and to {9}, both turn 1, 2, 3
    // into 1, 9 and then part ways: TRANSLATE drops the 3, TRANSLITERATE replaces it with the pad,
    // 0 when NULL.
    std::vector<Arg> args;
    // Limits are tested on both sides of 32767 bytes. COPIES of 2 bytes 16384 times would be 32768
    // and raises 963, as does an OVERLAY of length 2 starting at 32767.
    int err;
    bool null;
    // For COMPARE this is the 1-based position of the first difference, or 0. With pad 1, {1, 2}
    // is read as 1, 2, 1, 1 against 1, 2, 0, 0, which differ at byte 3.
    Bytes want;
  } cases[] = {
      {"INTEGER2RAW code 1 big-endian", bldin_integer2raw, {I(1), I(1)}, 0, false, {0, 0, 0, 1}},
      {"INTEGER2RAW code 2 machine order", bldin_integer2raw, {I(1), I(2)}, 0, false, {1, 0, 0, 0}},
      {"INTEGER2RAW code 3 machine order", bldin_integer2raw, {I(1), I(3)}, 0, false, {1, 0, 0, 0}},
      {"INTEGER2RAW code 7 zero bytes", bldin_integer2raw, {I(1), I(7)}, 0, false, {0, 0, 0, 0}},
      {"INTEGER2RAW of NULL", bldin_integer2raw, {N(), I(1)}, 0, true, {}},
      {"RAW2INTEGER of 01 02 code 1", bldin_raw2integer, {R({1, 2}), I(1)}, 0, false, le32(258)},
      {"RAW2INTEGER ignores bytes past four", bldin_raw2integer, {R({0, 0, 1, 2, 9}), I(1)}, 0, false, le32(258)},
      {"BIT_AND pads with zero", bldin_raw_bit_and, {R({0x0F, 0xFF}), R({0xFF})}, 0, false, {0x0F, 0x00}},
      {"BIT_OR keeps the longer tail", bldin_raw_bit_or, {R({0x0F, 0xFF}), R({0xFF})}, 0, false, {0xFF, 0xFF}},
      {"BIT_XOR keeps the longer tail", bldin_raw_bit_xor, {R({0x0F, 0xFF}), R({0xFF})}, 0, false, {0xF0, 0xFF}},
      {"BIT_AND with NULL", bldin_raw_bit_and, {R({1}), N()}, 0, true, {}},
      {"COMPLEMENT", bldin_raw_complement, {R({0x00, 0xF0})}, 0, false, {0xFF, 0x0F}},
      {"COMPARE equal under pad 0", bldin_raw_compare, {R({1, 2}), R({1, 2, 0, 0}), N()}, 0, false, le32(0)},
      {"COMPARE equal the other way", bldin_raw_compare, {R({1, 2, 0, 0}), R({1, 2}), I(0)}, 0, false, le32(0)},
      {"COMPARE with pad 1", bldin_raw_compare, {R({1, 2}), R({1, 2, 0, 0}), R({1})}, 0, false, le32(3)},
      {"COMPARE first byte", bldin_raw_compare, {R({1}), R({2}), N()}, 0, false, le32(1)},
      {"COMPARE two NULLs", bldin_raw_compare, {N(), N(), N()}, 0, false, le32(0)},
      {"COMPARE one NULL", bldin_raw_compare, {N(), R({1}), N()}, 0, false, le32(1)},
      {"LENGTH", bldin_raw_length, {R({1, 2, 3})}, 0, false, le32(3)},
      {"SUBSTR from -2", bldin_raw_substr, {R({1, 2, 3, 4}), I(-2), N()}, 0, false, {3, 4}},
      {"SUBSTR length past the end", bldin_raw_substr, {R({1, 2, 3, 4}), I(2), I(10)}, 0, false, {2, 3, 4}},
      {"SUBSTR with a length", bldin_raw_substr, {R({1, 2, 3, 4}), I(2), I(2)}, 0, false, {2, 3}},
      {"SUBSTR from 5 is 578", bldin_raw_substr, {R({1, 2, 3, 4}), I(5), N()}, 578, true, {}},
      {"SUBSTR from -5 is 578", bldin_raw_substr, {R({1, 2, 3, 4}), I(-5), N()}, 578, true, {}},
      {"SUBSTR from 0 is 578", bldin_raw_substr, {R({1, 2, 3, 4}), I(0), N()}, 578, true, {}},
      {"SUBSTR length 0 is 578", bldin_raw_substr, {R({1, 2, 3, 4}), I(1), I(0)}, 578, true, {}},
      {"SUBSTR of NULL", bldin_raw_substr, {N(), I(1), N()}, 0, true, {}},
      {"OVERLAY past the target, padded", bldin_raw_overlay, {R({0xAA}), R({1, 2}), I(4), I(2), R({0xFF})}, 0, false,
       {1, 2, 0xFF, 0xAA, 0xFF}},
      {"OVERLAY inside the target", bldin_raw_overlay, {R({9, 9}), R({1, 2, 3, 4}), I(2), N(), N()}, 0, false,
       {1, 9, 9, 4}},
      {"OVERLAY of an empty overlay is 578", bldin_raw_overlay, {R({}), R({1}), N(), N(), N()}, 578, true, {}},
      {"OVERLAY at 0 is 578", bldin_raw_overlay, {R({1}), R({1}), I(0), N(), N()}, 578, true, {}},
      {"OVERLAY of a negative length is 578", bldin_raw_overlay, {R({1}), R({1}), I(1), I(-1), N()}, 578, true, {}},
      {"OVERLAY past 32767 is 963", bldin_raw_overlay, {R({1}), R({1}), I(32767), I(2), N()}, 963, true, {}},
      {"REVERSE", bldin_raw_reverse, {R({1, 2, 3})}, 0, false, {3, 2, 1}},
      {"TRANSLATE drops bytes without a partner", bldin_raw_translate, {R({1, 2, 3}), R({2, 3}), R({9})}, 0, false,
       {1, 9}},
      {"TRANSLATE with an empty set is 578", bldin_raw_translate, {R({1}), R({}), R({9})}, 578, true, {}},
      {"TRANSLITERATE pads", bldin_raw_transliterate, {R({1, 2, 3}), R({9}), R({2, 3}), N()}, 0, false, {1, 9, 0}},
      {"TRANSLITERATE without a from set maps by value", bldin_raw_transliterate, {R({0, 1, 5}), R({7, 8}), N(),
       R({0xEE})}, 0, false, {7, 8, 0xEE}},
      {"TRANSLITERATE of NULL is 578", bldin_raw_transliterate, {N(), R({9}), N(), N()}, 578, true, {}},
      {"XRANGE of two NULLs", bldin_raw_xrange, {N(), N()}, 0, false, all},
      {"XRANGE wraps", bldin_raw_xrange, {R({254}), R({1})}, 0, false, {254, 255, 0, 1}},
      {"CONCAT skips NULLs", bldin_raw_concat, {R({1}), N(), R({2, 3})}, 0, false, {1, 2, 3}},
      {"CONCAT of twelve NULLs is empty, not NULL", bldin_raw_concat, {}, 0, false, {}},
      {"CONCAT of 32768 bytes is 963", bldin_raw_concat, {R(Bytes(32767, 1)), R({2})}, 963, true, {}},
      {"CONCAT of 32767 bytes", bldin_raw_concat, {R(Bytes(32766, 1)), R({2})}, 0, false, [] {
         // The longest result allowed, 32766 ones and a final 2, is built in a lambda called on
         // the spot because it is too long to write out.
         Bytes b(32766, 1);
         b.push_back(2);
         return b;
       }()},
      {"COPIES", bldin_raw_copys, {R({1, 2}), I(3)}, 0, false, {1, 2, 1, 2, 1, 2}},
      {"COPIES 0 times", bldin_raw_copys, {R({1, 2}), I(0)}, 0, false, {}},
      {"COPIES past 32767 is 963", bldin_raw_copys, {R({1, 2}), I(16384)}, 963, true, {}},
      {"RAW2NUMERIC of 18 bytes is 963", bldin_raw2numeric, {R(Bytes(18, 1))}, 963, true, {}},
      {"RAW2NUMERIC of 17 bytes", bldin_raw2numeric, {R(Bytes(17, 1))}, 0, false, Bytes(17, 1)},
      {"VARCHAR22RAW the same bytes", bldin_varchar22raw, {R({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'})}, 0,
       false, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}},
      {"RAW2VARCHAE2 of NULL", bldin_raw2varchar2, {N()}, 0, true, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Outcome o = call(k.f, k.args);
    EXPECT_EQ(o.err, k.err);
    // Needed beside the byte comparison, since NULL and an empty value both leave bytes empty.
    // COPIES 0 times must be empty but not NULL.
    EXPECT_EQ(o.null, k.null);
    EXPECT_EQ(o.bytes, k.want);
  }
}

// Shows that both directions agree for each order code; the byte layouts themselves are pinned by
// the INTEGER2RAW rows above. Both numbers are exact in binary, so plain equality holds.
TEST(BldinRaw, Numbers_RoundTripEachWidth) {
  ThdScope thd;
  for (int32_t code : {1, 2, 3}) {
    SCOPED_TRACE(code);
    ZMVar a[2]{}, raw{}, back[2]{}, out{};
    var_set_scalar(&a[0], 1234.5);
    var_set_scalar(&a[1], code);
    bldin_double2raw(a, &raw);
    ASSERT_EQ(var_len(&raw), 8u);
    back[0] = raw;
    var_set_scalar(&back[1], code);
    bldin_raw2double(back, &out);
    EXPECT_EQ(var_get<double>(&out), 1234.5);
    // Only the value cell changes to a float; the code set in a[1] is still there for the second
    // conversion.
    var_set_scalar(&a[0], -2.5f);
    ZMVar raw4{}, out4{};
    bldin_float2raw(a, &raw4);
    ASSERT_EQ(var_len(&raw4), 4u);
    // The code in back[1] likewise carries over from the double round trip.
    back[0] = raw4;
    bldin_raw2float(back, &out4);
    EXPECT_EQ(var_get<float>(&out4), -2.5f);
  }
}

TEST(BldinRaw, Convert_ByCharacterSetNames) {
  const std::string ni = "\xE4\xBD\xA0";  // one character in UTF-8
  // The source set comes before the target set, and both names are passed as raw bytes like the
  // data.
  Outcome o = call(bldin_raw_convert, {R(Bytes(ni.begin(), ni.end())), R({'U', 'T', 'F', '8'}), R({'G', 'B', 'K'})});
  EXPECT_EQ(o.err, 0);
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(o.bytes, (Bytes{0xC4, 0xE3}));
  EXPECT_EQ(call(bldin_raw_convert, {R({1}), R({'N', 'O', 'P', 'E'}), R({'G', 'B', 'K'})}).err, ERR_NO_CHAR_SET);
  // The source name is known this time, so the error can only come from the target name.
  EXPECT_EQ(call(bldin_raw_convert, {R({1}), R({'G', 'B', 'K'}), R({'N', 'O', 'P', 'E'})}).err, ERR_NO_CHAR_SET);
  EXPECT_TRUE(call(bldin_raw_convert, {R({1}), N(), R({'G', 'B', 'K'})}).null);
}

}  // namespace bldin_raw_test
