// Tests of XString: piece boundaries, the piece table's blocks, integer
// texts and the copied-out text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "base/mem_ctx.h"
#include "base/xstring.h"

namespace {

// Appends to XString and checks its sizes and text. Text is stored in 1024-byte pieces, and the
// table of pieces grows by blocks of 256 entries, so the cases sit at 1024 bytes, 256 pieces and
// 256 blocks. Tests that append call xs_ensure_mem first; it sets the memory manager up when g_mem
// has no allocator yet, so the tests can run in any order. xs_text reads a string back through
// copy_out.
void xs_ensure_mem() {
  if (!g_mem->alloc) init_mem_mgr();
}

std::string xs_text(const XString &x) {
  // The copy belongs to the caller and ends in two zero bytes; it goes back to its owner after
  // std::string has taken the text.
  char *t = x.copy_out();
  std::string s(t, x.length());
  EXPECT_EQ(t[x.length()], 0);
  EXPECT_EQ(t[x.length() + 1], 0);
  mc_free(mc_owner(t), t);
  return s;
}

// A text of n bytes that differs from piece to piece.
std::string xs_pattern(size_t n) {
  std::string s(n, ' ');
  // The i / 1024 term shifts each piece one letter more: byte 0 is 'a', byte 1024 is (7168 + 1) %
  // 26 = 19, 't', so swapped neighbours would show.
  for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + (i * 7 + i / 1024) % 26);
  return s;
}

struct PieceCase {
  const char *id;
  std::vector<size_t> appends;  // sizes appended in turn
  uint32_t pieces;
};

TEST(XString, Appends_FillPiecesAtTheirBoundaries) {
  xs_ensure_mem();
  const PieceCase cases[] = {
      {"empty_text_takes_one_piece", {0}, 1},
      {"exactly_one_piece", {1024}, 1},
      {"one_byte_more", {1025}, 2},
      {"full_piece_then_one", {1024, 1}, 2},
      {"full_piece_then_empty", {1024, 0}, 1},
      {"3000_at_once", {3000}, 3},
      {"small_steps_cross", {1000, 24, 1000, 1000}, 3},
  };
  for (const PieceCase &c : cases) {
    XString x;
    std::string want;
    for (size_t n : c.appends) {
      // Cuts the next part out of one continuous pattern, so the pieces hold the same text however
      // the appends were split.
      std::string part = xs_pattern(n + want.size()).substr(want.size());
      x.append(part.data(), part.size());
      want += part;
    }
    EXPECT_EQ(x.piece_num(), c.pieces) << c.id;
    EXPECT_EQ(x.space(), c.pieces * 1024u) << c.id;
    EXPECT_EQ(x.length(), want.size()) << c.id;
    EXPECT_EQ(xs_text(x), want) << c.id;
  }
}

TEST(XString, EmptyString_OwnsNothing) {
  XString x;
  EXPECT_EQ(x.piece_num(), 0u);
  EXPECT_EQ(x.capacity(), 0u);
  EXPECT_EQ(x.space(), 0u);
  EXPECT_EQ(x.length(), 0u);
}

TEST(XString, ThreeThousandBytes_SpreadOverThreePieces) {
  xs_ensure_mem();
  XString x;
  std::string s = xs_pattern(3000);
  x += s.c_str();
  ASSERT_EQ(x.piece_num(), 3u);
  EXPECT_EQ(std::string(x.piece(0), 1024), s.substr(0, 1024));
  EXPECT_EQ(std::string(x.piece(1), 1024), s.substr(1024, 1024));
  EXPECT_EQ(std::string(x.piece(2), 952), s.substr(2048));
}

TEST(XString, Piece257_AddsASecondTableBlock) {
  xs_ensure_mem();
  XString x;
  std::string kb = xs_pattern(1024);
  const char *earlier = nullptr;
  // Fills the first table block exactly, so the append after the loop is the one that needs
  // another.
  for (int i = 0; i < 256; ++i) {
    x.append(kb.data(), kb.size());
    if (i == 0) earlier = x.piece(0);
  }
  EXPECT_EQ(x.piece_num(), 256u);
  EXPECT_EQ(x.capacity(), 256u);
  x += "z";
  EXPECT_EQ(x.piece_num(), 257u);
  EXPECT_EQ(x.capacity(), 512u);
  // Growth never moves what was written.
  EXPECT_EQ(x.piece(0), earlier);
  EXPECT_EQ(x.piece(256)[0], 'z');
  EXPECT_EQ(x.length(), 256u * 1024 + 1);
}

TEST(XString, TableArray_GrowsPast256Blocks) {
  xs_ensure_mem();
  XString x;
  std::string kb = xs_pattern(1024);
  // 65537 pieces need a 257th block, so the array of blocks itself must grow; capacity becomes 257
  // * 256 = 65792.
  for (uint32_t i = 0; i < 256 * 256 + 1; ++i) x.append(kb.data(), kb.size());
  EXPECT_EQ(x.piece_num(), 256u * 256 + 1);
  EXPECT_EQ(x.capacity(), 256u * 257);
  EXPECT_EQ(std::string(x.piece(256 * 256), 1024), kb);
}

TEST(XString, Integers_DecimalText) {
  xs_ensure_mem();
  XString x;
  x += (int32_t)0;
  x += ",";
  x += (int32_t)-17;
  x += ",";
  x += (int32_t)INT32_MIN;
  x += ",";
  x += (int64_t)INT64_MIN;
  x += ",";
  x += (int64_t)INT64_MAX;
  x += ",";
  x += (int64_t)1000;
  EXPECT_EQ(xs_text(x), "0,-17,-2147483648,-9223372036854775808,9223372036854775807,1000");
}

TEST(XString, NullText_AppendsNothing) {
  xs_ensure_mem();
  XString x;
  x += "ab";
  x += (const char *)nullptr;
  x += 'c';
  EXPECT_EQ(xs_text(x), "abc");
}

}  // namespace
