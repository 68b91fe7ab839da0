// The value cell: setter growth, inline idioms, copy, move, release, the
// wire form between nodes and text conversion into a cell.
#include "text/charset.h"
#include "types/var_strconv.h"
#include "types_env.h"

namespace {

class ZMVarTest : public TypesTest {};

}  // namespace

TEST_F(ZMVarTest, SetData_GrowthRule) {
  ZMVar v = {};
  char bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = (char)('a' + i);
  SetData(&v, bytes, 8);
  EXPECT_FALSE(v.len & VF_OUT_OF_LINE);
  EXPECT_EQ(v.buf, nullptr);
  EXPECT_EQ(memcmp(v.data.b, bytes, 8), 0);
  SetData(&v, bytes, 9);
  EXPECT_TRUE(v.len & VF_OUT_OF_LINE);
  EXPECT_EQ(var_cap(&v), 9u);
  SetData(&v, bytes, 10);
  EXPECT_EQ(var_cap(&v), 20u);
  char *kept = v.buf;
  SetData(&v, bytes, 15);
  EXPECT_EQ(var_cap(&v), 20u);
  EXPECT_EQ(v.buf, kept);
  EXPECT_EQ(text_of(&v), std::string(bytes, 15));
  EXPECT_TRUE(v.len & VF_NOT_NULL);
  var_release(&v);
}

TEST_F(ZMVarTest, SetStr_TerminatorAndInlineLimit) {
  ZMVar v = {};
  SetStr(&v, "abcdef", 6);
  EXPECT_FALSE(v.len & VF_OUT_OF_LINE);
  EXPECT_EQ(v.data.b[6], 0);
  EXPECT_EQ(v.data.b[7], 0);
  SetStr(&v, "abcdefg", 7);
  EXPECT_TRUE(v.len & VF_OUT_OF_LINE);
  EXPECT_EQ(var_cap(&v), 9u);
  EXPECT_EQ(var_len(&v), 7u);
  EXPECT_EQ(v.buf[7], 0);
  EXPECT_EQ(v.buf[8], 0);
  var_release(&v);
}

TEST_F(ZMVarTest, AppendStr_OutOfLineAndNullStaysNull) {
  ZMVar v = {};
  var_set_scalar<uint8_t>(&v, 0);
  v.len = VF_NOT_NULL;  // empty inline text
  appendStr(&v, "x", 1);
  EXPECT_TRUE(v.len & VF_OUT_OF_LINE);
  EXPECT_EQ(var_cap(&v), 21u);
  EXPECT_EQ(text_of(&v), "x");
  appendStr(&v, "yz", 2);
  EXPECT_EQ(text_of(&v), "xyz");
  appendStr(&v, "ignored", 0);
  EXPECT_EQ(var_len(&v), 3u);
  var_release(&v);

  ZMVar n = {};
  appendStr(&n, "abc", 3);
  EXPECT_TRUE(var_is_null(&n));
  var_release(&n);
}

TEST_F(ZMVarTest, AppendStr_KeepsInlineBytes) {
  ZMVar v = cell_text("abcdefgh");
  appendStr(&v, "ij", 2);
  EXPECT_EQ(text_of(&v), "abcdefghij");
  var_release(&v);
}

TEST_F(ZMVarTest, InlineScalar_KeepsOwnBuffer) {
  ZMVar v = cell_text("a long value of many bytes");
  char *buf = v.buf;
  var_set_scalar<int32_t>(&v, 7);
  EXPECT_FALSE(v.len & VF_OUT_OF_LINE);
  EXPECT_EQ(var_len(&v), 4u);
  EXPECT_EQ(var_get<int32_t>(&v), 7);
  EXPECT_EQ(v.buf, buf);
  SetData(&v, "another long value", 18);
  EXPECT_EQ(v.buf, buf);
  var_release(&v);
}

TEST_F(ZMVarTest, UnknownTruthValue_IsNotNull) {
  ZMVar r = {};
  var_set_unknown(&r);
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ((int8_t)r.data.b[0], -1);
  EXPECT_EQ(r.data.u64, 0xFFFFFFFFu);
}

TEST_F(ZMVarTest, Copy_NullAndLongValues) {
  ZMVar src = cell_text("0123456789abc"), dst = {};
  var_copy(&dst, &src);
  EXPECT_EQ(text_of(&dst), "0123456789abc");
  EXPECT_NE(dst.buf, src.buf);
  ZMVar null_src = {};
  var_copy(&dst, &null_src);
  EXPECT_TRUE(var_is_null(&dst));
  var_release(&src);
  var_release(&dst);
}

TEST_F(ZMVarTest, Move_SourceKeepsNoBuffer) {
  ZMVar src = cell_text("0123456789abc"), dst = {};
  var_move(&dst, &src);
  EXPECT_EQ(src.buf, nullptr);
  EXPECT_EQ(var_cap(&src), 0u);
  var_release(&src);  // must not free what dst holds
  EXPECT_EQ(text_of(&dst), "0123456789abc");
  var_release(&dst);
}

// Mend: a length beyond the 28-bit field is refused (error 963) instead of
// spilling into the flag bits.
TEST_F(ZMVarTest, Setters_RefuseLengthBeyondField) {
  ZMVar v = {};
  char b[16] = {};
  EXPECT_EQ(raised([&] { SetData(&v, b, VAR_MAX_LEN + 1); }), 963);
  EXPECT_EQ(raised([&] { SetStr(&v, b, VAR_MAX_LEN + 1); }), 963);
  // Text plus its two terminator bytes must fit the capacity field too.
  EXPECT_EQ(raised([&] { SetStr(&v, b, VAR_MAX_LEN - 1); }), 963);
  EXPECT_EQ(v.cap, 0u);
  EXPECT_TRUE(var_is_null(&v));
  v.len = VF_NOT_NULL | VF_OUT_OF_LINE | VAR_MAX_LEN;  // as if a full value
  v.data.ptr = b;
  EXPECT_EQ(raised([&] { appendStr(&v, "x", 1); }), 963);
  EXPECT_EQ(v.len & ~VAR_LEN_MASK, VF_NOT_NULL | VF_OUT_OF_LINE);
}

TEST_F(ZMVarTest, Wire_RoundTripsShortLongAndNull) {
  ZMVar cases[] = {cell<int64_t>(-5), cell_text("twelve bytes"), cell_null(), cell_text("abc")};
  // A long value and an out-of-line short one: the receiver brings values
  // of up to 8 bytes inline.
  SetData(&cases[3], "a value that is long", 20);
  SetData(&cases[3], "abc", 3);
  cases[3].data.ptr = cases[3].buf;
  cases[3].len |= VF_OUT_OF_LINE;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ZMVar &v = cases[i];
    v.cap |= CF_GLOBAL;
    std::string wire_bytes(var_ship_len(&v), '\0');
    ASSERT_EQ(var_pack(&v, &wire_bytes[0]), wire_bytes.size()) << i;
    // A peer that claims to own an object: the receiver must not take the
    // claim, or releasing the cell would free the peer's pointer.
    uint32_t cap_word;
    memcpy(&cap_word, &wire_bytes[4], 4);
    cap_word |= CF_OWNS_OBJECT;
    memcpy(&wire_bytes[4], &cap_word, 4);
    ZMVar got = {};
    ASSERT_EQ(var_unpack(wire_bytes.data(), (uint32_t)wire_bytes.size(), &got), wire_bytes.size()) << i;
    EXPECT_EQ(var_is_null(&got), var_is_null(&v)) << i;
    EXPECT_EQ(text_of(&got), var_is_null(&v) ? "" : text_of(&v)) << i;
    EXPECT_FALSE(got.cap & CF_GLOBAL) << i;
    EXPECT_FALSE(got.cap & CF_OWNS_OBJECT) << i;
    EXPECT_EQ(got.buf != nullptr, var_len(&got) > 8) << i;
    if (var_len(&got) <= 8) {
      EXPECT_FALSE(got.len & VF_OUT_OF_LINE) << i;
    }
    // A cut message is refused rather than read past.
    if (var_ship_len(&v) > 24) {
      EXPECT_EQ(var_unpack(wire_bytes.data(), (uint32_t)wire_bytes.size() - 1, &got), 0u) << i;
    }
    var_release(&got);
    var_release(&v);
  }
}

// A peer's message can hold any bytes: a reference or object cell (a
// foreign address) or an inline value longer than the data word is refused, not read.
TEST_F(ZMVarTest, Wire_RefusesImpossibleCells) {
  struct {
    const char *id;
    uint32_t len;
  } cases[] = {
      {"reference", VF_NOT_NULL | VF_REF | VF_OUT_OF_LINE | 4},
      {"null reference", VF_REF},
      {"object (its data word is the sender's pointer)", VF_NOT_NULL | VF_OBJECT | 8},
      {"inline of 9 bytes", VF_NOT_NULL | 9},
      {"inline of the largest length", VF_NOT_NULL | VAR_MAX_LEN},
  };
  for (auto &c : cases) {
    ZMVar head = {};
    head.len = c.len;
    head.data.u64 = 0x1122334455667788ull;
    std::string msg(sizeof head + 16, 'x');
    memcpy(&msg[0], &head, sizeof head);
    ZMVar got = {};
    EXPECT_EQ(var_unpack(msg.data(), (uint32_t)msg.size(), &got), 0u) << c.id;
    EXPECT_EQ(got.len, 0u) << c.id;
  }
}

// Appending a cell's own value to itself (a text doubled) must read the
// bytes from where the grown buffer holds them.
TEST_F(ZMVarTest, AppendStr_OwnValueToItself) {
  ZMVar v = cell_text("abcdefghij");
  ASSERT_EQ(v.data.ptr, (void *)v.buf);
  appendStr(&v, var_ptr(&v), 10);
  EXPECT_EQ(text_of(&v), "abcdefghijabcdefghij");
  appendStr(&v, var_ptr(&v) + 5, 3);
  EXPECT_EQ(text_of(&v), "abcdefghijabcdefghijfgh");
  var_release(&v);
}

// Converting a cell's own text into the cell (another character set) must
// read the text before its buffer is rewritten or moved.
TEST_F(ZMVarTest, Strconv_OwnValueInPlace) {
  ZMVar v = cell_text("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6");  // 4 CJK, UTF-8
  strconv(&zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci, var_ptr(&v), (int)var_len(&v),
          &v);
  EXPECT_EQ(text_of(&v), "\xd6\xd0\xce\xc4\xd7\xd6\xb7\xfb");
  var_release(&v);
}

// A setter whose source lies in the cell's own buffer while that buffer
// must grow (reallocated in its context, or moved to another context):
// the bytes are read from where they are after the move, never from the
// freed block.
TEST_F(ZMVarTest, Setters_SourceInOwnBufferThatGrows) {
  const std::string text = "0123456789abcdefghijklmnopqrstuv";   // 32 bytes
  LinkMem *other = create_link_mem(curr_mem(), false);
  for (MemCtx *mem : {curr_mem(), (MemCtx *)other}) {
    // SetStr of the whole buffer: the terminator makes it grow.
    ZMVar v = {};
    SetData(&v, text.data(), 20);
    ASSERT_EQ(var_cap(&v), 20u);
    mcSetStr(mem, &v, v.buf, 20);
    EXPECT_EQ(text_of(&v), text.substr(0, 20));
    EXPECT_EQ(var_ptr(&v)[20], 0);
    EXPECT_EQ(mc_owner(v.buf), mem);
    // SetStr of a piece inside the buffer.
    ZMVar w = {};
    SetData(&w, text.data(), 20);
    mcSetStr(mem, &w, w.buf + 1, 19);
    EXPECT_EQ(text_of(&w), text.substr(1, 19));
    var_release(&v);
    var_release(&w);
  }
  // appendStr of the value when the value starts inside the own buffer.
  ZMVar u = {};
  SetData(&u, text.data(), 20);
  u.data.ptr = u.buf + 4;
  u.len = (u.len & ~VAR_LEN_MASK) | 16;
  appendStr(&u, var_ptr(&u), 16);
  EXPECT_EQ(text_of(&u), text.substr(4, 16) + text.substr(4, 16));
  // ... and of stale bytes of the own buffer outside the value.
  ZMVar s = {};
  SetData(&s, text.data(), 20);
  s.data.ptr = s.buf + 10;
  s.len = (s.len & ~VAR_LEN_MASK) | 10;
  appendStr(&s, s.buf, 10);
  EXPECT_EQ(text_of(&s), text.substr(10, 10) + text.substr(0, 10));
  var_release(&u);
  var_release(&s);
  other->clear(other);
  mc_free(mc_owner(other), other);
}
