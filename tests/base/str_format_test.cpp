// Tests of the formatter (zm_vsnprintf, zm_snprintf), its length estimate,
// tstr_format and the integer-to-text routines.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mem_poison.h"
#include "base/str_format.h"
#include "base/thd.h"

namespace {

// Checks formatted text, returned length and estimate from tables of calls. Variadic arguments of
// differing types can't sit in a table, so a case holds a captureless lambda that calls run, which
// formats into a buffer followed by kCanary guard bytes and hands the results back in an Out. The
// conversion and estimate tests share kFmtCases, so a new row there is checked by both. The
// tstr_format tests install a recording memory context through curr_thd and must put the old one
// back; the integer tests send their rows through check_radix.
constexpr size_t kCanary = 16;

struct Out {
  std::string text;
  size_t ret;      // result of zm_vsnprintf
  size_t est;      // zm_compute_vslen over the same arguments
  bool in_bounds;  // nothing written at or beyond buf + size
  bool terminated; // buf[ret] is the NUL
};

Out run(size_t size, const char *fmt, ...) {
  std::vector<char> buf(size + kCanary, '#');
  va_list ap, cp;
  va_start(ap, fmt);
  // A list handed to a function that reads it can't be read again, so the estimate gets the copy
  // and the formatter the original. Each needs its own va_end.
  va_copy(cp, ap);
  Out o;
  o.est = zm_compute_vslen(fmt, cp);
  va_end(cp);
  o.ret = zm_vsnprintf(buf.data(), size, fmt, ap);
  va_end(ap);
  o.in_bounds = true;
  for (size_t i = size; i < buf.size(); i++)
    if (buf[i] != '#') o.in_bounds = false;
  // The range test comes first because buf[o.ret] could otherwise lie outside the buffer. Size 0
  // gives false whatever was returned.
  o.terminated = o.ret < size && buf[o.ret] == '\0';
  o.text.assign(buf.data(), o.ret < size ? o.ret : size);
  return o;
}

struct FmtCase {
  const char *id;
  Out (*call)();
  const char *expect;
};

// The size handed to run includes the NUL, so 5 leaves four characters. Text is cut to fit:
// "abcdefg" gives "abcd". A number is whole or absent: 123456 writes nothing and also ends the
// output, so a following %s is dropped. Padding gives way instead: %8d of 12 in size 5 gives two
// spaces and 12.
const FmtCase kFmtCases[] = {
    {"plain", [] { return run(64, "abc"); }, "abc"},
    {"empty", [] { return run(64, ""); }, ""},
    {"zero_fill", [] { return run(64, "%05d", 42); }, "00042"},
    {"space_fill", [] { return run(64, "%5d", 42); }, "   42"},
    {"minus_ignored", [] { return run(64, "%-5d", 42); }, "   42"},
    {"width_below_len", [] { return run(64, "%3d", 12345); }, "12345"},
    {"star_width", [] { return run(64, "%*d|", 6, 42); }, "    42|"},
    {"neg_star_width", [] { return run(64, "%*d|", -6, 42); }, "42|"},
    // A negative number keeps its sign in front of the zero fill.
    {"neg_zero_fill", [] { return run(64, "%05d", -42); }, "-0042"},
    {"neg_space_fill", [] { return run(64, "%5d", -42); }, "  -42"},
    {"d_neg", [] { return run(64, "%d", -42); }, "-42"},
    {"d_int_min", [] { return run(64, "%d", INT_MIN); }, "-2147483648"},
    {"d_int_max", [] { return run(64, "%d", INT_MAX); }, "2147483647"},
    {"u_small", [] { return run(64, "%u", 42); }, "42"},
    // Mend: an int is not widened with its sign for 'u' and 'x' (a 32-bit
    // clock past 2^31 printed as a 20-digit number).
    {"u_minus1", [] { return run(64, "%u", -1); }, "4294967295"},
    {"u_2p31", [] { return run(64, "%u", (unsigned)2147483648u); }, "2147483648"},
    {"x_small", [] { return run(64, "%x", 255); }, "ff"},
    {"x_minus1", [] { return run(64, "%x", -1); }, "ffffffff"},
    {"x_2p31", [] { return run(64, "%x", INT_MIN); }, "80000000"},
    {"ld_min", [] { return run(64, "%ld", INT64_MIN); }, "-9223372036854775808"},
    {"ld_2p31", [] { return run(64, "%ld", (int64_t)1 << 31); }, "2147483648"},
    {"lu_max", [] { return run(64, "%lu", UINT64_MAX); }, "18446744073709551615"},
    {"lu_2p63", [] { return run(64, "%lu", (uint64_t)1 << 63); }, "9223372036854775808"},
    {"lx_max", [] { return run(64, "%lx", UINT64_MAX); }, "ffffffffffffffff"},
    {"lx_value", [] { return run(64, "%lx", (uint64_t)0xABCDEF0123); }, "abcdef0123"},
    {"l_width", [] { return run(64, "%012lx", (uint64_t)0xABC); }, "000000000abc"},
    {"s", [] { return run(64, "<%s>", "text"); }, "<text>"},
    {"s_null", [] { return run(64, "%s", (const char *)nullptr); }, "(null)"},
    {"s_prec", [] { return run(64, "%.3s", "abcdef"); }, "abc"},
    {"s_prec_longer", [] { return run(64, "%.10s", "ab"); }, "ab"},
    {"s_prec_zero", [] { return run(64, "[%.0s]", "ab"); }, "[]"},
    {"s_star_prec", [] { return run(64, "%.*s", 2, "abcdef"); }, "ab"},
    {"s_null_prec", [] { return run(64, "%.2s", (const char *)nullptr); }, "(n"},
    {"s_width_ignored", [] { return run(64, "%10s|", "ab"); }, "ab|"},
    {"ls", [] { return run(64, "%ls", "abc"); }, "abc"},
    {"llu", [] { return run(64, "%llu|%lld", (unsigned long long)18446744073709551615ull, -5ll); },
     "18446744073709551615|-5"},
    {"c", [] { return run(64, "%c%c", 'a', 'b'); }, "ab"},
    {"percent", [] { return run(64, "%%"); }, "%"},
    {"f_consumes_nothing", [] { return run(64, "%f|%d", 7); }, "%|7"},
    {"unknown_after_l", [] { return run(64, "%lf|%d", 7); }, "%|7"},
    {"trailing_percent", [] { return run(64, "abc%"); }, "abc%"},
    {"trailing_percent_l", [] { return run(64, "abc%5l"); }, "abc%"},
    {"mixed", [] { return run(64, "%s-%d-%c", "ab", 7, 'z'); }, "ab-7-z"},
    // Size limits.
    {"num_no_room", [] { return run(5, "%d", 123456); }, ""},
    {"num_no_room_after_text", [] { return run(5, "ab%d", 123); }, "ab"},
    {"num_no_room_ends_output", [] { return run(5, "%d%s", 123456, "x"); }, ""},
    {"num_exact_fit", [] { return run(5, "%d", 1234); }, "1234"},
    {"second_num_no_room", [] { return run(4, "%d%d", 1, 23456); }, "1"},
    {"width_cut_to_room", [] { return run(5, "%8d", 12); }, "  12"},
    {"zero_width_cut_to_room", [] { return run(5, "%08d", 12); }, "0012"},
    {"text_cut", [] { return run(5, "abcdefg"); }, "abcd"},
    {"s_cut", [] { return run(5, "%s", "abcdefg"); }, "abcd"},
    {"c_at_last_byte", [] { return run(4, "ab%c%c", 'x', 'y'); }, "abx"},
    {"size_one", [] { return run(1, "abc%d", 1); }, ""},
    {"p_no_room", [] { return run(10, "ab%p", (void *)0x1234); }, "ab"},
};

}  // namespace

TEST(StrFormat, Conversions_Table) {
  for (const FmtCase &c : kFmtCases) {
    Out o = c.call();
    EXPECT_EQ(o.text, c.expect) << c.id;
    // The return is the length stored, unlike C snprintf, which gives the length wanted: text_cut
    // returns 4, not 7.
    EXPECT_EQ(o.ret, strlen(c.expect)) << c.id;
    EXPECT_TRUE(o.in_bounds) << c.id;
    EXPECT_TRUE(o.terminated) << c.id;
  }
}

TEST(StrFormat, Pointer_PlatformForm) {
  int x = 0;
  char expect[64];
  // The form of %p, null included, is left to the C library, so the expected text comes from
  // snprintf on the same platform.
  snprintf(expect, sizeof expect, "%p|%p", (void *)&x, (void *)nullptr);
  Out o = run(64, "%p|%p", (void *)&x, (void *)nullptr);
  EXPECT_EQ(o.text, expect);
  // Exactly 16 bytes of room: written, cut at the buffer end.
  snprintf(expect, 17, "%p", (void *)UINTPTR_MAX);
  // Where the full form is 0x and 16 digits, 18 characters meet room for 16 and the last two are
  // lost. The p_no_room row is the contrast: after "ab", size 10 has room for 7, and the pointer
  // is left out.
  o = run(17, "%p", (void *)UINTPTR_MAX);
  EXPECT_EQ(o.text, expect);
  EXPECT_TRUE(o.in_bounds);
}

TEST(StrFormat, Snprintf_SameAsVsnprintf) {
  char buf[32];
  memset(buf, '#', sizeof buf);
  // Size 8 holds seven characters and "key=" takes four, so the 20 digits don't fit the three left
  // and the number is dropped whole.
  EXPECT_EQ(zm_snprintf(buf, 8, "%s=%lu", "key", UINT64_MAX), 4u);
  EXPECT_STREQ(buf, "key=");
  EXPECT_EQ(buf[8], '#');
  EXPECT_EQ(zm_snprintf(buf, sizeof buf, "%s=%ld", "key", (int64_t)-5), 6u);
  EXPECT_STREQ(buf, "key=-5");
}

TEST(StrFormat, Vsnprintf_SizeZeroWritesNothing) {
  char b = '#';
  EXPECT_EQ(zm_snprintf(&b, 0, "abc"), 0u);
  EXPECT_EQ(b, '#');
}

// The estimate must never be below what the formatter writes with ample
// room, whatever the format.
TEST(StrFormat, Estimate_NeverBelowFormatted) {
  for (const FmtCase &c : kFmtCases) {
    Out o = c.call();
    EXPECT_GE(o.est, o.ret) << c.id;
  }
  struct WideCase {
    const char *id;
    Out (*call)();
  };
  // These run with 4096 bytes so that nothing is cut and ret is the full length. Several widths
  // exceed the 32 the estimate allows for a plain number, where an estimate that ignored width
  // would fall short: %40d writes 40.
  const WideCase wide[] = {
      {"width_40", [] { return run(4096, "%40d", 1); }},
      {"zero_width_40", [] { return run(4096, "%040lx", UINT64_MAX); }},
      {"star_width_100", [] { return run(4096, "%*u", 100, -1); }},
      {"width_then_text", [] { return run(4096, "%35d%s", 1, "tail"); }},
      {"many_numbers", [] {
         return run(4096, "%ld %ld %lu %lx %d %u %x", INT64_MIN, INT64_MAX,
                    UINT64_MAX, UINT64_MAX, INT_MIN, -1, -1);
       }},
      {"pointer", [] { return run(4096, "%p", (void *)UINTPTR_MAX); }},
      {"all", [] {
         return run(4096, "%s %c %05d %.2s %% %q %ls", "x", 'c', -1, "abc", "y");
       }},
  };
  for (const WideCase &c : wide) {
    Out o = c.call();
    EXPECT_TRUE(o.terminated) << c.id;
    EXPECT_GE(o.est, o.ret) << c.id;
  }
}

TEST(StrFormat, Estimate_Values) {
  struct EstCase {
    const char *id;
    Out (*call)();
    size_t est;
  };
  // A number counts as 32, or its width if larger, %s as its length after precision, %c as 2, and
  // %% or an unknown conversion as 1. In star_args the stars take 3 and 2, leaving 32 for the 1, 2
  // for "ab" and 3 for "xyz", 37 in all.
  const EstCase cases[] = {
      {"text", [] { return run(64, "abc"); }, 3},
      {"s_d", [] { return run(64, "%s-%d", "ab", 7); }, 2 + 1 + 32},
      {"s_null", [] { return run(64, "%s", (const char *)nullptr); }, 6},
      {"c", [] { return run(64, "%c", 'x'); }, 2},
      {"ld_lu_lx_p", [] { return run(64, "%ld%lu%lx%p", 1L, 1UL, 1UL, nullptr); }, 128},
      {"other", [] { return run(64, "%f%%"); }, 2},
      {"trailing_percent", [] { return run(64, "ab%"); }, 3},
      {"width_counts_for_numbers", [] { return run(64, "%40d", 1); }, 40},
      {"width_ignored_for_s", [] { return run(64, "%40s", "ab"); }, 2},
      // Arguments taken by '*' are consumed, so the text is the right one.
      {"star_args", [] { return run(64, "%*d%.*s%s", 3, 1, 2, "abcdef", "xyz"); }, 32 + 2 + 3},
  };
  for (const EstCase &c : cases) EXPECT_EQ(c.call().est, c.est) << c.id;
}

namespace {

// A context that records the size asked of it, installed as the current
// context of a scratch thread record.
struct RecCtx : MemCtx {
  // Stays 0 until the first allocation, which is how a test tells that none was asked for.
  uint32_t last_size = 0;
};

void *rec_alloc(MemCtx *ctx, uint32_t n) {
  static_cast<RecCtx *>(ctx)->last_size = n;
  return malloc(n);
}
void rec_free(MemCtx *, void *p) { free(p); }

class TstrFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.alloc = rec_alloc;
    ctx_.realloc = nullptr;
    ctx_.free = rec_free;
    ctx_.reset = nullptr;
    ctx_.clear = nullptr;
    ctx_.alloc_nolock = rec_alloc;
    thd_ = std::make_unique<Thd>();
    thd_->curr_mem = &ctx_;
    saved_ = curr_thd;
    curr_thd = thd_.get();
  }
  // Runs before the members are destroyed, so curr_thd is off the scratch record by the time thd_
  // frees it.
  void TearDown() override { curr_thd = saved_; }

  // The text sits behind an owner header, so p is not the pointer malloc gave; it must go back
  // through its owner, not straight to free().
  static void release(char *p) { mc_free(mc_owner(p), p); }

  RecCtx ctx_;
  std::unique_ptr<Thd> thd_;
  Thd *saved_ = nullptr;
};

}  // namespace

TEST_F(TstrFormat, Result_SizedByEstimate) {
  char *p = tstr_format("%s-%d", "ab", 7);
  EXPECT_STREQ(p, "ab-7");
  EXPECT_EQ(mc_owner(p), &ctx_);
  // Estimate 35 + 2, plus the owner header (and the sanitizer's red zone).
  EXPECT_EQ(ctx_.last_size, 2u + 1 + 32 + 2 + 8 + MC_RED_ZONE);
  release(p);
}

TEST_F(TstrFormat, Result_LongTextAndWidthIntact) {
  std::string big(5000, 'x');
  // The estimate is 1 + 5000 + 1 + 60 + 1 + 32 + 1 = 5096 for 5084 characters written. Counting 32
  // for %60d would give 5068, too few.
  char *p = tstr_format("[%s|%60d|%lu]", big.c_str(), 5, UINT64_MAX);
  std::string expect = "[" + big + "|" + std::string(59, ' ') + "5|18446744073709551615]";
  EXPECT_EQ(std::string(p), expect);
  release(p);
}

TEST_F(TstrFormat, Estimate_BeyondBlockSizeRaisesMemError) {
  try {
    // The three widths add up to 6442450941, past what the uint32_t size of an allocation can
    // hold; wrapped to 32 bits it would look like a valid 2147483645.
    tstr_format("%2147483647d%2147483647d%2147483647d", 1, 2, 3);
    FAIL() << "no error raised";
  } catch (const ZMEx &ex) {
    EXPECT_EQ(ex.no, 64);
  }
  // The error must come before the context is asked for memory.
  EXPECT_EQ(ctx_.last_size, 0u);
}

// ---- integer-to-text ----

namespace {

struct RadixCase {
  const char *id;
  int64_t val;
  // The sign picks the reading of val: negative means signed, positive means the same 64 bits as
  // unsigned. So -255 is "-FF" for -16 and "FFFFFFFFFFFFFF01" for 16.
  int radix;
  const char *expect;  // null: the routine returns null and writes nothing
};

void check_radix(const RadixCase &c, char *(*fn)(int64_t, char *, int)) {
  char buf[80];
  memset(buf, '#', sizeof buf);
  char *end = fn(c.val, buf, c.radix);
  if (c.expect == nullptr) {
    EXPECT_EQ(end, nullptr) << c.id;
    EXPECT_EQ(buf[0], '#') << c.id;
    return;
  }
  ASSERT_NE(end, nullptr) << c.id;
  EXPECT_STREQ(buf, c.expect) << c.id;
  // A converter returns the address of the NUL it wrote, so a caller can append there.
  EXPECT_EQ(end, buf + strlen(c.expect)) << c.id;
}

}  // namespace

TEST(Int2Str, Longlong2str_Table) {
  // Named strings because the rows keep their c_str(), which must stay valid through the loop.
  const std::string ones64(64, '1');
  const std::string min_bin = "-1" + std::string(63, '0');
  const RadixCase cases[] = {
      {"neg_signed_hex", -255, -16, "-FF"},
      {"neg_unsigned_hex", -255, 16, "FFFFFFFFFFFFFF01"},
      {"zero", 0, 10, "0"},
      {"zero_signed_bin", 0, -2, "0"},
      {"bin", 255, 2, "11111111"},
      {"minus1_bin", -1, 2, ones64.c_str()},
      {"min_signed_bin", INT64_MIN, -2, min_bin.c_str()},
      {"min_signed_dec", INT64_MIN, -10, "-9223372036854775808"},
      {"min_unsigned_dec", INT64_MIN, 10, "9223372036854775808"},
      {"max_dec", INT64_MAX, -10, "9223372036854775807"},
      {"minus1_unsigned_dec", -1, 10, "18446744073709551615"},
      {"radix36_digit", 35, 36, "Z"},
      {"radix36_carry", 36, 36, "10"},
      {"radix36_neg", -71, -36, "-1Z"},
      {"radix1", 1, 1, nullptr},
      {"radix37", 1, 37, nullptr},
      {"radix0", 1, 0, nullptr},
      {"radix_m1", -1, -1, nullptr},
      {"radix_m37", -1, -37, nullptr},
  };
  for (const RadixCase &c : cases) check_radix(c, longlong2str);
}

TEST(Int2Str, Int2str_DigitCase) {
  // int2str takes the digit case as a fourth argument, 0 for lower and 1 for upper; the lambdas
  // fix it so that the function fits check_radix.
  const RadixCase lower[] = {
      {"hex_lower", 255, 16, "ff"},
      {"neg_hex_lower", -255, -16, "-ff"},
      {"radix36_lower", 35, 36, "z"},
      {"unsigned_minus1_hex", -1, 16, "ffffffffffffffff"},
      {"radix1", 5, 1, nullptr},
      {"radix37", 5, 37, nullptr},
  };
  for (const RadixCase &c : lower)
    check_radix(c, [](int64_t v, char *d, int r) { return int2str(v, d, r, 0); });
  const RadixCase upper[] = {
      {"hex_upper", 255, 16, "FF"},
      {"neg_hex_upper", -255, -16, "-FF"},
  };
  for (const RadixCase &c : upper)
    check_radix(c, [](int64_t v, char *d, int r) { return int2str(v, d, r, 1); });
}

TEST(Int2Str, DecimalOnly_SignFromRadix) {
  // Here the radix gives the sign reading and its size is ignored: -12 with -3 still prints in
  // decimal, and 12345 with 16 stays 12345, not 3039. The int_edge value, 2^31, would turn
  // negative if int10_to_str narrowed it to 32 bits.
  const RadixCase cases[] = {
      {"signed", -1, -10, "-1"},
      {"unsigned", -1, 10, "18446744073709551615"},
      {"any_negative_radix_signed", -12, -3, "-12"},
      {"radix_ignored", 12345, 16, "12345"},
      {"zero", 0, -10, "0"},
      {"min", INT64_MIN, -10, "-9223372036854775808"},
      {"int_edge", (int64_t)1 << 31, -10, "2147483648"},
  };
  for (const RadixCase &c : cases) {
    check_radix(c, longlong10_to_str);
    check_radix(c, int10_to_str);
  }
}

TEST(Int2Str, Llstr_SignedDecimal) {
  char buf[32];
  // Returns the start of the buffer, not the end as the other routines do, so the call can be used
  // directly as text.
  EXPECT_EQ(llstr(INT64_MIN, buf), buf);
  EXPECT_STREQ(buf, "-9223372036854775808");
  EXPECT_STREQ(llstr(INT64_MAX, buf), "9223372036854775807");
  EXPECT_STREQ(llstr(0, buf), "0");
}
