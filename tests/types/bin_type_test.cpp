// BINARY: hexadecimal text both ways (RAWTOHEX, HEXTORAW and the casts from
// and to CHAR), base64 both ways, MD5 of the bytes, client output, and the
// records that reach these routines from SQL.
#include <string>
#include <vector>

#include "tests/types/types_env.h"
#include "types/bin_type.h"
#include "types/guid_type.h"

namespace {

using BinTypeTest = TypesTest;

// The explicit length keeps zero bytes inside the value: B("\x00\xAB\x7F", 3) holds three bytes,
// while a string built from the bare literal would end at its first zero and be empty.
std::string B(const char *s, size_t n) { return std::string(s, n); }

TEST_F(BinTypeTest, HexText_BothWays) {
  struct {
    const char *id;
    std::string in;  // operand bytes
    // Null needs a flag of its own because empty bytes are a different operand: empty gives empty
    // text, null gives kNul.
    bool null;
    std::string want;
  } to_hex[] = {
      {"bytes", B("\x00\xAB\x7F", 3), false, "00AB7F"},
      {"empty", "", false, ""},
      {"long", std::string(40, '\xFF'), false, std::string(80, 'F')},
      {"null", "", true, kNul},
  };
  for (auto &c : to_hex) {
    // A fresh cell is built for each call, so no routine gets an operand that an earlier one has
    // already handled.
    auto in = [&] { return c.null ? cell_null() : cell_bytes(c.in); };
    EXPECT_EQ(call1(raw2hex, in()), c.want) << c.id;
    // The 4 is less than the 6 digits of the three-byte row and the 80 of the long row, so a cast
    // that cut its text to this argument would fail here.
    EXPECT_EQ(conv(bin_to_str, in(), 4), c.want) << c.id << " (cast: no length limit)";
    EXPECT_EQ(call1(binary_upper, in()), c.want) << c.id;
  }
  EXPECT_EQ(call1(binary_lower, cell_bytes(B("\x00\xAB\x7F", 3))), "00ab7f");

  struct {
    const char *id;
    const char *in;
    std::string want;
  } from_hex[] = {
      {"mixed case", "00ab7F", B("\x00\xAB\x7F", 3)},
      {"odd: last is a low half", "ABC", B("\xAB\x0C", 2)},
      {"one character", "7", B("\x07", 1)},
      {"empty", "", ""},
      // Characters are not validated: each takes the byte its code makes.
      {"G as high half", "G1", B("\x71", 1)},
      {"G as low half", "1G", B("\x17", 1)},
      {"blank as low half", "0 ", B("\xF0", 1)},
      {"nine bytes (out of line)", "000102030405060708", B("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9)},
  };
  // The G and blank rows agree with a half taken as the character code minus '0'. G is 0x47 - 0x30
  // = 0x17: as the high half, 0x17 << 4 | 1 = 0x171, of which the byte keeps 0x71; as the low
  // half, 0x10 | 0x17 = 0x17. A blank is 0x20 - 0x30 = -0x10, whose low byte is 0xF0.
  for (auto &c : from_hex) {
    EXPECT_EQ(call1(hex2raw, cell_text(c.in)), c.want) << c.id;
    EXPECT_EQ(conv(str_to_bin, cell_text(c.in)), c.want) << c.id;
  }
  EXPECT_EQ(call1(hex2raw, cell_null()), kNul);
  EXPECT_EQ(conv(str_to_bin, cell_null()), kNul);
}

TEST_F(BinTypeTest, HexText_RoundTripEveryByte) {
  std::string all;
  // The counter must be wider than a byte: an 8-bit one would wrap from 255 to 0 and the loop
  // would not end.
  for (int i = 0; i < 256; ++i) all += (char)i;
  ZMVar hex = {};
  ZMVar a = cell_bytes(all);
  // Called directly and not through call1, since the checks below need the result cell itself: its
  // length and the byte behind its text.
  raw2hex(&a, &hex);
  // 256 bytes give two digits each. The test stops on another length because the next check reads
  // at index 512, which the length does not count.
  ASSERT_EQ(var_len(&hex), 512u);
  EXPECT_EQ(var_ptr(&hex)[512], 0) << "text is followed by a zero byte";
  EXPECT_EQ(call1(hex2raw, hex), all);
}

TEST_F(BinTypeTest, Base64_BothWays) {
  struct {
    const char *id;
    std::string in;
    std::string want;
  } enc[] = {
      {"4 bytes: 8 characters", "ABCD", "QUJDRA=="},
      {"7 bytes: 12 characters", "ABCDEFG", "QUJDREVGRw=="},
      {"3 bytes: no padding", B("\x00\xFF\x10", 3), "AP8Q"},
      {"empty", "", ""},
  };
  for (auto &c : enc) {
    EXPECT_EQ(call1(base64_encode_func, cell_bytes(c.in)), c.want) << c.id;
    // The same rows are run backwards, so each encoded text, padding included, must decode to
    // exactly the bytes it came from.
    EXPECT_EQ(call1(base64_decode_func, cell_text(c.want.c_str())), c.in) << c.id;
  }
  // Four characters carry 24 bits, and each pad takes one byte off the end: QUI= yields two bytes.
  // In the last row the line break is dropped before grouping, which leaves QUJD, a full group of
  // three bytes.
  struct {
    const char *id;
    const char *in;
    std::string want;
  } dec[] = {
      {"3 characters and one pad: 2 bytes", "QUI=", "AB"},
      {"malformed padding: empty", "Q===", ""},
      {"characters outside the alphabet skipped", "QU\nJD", "ABC"},
  };
  for (auto &c : dec) EXPECT_EQ(call1(base64_decode_func, cell_text(c.in)), c.want) << c.id;
  // Malformed padding gives the empty value, not NULL.
  ZMVar r = {}, a = cell_text("Q===");
  base64_decode_func(&a, &r);
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ(call1(base64_encode_func, cell_null()), kNul);
  EXPECT_EQ(call1(base64_decode_func, cell_null()), kNul);

  std::string big(10000, '\0');
  // Because 7 is odd, i * 7 runs through all 256 byte values before it repeats.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7);
  ZMVar text = {}, bytes = cell_bytes(big);
  base64_encode_func(&bytes, &text);
  // 10002 / 3 is 3334 groups, so 13336 characters. The last group holds one byte and two pads, and
  // the exact count leaves no room for line breaks.
  EXPECT_EQ(var_len(&text), 4u * ((10000 + 2) / 3));
  EXPECT_EQ(call1(base64_decode_func, text), big);
}

TEST_F(BinTypeTest, Md5_Digest) {
  struct {
    const char *id;
    std::string in;
    const char *hex;
  } cases[] = {
      {"empty", "", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"zero bytes count", B("\x00\x00", 2), nullptr},
  };
  for (auto &c : cases) {
    ZMVar d = {}, a = cell_bytes(c.in);
    binary_md5_func(&a, &d);
    // The digest is 16 raw bytes, not text; raw2hex turns it into the 32 digits of the table. A
    // row without digits checks the length alone.
    ASSERT_EQ(var_len(&d), 16u) << c.id;
    if (c.hex) {
      EXPECT_EQ(call1(raw2hex, d), c.hex) << c.id;
    }
  }
  // Trailing zero bytes are part of the value.
  EXPECT_NE(call1(binary_md5_func, cell_bytes(B("\x00\x00", 2))),
            call1(binary_md5_func, cell_bytes(B("\x00", 1))));
  EXPECT_EQ(call1(binary_md5_func, cell_null()), kNul);
}

TEST_F(BinTypeTest, Output_LengthThenBytes) {
  struct {
    const char *id;
    bool null;
    std::string in;
    std::string want;
  } cases[] = {
      {"null", true, "", std::string(4, '\0')},
      {"empty looks like null", false, "", std::string(4, '\0')},
      {"bytes", false, B("\x00\xAB\x7F", 3), wire(B("\x00\xAB\x7F", 3))},
      {"long", false, std::string(300, 'x'), wire(std::string(300, 'x'))},
  };
  for (auto &c : cases) {
    // Each row gets a new session, so s.out holds the bytes of that one call.
    FakeSession s;
    ZMVar v = c.null ? cell_null() : cell_bytes(c.in);
    binary_output(&v, as_dbc(&s));
    EXPECT_EQ(s.out, c.want) << c.id;
  }
}

// The SQL names, casts and descriptor reach these routines.
TEST_F(BinTypeTest, Records_ReachTheRoutines) {
  EXPECT_EQ(SysTypeBin->type_id, TID_BIN);
  EXPECT_EQ(SysTypeBin->fixed_len, -1);
  // The descriptor of BINARY carries no sort compare, so code that sorts by cmp_func must test it
  // for null before calling it.
  EXPECT_EQ(SysTypeBin->cmp_func, nullptr);
  EXPECT_EQ(SysTypeBin->output_func, binary_output);
  struct {
    const char *name;
    TType *arg;
    OpFunc f;
    TType *result;
  } methods[] = {
      {"RAWTOHEX", SysTypeBin, raw2hex, SysTypeChar},
      {"HEXTORAW", SysTypeChar, hex2raw, SysTypeBin},
      {"BASE64_ENCODE", SysTypeBin, base64_encode_func, SysTypeChar},
      {"BASE64_DECODE", SysTypeChar, base64_decode_func, SysTypeBin},
      {"MD5", SysTypeBin, binary_md5_func, SysTypeBin},
  };
  for (auto &m : methods) {
    TType *args[] = {m.arg};
    Method *got = get_method(m.name, args, 1, true);
    // The checks that follow read through this pointer, so a failed lookup has to end the test
    // here.
    ASSERT_NE(got, nullptr) << m.name;
    EXPECT_EQ(got->func, m.f) << m.name;
    EXPECT_STREQ(got->result_name, m.result->name) << m.name;
  }
  // The source type comes first and the target second; swapping them selects the opposite cast.
  EXPECT_EQ(get_convertor(TID_CHAR, TID_BIN), str_to_bin);
  EXPECT_EQ(get_convertor(TID_BIN, TID_CHAR), bin_to_str);
  EXPECT_EQ(get_convertor(TID_BIN, TID_GUID), bin_to_guid);
}

// Through the matrix: text to BINARY to text gives the upper-case digits.
TEST_F(BinTypeTest, ConvertData_TextBinaryText) {
  ZMVar t = cell_text("0a1B2c"), b = {}, back = {};
  convert_data(&t, TID_CHAR, &b, TID_BIN, -1);
  EXPECT_EQ(text_of(&b), B("\x0A\x1B\x2C", 3));
  convert_data(&b, TID_BIN, &back, TID_CHAR, -1);
  EXPECT_EQ(text_of(&back), "0A1B2C");
}

}  // namespace
