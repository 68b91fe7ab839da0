// The large-object built-ins over in-memory values: where READ starts and
// how much it takes, the OUT target's data word and own buffer, character
// counting for a multi-byte session set, the lengths and the CLOB forms of
// the string functions.
#include <gtest/gtest.h>

#include <string>

#include "base/thd.h"
#include "common/test_dir.h"
#include "pl/builtins/bldin_lob.h"
#include "text/charset.h"
#include "types/lob_type.h"
#include "types/zm_var.h"

namespace bldin_lob_test {

// The reading tests go through one helper that lays out the LOB, amount, offset and a reference to
// the caller's target, then reports both the one-byte answer and what became of the target. The
// target belongs to the test, so it can hold an old value beforehand or be reused between reads.
// The length and string tests call the built-ins directly on zeroed cells, where an unset cell is
// a NULL argument.
struct Read {
  bool ok;
  bool null;
  std::string bytes;
  bool in_buffer;
};

Read read(void (*f)(ZMVar *, ZMVar *), const std::string &content, int32_t amount, int32_t offset,
          ZMVar *target) {
  ZMVar args[4]{}, res{};
  set_mem_lob(&args[0], content.data(), (uint32_t)content.size(), 0);
  var_set_scalar(&args[1], amount);
  var_set_scalar(&args[2], offset);
  // These flags make the cell a non-NULL reference, so the built-in writes the test's own variable
  // rather than the argument cell.
  args[3].len = VF_NOT_NULL | VF_REF | VF_OUT_OF_LINE;
  args[3].data.ref = target;
  f(args, &res);
  EXPECT_EQ(var_len(&res), 1u);
  // The answer and the target are separate: a failed read answers 0 and also empties the target.
  Read r{res.data.b[0] == 1, var_is_null(target), {}, (target->len & VF_OUT_OF_LINE) != 0};
  if (!r.null) r.bytes.assign(var_ptr(target), var_len(target));
  return r;
}

// Offsets count from 1, and 0 reads like 1. Four bytes at 9 of ten leave only "89", which still
// succeeds, while 11 is past the end and fails.
TEST(BldinLob, BlobRead_OffsetsAndAmounts) {
  ThdScope thd;
  const std::string ten = "0123456789";
  struct Case {
    int32_t amount, offset;
    bool ok;
    const char *want;  // null: the target emptied
  } cases[] = {
      {4, 9, true, "89"},  {4, 11, false, nullptr}, {3, 0, true, "012"},   {3, 1, true, "012"},
      {0, 1, false, nullptr}, {-1, 1, false, nullptr}, {20, 1, true, "0123456789"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.amount) + " at " + std::to_string(k.offset));
    ZMVar target{};
    // A 14-byte value gives the target a buffer of its own before the read, which the capacity
    // check below relies on.
    mcSetStr(curr_mem(), &target, "old value here", 14);
    Read r = read(bldin_blob_read, ten, k.amount, k.offset, &target);
    EXPECT_EQ(r.ok, k.ok);
    EXPECT_EQ(r.null, k.want == nullptr);
    if (k.want) {
      EXPECT_EQ(r.bytes, k.want);
    }
    EXPECT_GE(var_cap(&target), 14u) << "the own buffer stays for reuse";
  }
}

// Eight bytes still fit in the cell's data word; the ninth moves the value out to a buffer.
TEST(BldinLob, Read_DataWordUpToEightBytes) {
  ThdScope thd;
  ZMVar target{};
  Read r = read(bldin_blob_read, "0123456789", 8, 1, &target);
  EXPECT_FALSE(r.in_buffer);
  r = read(bldin_blob_read, "0123456789", 9, 1, &target);
  EXPECT_TRUE(r.in_buffer);
  EXPECT_EQ(r.bytes, "012345678");
}

TEST(BldinLob, ClobRead_CountsCharactersOfAMultiByteSet) {
  ThdScope thd;
  thd->db_cs = &zm_charset_utf8_general_ci;
  ZMVar target{};
  // Two characters from the second are three bytes here, C3 A9 and b. The literal is split because
  // a hex escape would otherwise swallow the following b and c as digits.
  Read r = read(bldin_clob_read, "a\xC3\xA9" "bc", 2, 2, &target);  // a é b c
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, "\xC3\xA9" "b");
  thd->db_cs = &zm_charset_gbk_chinese_ci;
  r = read(bldin_clob_read, "abcd", 2, 2, &target);
  EXPECT_EQ(r.bytes, "bc");
}

TEST(BldinLob, Lengths_AndNull) {
  ThdScope thd;
  thd->db_cs = &zm_charset_utf8_general_ci;
  ZMVar a{}, res{};
  bldin_blob_getlength(&a, &res);
  EXPECT_TRUE(var_is_null(&res));
  bldin_clob_getlength(&a, &res);
  EXPECT_TRUE(var_is_null(&res));
  // Two characters but three bytes, and the BLOB length counts bytes.
  set_mem_lob(&a, "a\xC3\xA9", 3, 0);
  bldin_blob_getlength(&a, &res);
  EXPECT_EQ(var_get<int32_t>(&res), 3);
}

// Fits only results that are LOB records; INSTR answers with an integer and is read directly.
std::string clob_of(const ZMVar *v) { return lob_rec_bytes(lob_record(v)); }

TEST(BldinLob, ClobStringForms_ComputeWhatTheyName) {
  ThdScope thd;
  thd->db_cs = &zm_charset_utf8_general_ci;
  ZMVar args[4]{}, res{};
  set_mem_lob(&args[0], "  xyx  ", 7, 0);
  bldin_clob_trim(args, &res);
  EXPECT_EQ(clob_of(&res), "xyx");
  ZMVar r2{};
  bldin_clob_ltrim(args, &r2);
  EXPECT_EQ(clob_of(&r2), "xyx  ");
  ZMVar r3{};
  // The second argument is a set of characters, not a suffix: two spaces and then x are stripped
  // from the end, and y stops it. The two calls before left it NULL, which strips blanks.
  mcSetStr(curr_mem(), &args[1], " x", 2);
  bldin_clob_rtrim(args, &r3);
  EXPECT_EQ(clob_of(&r3), "  xy");
  ZMVar r4{};
  mcSetStr(curr_mem(), &args[1], "x", 1);
  // The third argument stays NULL and the fourth asks for the second match. In "  xyx  " the x
  // stands at 3 and 5, so the answer is 5.
  var_set_scalar(&args[3], (int32_t)2);
  bldin_clob_instr(args, &r4);
  EXPECT_EQ(var_get<int32_t>(&r4), 5);
  ZMVar r5{}, s[3]{};
  s[0] = args[0];
  var_set_scalar(&s[1], (int32_t)3);
  var_set_scalar(&s[2], (int32_t)2);
  bldin_clob_substr(s, &r5);
  EXPECT_EQ(clob_of(&r5), "xy");
}

}  // namespace bldin_lob_test
