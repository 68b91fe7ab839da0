// Tests of the byte-string helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/str_util.h"

namespace {

// A destination prefilled with '#' so that bytes not written stay visible.
struct Dest {
  char b[64];
  Dest() { memset(b, '#', sizeof b); }
  // The explicit length keeps NUL bytes in the result, so a test can compare the terminator and
  // the '#' after it. n must not exceed 64.
  std::string bytes(size_t n) const { return std::string(b, n); }
};

}  // namespace

// The result points at the copied NUL, not at the start, so a further copy can continue there.
TEST(StrUtil, Strmov_CopiesWithNul) {
  Dest d;
  EXPECT_EQ(strmov(d.b, "abc"), d.b + 3);
  EXPECT_EQ(d.bytes(5), std::string("abc\0#", 5));
  EXPECT_EQ(strmov(d.b, ""), d.b);
  EXPECT_EQ(d.b[0], '\0');
}

// strnmov writes at most n bytes and leaves out the NUL when the source fills them. strmake always
// adds one, so its destination needs n + 1 bytes: with n = 3, "abcdef" becomes "abc" plus a NUL.
TEST(StrUtil, BoundedCopies_Table) {
  struct Case {
    const char *id;
    char *(*fn)(char *, const char *, size_t);
    const char *src;
    size_t n;
    std::string bytes;  // first bytes of the destination afterwards
    long ret;           // offset of the result
  };
  // Expected bytes with a NUL inside need the length argument, because std::string would otherwise
  // stop at the NUL.
  const Case cases[] = {
      {"strnmov_short", strnmov, "ab", 3, std::string("ab\0#", 4), 2},
      {"strnmov_cut_unterminated", strnmov, "abcdef", 3, "abc#", 3},
      {"strnmov_exact", strnmov, "abc", 3, "abc#", 3},
      {"strnmov_empty", strnmov, "", 2, std::string("\0#", 2), 0},
      {"strnmov_zero", strnmov, "ab", 0, "#", 0},
      {"strmake_cut", strmake, "abcdef", 3, std::string("abc\0#", 5), 3},
      {"strmake_short", strmake, "ab", 5, std::string("ab\0#", 4), 2},
      {"strmake_zero", strmake, "ab", 0, std::string("\0#", 2), 0},
  };
  for (const Case &c : cases) {
    Dest d;
    EXPECT_EQ(c.fn(d.b, c.src, c.n) - d.b, c.ret) << c.id;
    EXPECT_EQ(d.bytes(c.bytes.size()), c.bytes) << c.id;
  }
}

// The null pointer ends the argument list and must be given; an empty string in the middle does
// not end it.
TEST(StrUtil, Strxmov_Concatenates) {
  Dest d;
  EXPECT_EQ(strxmov(d.b, "a", "bc", "", "def", nullptr), d.b + 6);
  EXPECT_EQ(d.bytes(8), std::string("abcdef\0#", 8));
  EXPECT_EQ(strxmov(d.b, nullptr), d.b);
  EXPECT_EQ(d.b[0], '\0');
}

// n limits the total over all sources, not each one. The NUL is written only if room is left, so 6
// bytes hold "abcdef" unterminated.
TEST(StrUtil, Strxnmov_Limits) {
  struct Case {
    const char *id;
    size_t n;
    std::string bytes;
    long ret;
  };
  const Case cases[] = {
      {"fits_terminated", 10, std::string("abcdef\0#", 8), 6},
      {"exact_unterminated", 6, "abcdef#", 6},
      {"cut_in_second", 4, "abcd#", 4},
      {"cut_at_first", 3, "abc#", 3},
      {"zero", 0, "#", 0},
  };
  for (const Case &c : cases) {
    Dest d;
    EXPECT_EQ(strxnmov(d.b, c.n, "abc", "def", nullptr) - d.b, c.ret) << c.id;
    EXPECT_EQ(d.bytes(c.bytes.size()), c.bytes) << c.id;
  }
}

// strcend returns the terminating NUL when nothing matches, while strcont returns null. strcont
// finds the earliest position in s, whatever the order of the set: "oh" matches at the 'h'.
TEST(StrUtil, Searches_Table) {
  const char *s = "hello";
  EXPECT_EQ(strend(s), s + 5);
  // One variable is used for both sides because equal literals need not share an address.
  const char *empty = "";
  EXPECT_EQ(strend(empty), empty);
  EXPECT_EQ(strcend(s, 'l'), s + 2);
  EXPECT_EQ(strcend(s, 'z'), s + 5);
  EXPECT_EQ(strcend(s, '\0'), s + 5);
  EXPECT_EQ(strcont(s, "xyl"), s + 2);
  EXPECT_EQ(strcont(s, "oh"), s);
  EXPECT_EQ(strcont(s, "xyz"), nullptr);
  EXPECT_EQ(strcont(s, ""), nullptr);
  EXPECT_EQ(strcont("", "a"), nullptr);
}

TEST(StrUtil, Fill_Table) {
  Dest d;
  EXPECT_EQ(strfill(d.b, 3, 'x'), d.b + 3);
  EXPECT_EQ(d.bytes(5), std::string("xxx\0#", 5));
  EXPECT_EQ(strfill(d.b, 0, 'x'), d.b);
  EXPECT_EQ(d.b[0], '\0');

  // strappend pads or cuts the text to exactly n characters and then terminates it, so the buffer
  // needs n + 1 bytes.
  struct Case {
    const char *id;
    const char *text;
    size_t n;
    std::string bytes;
  };
  const Case cases[] = {
      {"pad", "ab", 5, std::string("ab...\0", 6)},
      {"already_n", "ab", 2, std::string("ab\0", 3)},
      {"cut", "abcdef", 3, std::string("abc\0", 4)},
      {"empty", "", 2, std::string("..\0", 3)},
  };
  for (const Case &c : cases) {
    Dest e;
    strcpy(e.b, c.text);
    strappend(e.b, c.n, '.');
    EXPECT_EQ(e.bytes(c.bytes.size()), c.bytes) << c.id;
  }
}

// An empty prefix matches every string here, whereas the searches below report 0 for an empty
// pattern.
TEST(StrUtil, IsPrefix_Table) {
  struct Case {
    const char *s, *prefix;
    int expect;
  };
  const Case cases[] = {
      {"abc", "ab", 1}, {"abc", "abc", 1}, {"abc", "", 1}, {"", "", 1},
      {"ab", "abc", 0}, {"abc", "b", 0},   {"", "a", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_prefix(c.s, c.prefix), c.expect) << c.s << " / " << c.prefix;
}

// Positions count from 1, which leaves 0 for "not found".
TEST(StrUtil, Strinstr_Table) {
  struct Case {
    const char *s, *t;
    int expect;
  };
  const Case cases[] = {
      {"abcabc", "ca", 3}, {"abcabc", "abc", 1}, {"aab", "ab", 2}, {"abc", "c", 3},
      {"abc", "", 0},      {"abc", "d", 0},      {"ab", "abc", 0}, {"", "a", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(strinstr(c.s, c.t), c.expect) << c.s << " / " << c.t;
}

// Finds the last match that lies wholly within the first n bytes, counted from 1. In "abcabc" with
// n = 5 the second "abc" ends too late, so the result is 1. An n beyond the string's end is
// accepted.
TEST(StrUtil, RStrinstr_Table) {
  struct Case {
    const char *s;
    int n;
    const char *t;
    int expect;
  };
  const Case cases[] = {
      {"abcabc", 6, "abc", 4}, {"abcabc", 5, "abc", 1}, {"abcabc", 6, "ca", 3},
      {"aaa", 3, "aa", 2},     {"abc", 3, "a", 1},      {"abc", 10, "c", 3},
      {"abc", 2, "c", 0},      {"abc", 3, "", 0},       {"abc", 0, "a", 0},
      {"abc", 3, "abcd", 0},   {"abc", 3, "xbc", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(r_strinstr(c.s, c.n, c.t), c.expect) << c.s << " " << c.n << " / " << c.t;
}

// The size is rounded up to whole 512-byte blocks, so 600 copies 1024 bytes and both buffers must
// have that room.
TEST(StrUtil, Bmove512_WholeBlocks) {
  struct Case {
    size_t n, copied;
  };
  const Case cases[] = {{0, 0}, {1, 512}, {512, 512}, {600, 1024}};
  static char src[1536], dst[1536];
  // The pattern is 1 at offsets 0, 512 and 1024, so a zero found there in dst shows that copying
  // stopped.
  for (size_t i = 0; i < sizeof src; i++) src[i] = (char)(i * 7 + 1);
  for (const Case &c : cases) {
    memset(dst, 0, sizeof dst);
    bmove512(dst, src, c.n);
    EXPECT_EQ(memcmp(dst, src, c.copied), 0) << c.n;
    EXPECT_EQ(dst[c.copied], 0) << c.n;
  }
}

// Both pointers are one past the end of their ranges. Copying runs from the top down, since going
// upwards would overwrite "cdef" before it was read.
TEST(StrUtil, BmoveUpp_OverlappingShiftUp) {
  char buf[] = "abcdef__";
  bmove_upp(buf + 8, buf + 6, 6);
  EXPECT_EQ(std::string(buf, 8), "ababcdef");
}

// The first 2 bytes give way to 4 and the tail "cdef" moves up, so 6 bytes become 8 and the buffer
// must have room for them.
TEST(StrUtil, Bchange_GrowAndShrink) {
  char grow[16] = "abcdef";
  bchange(grow, 2, "WXYZ", 4, 6);
  EXPECT_EQ(std::string(grow, 8), "WXYZcdef");
  char shrink[16] = "abcdef";
  bchange(shrink, 3, "Q", 1, 6);
  EXPECT_EQ(std::string(shrink, 4), "Qdef");
}

TEST(StrUtil, DefaultAllocators_Installed) {
  EXPECT_EQ(zm_str_malloc, &zm_str_malloc_default);
  EXPECT_EQ(zm_str_free, &zm_str_free_default);
  char *p = (char *)zm_str_malloc(32);
  // Stops the test here on null, before memset writes through the pointer.
  ASSERT_NE(p, nullptr);
  memset(p, 'x', 32);
  zm_str_free(p);
}
