// Bit, shift, HEX and GET_HASH functions at the limits of INTEGER and
// BIGINT; RAND and SRAND; SLEEP's range and timing; POWER over INTEGERs;
// RAISE_APPLICATION_ERROR.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/thd.h"
#include "types/int_util.h"
#include "types_env.h"

namespace {

// Calls the integer routines directly on hand-built argument cells, without going through SQL. The
// table-driven tests turn a row into operand cells, pass them with a result cell, then check the
// NULL flag, the length and the value under a label taken from the row. Errors arrive as numbers
// from raised, or are caught as ZMEx where the level matters too. The random generator keeps state
// between calls, so a test that expects a repeated value seeds it first.
class IntUtilTest : public TypesTest {};


// Picks the read width from the stored length, so one 64-bit expectation serves both result types;
// a 4-byte result is sign-extended and I32MIN still compares equal. Any length but 8 is read as 4
// bytes, which is why the caller checks the length separately.
int64_t int_of(const ZMVar *r) {
  return var_len(r) == 8 ? var_get<int64_t>(r) : var_get<int32_t>(r);
}

}  // namespace

// Shift counts and bit numbers wrap at the operand's width. For INTEGER, 33 acts as 1, so
// SHL(1,33) is 2, and -1 acts as 31, which gives I32MIN. For BIGINT, 64 acts as 0 and -1 as 63.
// Right shifts keep the sign: -8 by 1 is -4.
TEST_F(IntUtilTest, Bits_AtTypeLimits) {
  struct {
    const char *id;
    OpFunc f;
    bool wide;        // first operand BIGINT (the second too for AND/OR/XOR)
    bool two_wide;    // second operand BIGINT
    int64_t a, b;
    // Kept apart from the operand width because bit_test_i8 takes a BIGINT and still returns a
    // 4-byte INTEGER.
    int width;        // of the result
    int64_t want;
  } cases[] = {
      {"BITAND(12,10)", bit_and_i4, false, false, 12, 10, 4, 8},
      {"BIT_OR(12,10)", bit_or_i4, false, false, 12, 10, 4, 14},
      {"BIT_XOR(12,10)", bit_xor_i4, false, false, 12, 10, 4, 6},
      {"BIT_NOT(0)", bit_not_i4, false, false, 0, 0, 4, -1},
      {"BIT_NOT(I32MAX)", bit_not_i4, false, false, I32MAX, 0, 4, I32MIN},
      {"BIT_NOT(I64MAX)", bit_not_i8, true, false, I64MAX, 0, 8, I64MIN},
      {"BITAND i8 min,-1", bit_and_i8, true, true, I64MIN, -1, 8, I64MIN},
      {"BIT_XOR i8", bit_xor_i8, true, true, I64MAX, -1, 8, I64MIN},
      {"BIT_OR i8", bit_or_i8, true, true, 1LL << 40, 1, 8, (1LL << 40) | 1},
      {"SHL(1,33) i4 wraps count", shift_l_i4, false, false, 1, 33, 4, 2},
      {"SHL(1,31) i4", shift_l_i4, false, false, 1, 31, 4, I32MIN},
      {"SHL(1,-1) i4", shift_l_i4, false, false, 1, -1, 4, I32MIN},
      {"SHL(I32MAX,1) i4", shift_l_i4, false, false, I32MAX, 1, 4, -2},
      {"SHR(-1,31) i4", shift_r_i4, false, false, -1, 31, 4, -1},
      {"SHR(-8,1) i4", shift_r_i4, false, false, -8, 1, 4, -4},
      {"SHR(I32MIN,31) i4", shift_r_i4, false, false, I32MIN, 31, 4, -1},
      {"SHR(I32MAX,30) i4", shift_r_i4, false, false, I32MAX, 30, 4, 1},
      {"SHL(1,64) i8", shift_l_i8, true, false, 1, 64, 8, 1},
      {"SHL(1,63) i8", shift_l_i8, true, false, 1, 63, 8, I64MIN},
      {"SHL(1,-1) i8", shift_l_i8, true, false, 1, -1, 8, I64MIN},
      {"SHR(I64MIN,63) i8", shift_r_i8, true, false, I64MIN, 63, 8, -1},
      {"SHR(I64MAX,62) i8", shift_r_i8, true, false, I64MAX, 62, 8, 1},
      {"BIT_TEST(5,2)", bit_test_i4, false, false, 5, 2, 4, 1},
      {"BIT_TEST(5,1)", bit_test_i4, false, false, 5, 1, 4, 0},
      {"BIT_TEST(I32MIN,31)", bit_test_i4, false, false, I32MIN, 31, 4, 1},
      {"BIT_TEST i8 (I64MIN,63) gives INTEGER", bit_test_i8, true, false, I64MIN, 63, 4, 1},
      {"BIT_TEST i8 (1<<40,40)", bit_test_i8, true, false, 1LL << 40, 40, 4, 1},
      {"BIT_SET(0,63) i8", bit_set_i8, true, false, 0, 63, 8, I64MIN},
      {"BIT_SET(0,31) i4", bit_set_i4, false, false, 0, 31, 4, I32MIN},
      {"BIT_SET(0,32) i4 wraps", bit_set_i4, false, false, 0, 32, 4, 1},
      {"BIT_CLR(-1,31) i4", bit_clr_i4, false, false, -1, 31, 4, I32MAX},
      {"BIT_CLR(-1,0) i8", bit_clr_i8, true, false, -1, 0, 8, -2},
      {"BIT_CLR(I64MIN,63) i8", bit_clr_i8, true, false, I64MIN, 63, 8, 0},
  };
  // The second cell is built even for BIT_NOT, whose rows give it 0. The casts to 32 bits lose
  // nothing, since rows with a narrow operand hold values that fit an INTEGER.
  for (auto &c : cases) {
    ZMVar args[2] = {c.wide ? cell<int64_t>(c.a) : cell<int32_t>((int32_t)c.a),
                     c.two_wide ? cell<int64_t>(c.b) : cell<int32_t>((int32_t)c.b)};
    ZMVar r = {};
    c.f(args, &r);
    // A NULL result has no value to read, so the test stops here instead of going on to the length
    // and value.
    ASSERT_FALSE(var_is_null(&r)) << c.id;
    EXPECT_EQ((int)var_len(&r), c.width) << c.id;
    EXPECT_EQ(int_of(&r), c.want) << c.id;
  }
}

TEST_F(IntUtilTest, Bits_NullOperandGivesNull) {
  OpFunc two[] = {bit_and_i4, bit_or_i4, bit_xor_i4, shift_l_i4, shift_r_i4, bit_set_i4,
                  bit_clr_i4, bit_test_i4, get_hash, int_power_i};
  for (OpFunc f : two) {
    // Puts the NULL in the first operand, then in the second, with a valid 1 in the other place.
    for (int which = 0; which < 2; ++which) {
      ZMVar args[2] = {cell<int32_t>(1), cell<int32_t>(1)};
      var_set_null(&args[which]);
      // The result starts as a non-NULL 7, so a routine that returns without writing it fails the
      // check.
      ZMVar r = cell<int32_t>(7);
      f(args, &r);
      EXPECT_TRUE(var_is_null(&r)) << which;
    }
  }
  // The one-operand routines get a single cell, so they can't share the loop above.
  ZMVar n = cell_null(), r = cell<int64_t>(7);
  bit_not_i8(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
  // Refilled because the previous call left r NULL, which would make the next check pass by
  // itself.
  r = cell<int64_t>(7);
  i8_to_hex(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// Values from 2147483648 to 4294967295 take a leading zero, so 2147483648 gives nine digits,
// "080000000", while 4294967296 needs nine digits anyway and gets none. Negative values print as
// the full 16 digits of their two's complement form.
TEST_F(IntUtilTest, Hex_Forms) {
  struct {
    int64_t v;
    const char *want;
  } cases[] = {
      {0, "0"},
      {255, "FF"},
      {0x7FFFFFFF, "7FFFFFFF"},
      {2147483648LL, "080000000"},
      {4294967295LL, "0FFFFFFFF"},
      {4294967296LL, "100000000"},
      {0x123456789ALL, "123456789A"},
      {-1, "FFFFFFFFFFFFFFFF"},
      {I64MIN, "8000000000000000"},
      {I64MAX, "7FFFFFFFFFFFFFFF"},
  };
  for (auto &c : cases) {
    ZMVar a = cell<int64_t>(c.v), r = {};
    i8_to_hex(&a, &r);
    EXPECT_EQ(text_of(&r), c.want) << c.v;
    // The text is followed by two zero bytes outside its length.
    EXPECT_EQ(var_ptr(&r)[var_len(&r)], 0) << c.v;
    EXPECT_EQ(var_ptr(&r)[var_len(&r) + 1], 0) << c.v;
    // Must follow the checks of the trailing zero bytes, which read the cell's buffer.
    var_release(&r);
  }
}

// The fixed values pin the hash function itself: a change to it breaks this test even if the new
// hash is just as good. (1,2) and (2,1) differ, so operand order counts. Some results, such as
// 3505420083, exceed I32MAX and need the 8-byte result to stay positive.
TEST_F(IntUtilTest, GetHash_KnownValuesAndOrder) {
  struct {
    int32_t x, y;
    int64_t want;
  } cases[] = {
      {0, 0, 834184464},
      {1, 2, 2713495700LL},
      {2, 1, 2118513956},
      {-1, I32MAX, 3505420083LL},
      {I32MIN, 12345, 3019399674LL},
  };
  for (auto &c : cases) {
    ZMVar args[2] = {cell<int32_t>(c.x), cell<int32_t>(c.y)}, r = {};
    get_hash(args, &r);
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.x << "," << c.y;
  }
}

TEST_F(IntUtilTest, Rand_RangeAndSeedRepeats) {
  ZMVar r = {}, seed = cell<int32_t>(42), s = {};
  srand_func(&seed, &s);
  EXPECT_EQ(var_get<int32_t>(&s), 42);
  std::vector<int32_t> first;
  for (int i = 0; i < 200; ++i) {
    rand_func(nullptr, &r);
    ASSERT_FALSE(var_is_null(&r));
    int32_t v = var_get<int32_t>(&r);
    EXPECT_GE(v, 0);
    first.push_back(v);
  }
  // std::unique drops only adjacent duplicates, hence the sort. Of 200 draws at least 191 must
  // differ, which leaves room for nine repeats.
  std::sort(first.begin(), first.end());
  EXPECT_GT(std::unique(first.begin(), first.end()) - first.begin(), 190);

  // Seeding twice with 42 must give the same first draw each time.
  srand_func(&seed, &s);
  rand_func(nullptr, &r);
  int32_t a = var_get<int32_t>(&r);
  srand_func(&seed, &s);
  rand_func(nullptr, &r);
  EXPECT_EQ(var_get<int32_t>(&r), a);

  // The generator now stands one draw past seed 42. Had the NULL reseeded it with 42, the next
  // draw would be a again.
  ZMVar n = cell_null();
  srand_func(&n, &s);
  EXPECT_TRUE(var_is_null(&s));
  rand_func(nullptr, &r);  // a NULL seed seeds nothing: the sequence goes on
  EXPECT_NE(var_get<int32_t>(&r), a);
}

// Many threads drawing at once never see a torn state (run under TSan).
TEST_F(IntUtilTest, Rand_ConcurrentDraws) {
  std::vector<std::thread> ts;
  // Atomic because the four threads share it by reference; the assertion itself waits until they
  // have finished.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        ZMVar r = {};
        rand_func(nullptr, &r);
        if (var_get<int32_t>(&r) < 0) ++bad;
      }
    });
  // Joining comes before bad is read, and before ts is destroyed: destroying a joinable
  // std::thread terminates the program.
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// The result is the number of milliseconds slept. A NULL argument gives 0, not NULL, while
// negative values and 10001 raise 1222.
TEST_F(IntUtilTest, Sleep_RangeAndResult) {
  struct {
    bool null;
    int32_t ms;
    int err;
    int32_t want;
  } cases[] = {
      {true, 0, 0, 0}, {false, 0, 0, 0}, {false, 10001, 1222, 0},
      {false, -1, 1222, 0}, {false, I32MIN, 1222, 0}, {false, 30, 0, 30},
  };
  for (auto &c : cases) {
    ZMVar a = c.null ? cell_null() : cell<int32_t>(c.ms), r = {};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([&] { sys_sleep(&a, &r); }), c.err) << c.ms;
    auto took = std::chrono::steady_clock::now() - t0;
    if (c.err) continue;
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.ms;
    // Only a lower bound is tested, since the scheduler may delay the wake-up by any amount.
    EXPECT_GE(took, std::chrono::milliseconds(c.want)) << c.ms;
  }
}

// Results outside the domain or range of a double are NULL, not an error: 0^-1 and 10^400. 10^308
// still fits. (-1)^I32MIN is 1 because the exponent is even, although its negation doesn't fit an
// INTEGER.
TEST_F(IntUtilTest, PowerOfIntegers) {
  struct {
    int32_t a, b;
    bool null;
    double want;
  } cases[] = {
      {2, 10, false, 1024.0}, {2, -1, false, 0.5},   {-2, 3, false, -8.0},
      {0, 0, false, 1.0},     {0, -1, true, 0},       {10, 400, true, 0},
      {10, 308, false, 1e308}, {-1, I32MIN, false, 1.0},
  };
  for (auto &c : cases) {
    ZMVar args[2] = {cell<int32_t>(c.a), cell<int32_t>(c.b)}, r = {};
    int_power_i(args, &r);
    EXPECT_EQ(var_is_null(&r), c.null) << c.a << "^" << c.b;
    if (!c.null) {
      EXPECT_EQ(var_get<double>(&r), c.want) << c.a << "^" << c.b;
    }
  }
}

// The error number is the code without its sign, so -20001 raises 20001. I32MIN has no positive
// counterpart and becomes I32MAX. A NULL code raises number 0, and a NULL message raises nothing.
TEST_F(IntUtilTest, RaiseApplicationError) {
  struct {
    bool code_null;
    int32_t code;
    const char *msg;   // null: a NULL message
    int nargs;
    int want_no;       // -1: nothing raised, TRUE returned
  } cases[] = {
      {false, -20001, "x", 2, 20001},
      {false, 20002, "plain", 3, 20002},
      {false, -20001, nullptr, 2, -1},
      {true, 0, "no code", 2, 0},
      {false, I32MIN, "min", 2, I32MAX},
  };
  for (auto &c : cases) {
    ZMVar args[3] = {c.code_null ? cell_null() : cell<int32_t>(c.code),
                     c.msg ? cell_text(c.msg) : cell_null(), cell<uint8_t>(1)};
    ZMVar r = {};
    clear_error();
    // The checks in the handler run only if something is thrown, so this flag catches a row that
    // should have raised and did not.
    bool threw = false;
    try {
      raise_error(args, &r);
    } catch (ZMEx &e) {
      threw = true;
      EXPECT_EQ(e.level, USEREX) << c.code;
      EXPECT_EQ(e.no, c.want_no) << c.code;
      EXPECT_STREQ(thd_->err_msg, c.msg) << c.code;
    }
    EXPECT_EQ(threw, c.want_no != -1) << c.code;
    if (!threw) {
      EXPECT_EQ(var_get<uint8_t>(&r), 1);
    }
    var_release(&args[1]);
  }
}

// A message longer than the error record keeps what the error record holds (253 bytes).
TEST_F(IntUtilTest, RaiseApplicationError_LongMessageCut) {
  std::string longmsg(1000, 'm');
  ZMVar args[2] = {cell<int32_t>(-20005), cell_text(longmsg.c_str())}, r = {};
  EXPECT_EQ(raised([&] { raise_error(args, &r); }), 20005);
  // strlen also shows that the cut text is still terminated, right after byte 253.
  EXPECT_EQ(strlen(thd_->err_msg), 253u);
  var_release(&args[1]);
}
