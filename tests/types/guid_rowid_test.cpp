// GUID (generators, text forms, casts, equality, sort order, output),
// ROWID (text round trip, byte order, casts, MIN/MAX, output) and
// ROWVERSION (unsigned order, BETWEEN forms, output), and the records that
// reach them from SQL.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/types/types_env.h"
#include "types/guid_type.h"
#include "types/late_hooks.h"
#include "types/rowid_type.h"
#include "types/rowver_type.h"

namespace {

using GuidTest = TypesTest;
using RowidTest = TypesTest;
using RowverTest = TypesTest;

// Calls a routine that takes no operands, so the operand array is passed as null. The result cell
// starts zeroed and comes back through out_of, so identifiers can be compared as plain strings.
std::string call0(void (*f)(ZMVar *, ZMVar *)) {
  ZMVar r = {};
  f(nullptr, &r);
  return out_of(r);
}
// A two- or three-operand truth value: 1, 0 or 0xFF (unknown).
int truth(void (*f)(ZMVar *, ZMVar *), std::vector<ZMVar> ops) {
  // The routines want a writable operand array, hence the vector by value. Masking with 0xFF turns
  // the unknown byte into 255 even where it is read as a signed char, so callers can compare with
  // 0xFF.
  ZMVar r = {};
  f(ops.data(), &r);
  EXPECT_FALSE(var_is_null(&r)) << "a truth value is never NULL";
  return var_ptr(&r)[0] & 0xFF;
}
std::string seq16(int first) {
  std::string s;
  for (int i = 0; i < 16; ++i) s += (char)(first + i);
  return s;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// ---- GUID -------------------------------------------------------------------

TEST_F(GuidTest, RandomText_Version4Form) {
  std::set<std::string> seen;
  for (int k = 0; k < 4; ++k) {
    std::string t = call0(get_uuid_v4);
    ASSERT_EQ(t.size(), 36u);
    for (int i = 0; i < 36; ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23)
        EXPECT_EQ(t[i], '-') << t;
      else
        EXPECT_TRUE(is_upper_hex(t[i])) << t;
    }
    // Position 14 is the high digit of byte 6, after 8 digits, a hyphen, 4 digits and a hyphen;
    // position 19 is the high digit of byte 8. A variant whose top two bits are 10 leaves 8, 9, A
    // or B there.
    EXPECT_EQ(t[14], '4') << "15th character: version 4; " << t;
    EXPECT_NE(std::string("89AB").find(t[19]), std::string::npos) << "20th: variant; " << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 4u);

  // The binary generator has to carry the same marks as the text one: the top four bits of byte 6
  // are 4, and the top two bits of byte 8 are binary 10, which is 2 after the shift. The 16 bytes
  // are held out of line, so they are read through var_ptr.
  ZMVar g = {};
  get_sys_guid(nullptr, &g);
  ASSERT_EQ(var_len(&g), 16u);
  EXPECT_TRUE(g.len & VF_OUT_OF_LINE);
  const uint8_t *b = (const uint8_t *)var_ptr(&g);
  EXPECT_EQ(b[6] >> 4, 4);
  EXPECT_EQ(b[8] >> 6, 2);
}

// GUIDs come from the kernel, not from the generator SRAND seeds: the same
// seed before each draw does not repeat an identifier.
TEST_F(GuidTest, Random_NotFromSeededRand) {
  TType *args[] = {SysTypeI4};
  Method *sql_srand = get_method("SRAND", args, 1, true);
  auto reseed = [&] {
    srand(12345);
    if (sql_srand) {
      ZMVar seed = cell<int32_t>(12345), r = {};
      // Until the INTEGER utilities land the record raises 245; the C
      // library's generator is reseeded above either way.
      int err = raised([&] { sql_srand->func(&seed, &r); });
      EXPECT_TRUE(err == 0 || err == ERR_NO_SUPPORT) << err;
      clear_error();
    }
  };
  std::set<std::string> texts, guids;
  // Reseeding comes before each single draw. If a generator took its bytes from the seeded
  // sequence, every draw would start from 12345 again and its set would hold one entry instead of
  // eight.
  for (int i = 0; i < 8; ++i) {
    reseed();
    texts.insert(call0(get_uuid_v4));
    reseed();
    guids.insert(call0(get_sys_guid));
  }
  EXPECT_EQ(texts.size(), 8u);
  EXPECT_EQ(guids.size(), 8u);
}

// UUID and SYS_UUID take the catalog's identifier; without a catalog they
// fail with a numbered error instead of making one up.
TEST_F(GuidTest, NodeUuid_ThroughCatalogHook) {
  EXPECT_EQ(raised([] { call0(get_sys_uuid); }), ERR_NO_SUPPORT);
  clear_error();
  // The table is static so that it outlives the call that registers it. Its callback fills all 16
  // bytes, F0 to FF, and the text shows them in order, byte 0 first.
  static const GuidHooks hooks = {[](uint8_t *b) {
    for (int i = 0; i < 16; ++i) b[i] = (uint8_t)(0xF0 + i);
  }};
  set_guid_hooks(&hooks);
  EXPECT_EQ(call0(get_sys_uuid), "F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF");
  // The hooks stay set until they are replaced, so they are taken off here; otherwise a later
  // check that expects ERR_NO_SUPPORT would get the fixed identifier.
  set_guid_hooks(nullptr);
}

TEST_F(GuidTest, TextCasts_BothWays) {
  // Two lengths pass in these rows, 32 and 36. Hyphens are skipped wherever they stand and the
  // digits fill the value from the left, so one hyphen and 31 digits leave the last half byte
  // zero. The digits are limited too: 36 characters that are all digits fail although the length
  // fits.
  struct {
    const char *id;
    const char *in;
    int err;
    const char *back;  // the 32-character text of the value
  } cases[] = {
      {"32 digits, mixed case", "0123456789abcdef0123456789ABCDEF", 0,
       "0123456789ABCDEF0123456789ABCDEF"},
      {"36: usual hyphens", "01234567-89AB-CDEF-0123-456789ABCDEF", 0,
       "0123456789ABCDEF0123456789ABCDEF"},
      {"36: hyphens anywhere", "----0123456789ABCDEF0123456789ABCDEF", 0,
       "0123456789ABCDEF0123456789ABCDEF"},
      {"fewer digits: the rest zero", "-123456789ABCDEF0123456789ABCDEF", 0,
       "123456789ABCDEF0123456789ABCDEF0"},
      {"34 characters", "0123456789ABCDEF0123456789ABCDEF--", ERR_DATA_FORMAT, nullptr},
      {"31 characters", "0123456789ABCDEF0123456789ABCDE", ERR_DATA_FORMAT, nullptr},
      {"empty", "", ERR_DATA_FORMAT, nullptr},
      {"not a digit", "0123456789ABCDEG0123456789ABCDEF", ERR_DATA_FORMAT, nullptr},
      {"33 digits in 36", "0123456789ABCDEF0123456789ABCDEF012", ERR_DATA_FORMAT, nullptr},
      {"36 digits", "0123456789ABCDEF0123456789ABCDEF0123", ERR_DATA_FORMAT, nullptr},
  };
  for (auto &c : cases) {
    ZMVar g = {};
    ZMVar t = cell_text(c.in);
    int err = raised([&] { str2guid(&t, -1, &g); });
    clear_error();
    EXPECT_EQ(err, c.err) << c.id;
    if (err) continue;
    EXPECT_EQ(var_len(&g), 16u) << c.id;
    EXPECT_EQ(conv(guid2str, g, 5), c.back) << c.id << " (precision not used)";
    EXPECT_EQ(call1(guid_upper, g), c.back) << c.id;
  }
  ZMVar g = {}, t = cell_text("0123456789abcdef0123456789ABCDEF");
  str2guid(&t, -1, &g);
  EXPECT_EQ(call1(guid_lower, g), "0123456789abcdef0123456789abcdef");
  // This overload takes raw bytes and a flag for the hyphens. The buffer has room for exactly 36
  // characters and no terminator, which is why the string is built with an explicit length.
  char text[36];
  guid2str((const uint8_t *)var_ptr(&g), text, true);
  EXPECT_EQ(std::string(text, 36), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(conv(str2guid, cell_null()), kNul);
  EXPECT_EQ(conv(guid2str, cell_null()), kNul);
}

TEST_F(GuidTest, FromBinary_Exactly16Bytes) {
  struct {
    const char *id;
    size_t len;
    int err;
  } cases[] = {{"16 bytes", 16, 0}, {"15 bytes", 15, ERR_DATA_FORMAT},
               {"17 bytes", 17, ERR_DATA_FORMAT}, {"empty", 0, ERR_DATA_FORMAT}};
  for (auto &c : cases) {
    ZMVar g = {};
    // substr cuts the 16-byte pattern to 15 or 0 bytes; for the 17-byte row it gives all 16 and
    // one x is added. Input is neither padded nor cut, so just the exact length converts, with its
    // bytes unchanged.
    ZMVar b = cell_bytes(seq16(0x30).substr(0, c.len) + std::string(c.len > 16 ? 1 : 0, 'x'));
    int err = raised([&] { bin_to_guid(&b, -1, &g); });
    clear_error();
    EXPECT_EQ(err, c.err) << c.id;
    if (!err) {
      EXPECT_EQ(text_of(&g), seq16(0x30)) << c.id;
    }
  }
  EXPECT_EQ(conv(bin_to_guid, cell_null()), kNul);
}

TEST_F(GuidTest, Equality_AndUnknown) {
  ZMVar a = cell_bytes(seq16(1)), b = cell_bytes(seq16(1)), c = cell_bytes(seq16(2));
  EXPECT_EQ(truth(guid_e_cmp, {a, b}), 1);
  EXPECT_EQ(truth(guid_ne_cmp, {a, b}), 0);
  EXPECT_EQ(truth(guid_e_cmp, {a, c}), 0);
  EXPECT_EQ(truth(guid_ne_cmp, {a, c}), 1);
  EXPECT_EQ(truth(guid_e_cmp, {a, cell_null()}), 0xFF);
  EXPECT_EQ(truth(guid_ne_cmp, {cell_null(), a}), 0xFF);
}

// Each half is a little-endian number: its last byte weighs most.
TEST_F(GuidTest, SortCompare_LittleEndianHalves) {
  auto g = [](std::initializer_list<std::pair<int, int>> set) {
    std::string s(16, '\0');
    for (auto [i, v] : set) s[i] = (char)v;
    return s;
  };
  // In the first row byte 7 set to 1 is worth 1 << 56 in the first half, far above 0xFF in byte 0,
  // so a is greater. The second half counts just when the first halves are equal; there byte 15
  // outweighs byte 8.
  struct {
    const char *id;
    std::string a, b;
    int want;
  } cases[] = {
      {"byte 7 beats byte 0", g({{7, 1}}), g({{0, 0xFF}}), 1},
      {"byte 0 decides when 1-7 agree", g({{0, 2}, {7, 5}}), g({{0, 1}, {7, 5}}), 1},
      {"first half before second", g({{0, 1}}), g({{15, 0xFF}}), 1},
      {"second half decides when first agrees", g({{8, 1}}), g({{15, 1}}), -1},
      {"unsigned bytes", g({{7, 0x80}}), g({{7, 0x7F}}), 1},
      {"equal", seq16(9), seq16(9), 0},
  };
  for (auto &c : cases) {
    EXPECT_EQ(guid_cmp(c.a.data(), 16, c.b.data(), 16), c.want) << c.id;
    EXPECT_EQ(guid_cmp(c.b.data(), 16, c.a.data(), 16), -c.want) << c.id;
  }
  std::string x = seq16(0);
  // The sort compare gets NULL as a null pointer with length 0 and, unlike the = routine, ranks
  // it: above a value and equal to another NULL.
  EXPECT_EQ(guid_cmp(nullptr, 0, x.data(), 16), 1) << "NULL sorts last";
  EXPECT_EQ(guid_cmp(x.data(), 16, nullptr, 0), -1);
  EXPECT_EQ(guid_cmp(nullptr, 0, nullptr, 0), 0);
}

TEST_F(GuidTest, Output_32Characters) {
  FakeSession s;
  ZMVar g = cell_bytes(seq16(0xA0));
  guid_output(&g, as_dbc(&s));
  EXPECT_EQ(s.out, wire("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"));
  FakeSession n;
  ZMVar nul = cell_null();
  guid_output(&nul, as_dbc(&n));
  EXPECT_EQ(n.out, std::string(4, '\0'));
}

TEST_F(GuidTest, Astrnicmp_BoundedFolded) {
  // At most n characters count: abcX and abcY agree for n = 3, and n = 0 is equal whatever the
  // text. A string that ends first is the smaller. The last row pins signed characters: 0xE4 is
  // -28 and so below a, while as an unsigned byte it would be 228 and above 97.
  struct {
    const char *a, *b;
    int n, want;
  } cases[] = {
      {"select", "SELECT", 6, 0}, {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1},
      {"abcX", "abcY", 3, 0},     {"ab", "abc", 3, -1},  {"abc", "ab", 3, 1},
      {"", "", 5, 0},             {"a", "B", 0, 0},      {"\xE4", "a", 1, -1},
  };
  for (auto &c : cases) EXPECT_EQ(astrnicmp(c.a, c.b, c.n), c.want) << c.a << " " << c.b;
}

TEST_F(GuidTest, Records_ReachTheRoutines) {
  EXPECT_EQ(SysTypeGUID->type_id, TID_GUID);
  EXPECT_EQ(SysTypeGUID->fixed_len, 16);
  EXPECT_EQ(SysTypeGUID->cmp_func, guid_cmp);
  EXPECT_EQ(SysTypeGUID->output_func, guid_output);
  struct {
    const char *name;
    OpFunc f;
    TType *result;
  } methods[] = {
      {"SYS_GUID", get_sys_guid, SysTypeGUID},   {"UUID", get_sys_uuid, SysTypeChar},
      {"SYS_UUID", get_sys_uuid, SysTypeChar},   {"GEN_RANDOM_UUID", get_uuid_v4, SysTypeChar},
      {"NEWID", get_uuid_v4, SysTypeChar},
  };
  // Two pairs of SQL names share a routine: UUID with SYS_UUID, and GEN_RANDOM_UUID with NEWID.
  // These return CHAR, while SYS_GUID returns the binary GUID type; the result type is matched by
  // name.
  for (auto &m : methods) {
    Method *got = get_method(m.name, nullptr, 0, true);
    ASSERT_NE(got, nullptr) << m.name;
    EXPECT_EQ(got->func, m.f) << m.name;
    EXPECT_STREQ(got->result_name, m.result->name) << m.name;
  }
  Operator *eq = get_operator("=", SysTypeGUID, SysTypeGUID);
  Operator *ne = get_operator("<>", SysTypeGUID, SysTypeGUID);
  ASSERT_TRUE(eq && ne);
  EXPECT_EQ(eq->func, guid_e_cmp);
  EXPECT_EQ(ne->func, guid_ne_cmp);
  EXPECT_EQ(get_convertor(TID_CHAR, TID_GUID), str2guid);
  EXPECT_EQ(get_convertor(TID_GUID, TID_CHAR), (ConvFunc)guid2str);
}

// ---- ROWID ------------------------------------------------------------------

// A ROWID of (store, block, slot) and record id, as the row store lays it.
std::string rowid_of(uint32_t store, uint16_t block, uint16_t slot, uint64_t rec) {
  // store and block are widened to 64 bits before the shifts, since shifting a 32-bit value by 32
  // is undefined and a large block would overflow int. (3, 17, 258) gives 0x0000000300110102,
  // which a little-endian machine lays down as 02 01 11 00 03 00 00 00. The copy uses the host's
  // byte order, and the compare tests depend on that.
  uint64_t pos = (uint64_t)store << 32 | (uint64_t)block << 16 | slot;
  std::string s(16, '\0');
  memcpy(&s[0], &pos, 8);
  memcpy(&s[8], &rec, 8);
  return s;
}

TEST_F(RowidTest, Text_RoundTrip) {
  std::vector<std::string> ids = {rowid_of(0, 0, 0, 0), rowid_of(3, 17, 258, 99),
                                  rowid_of(0xFFFFFFFF, 0xFFFF, 0xFFFF, ~0ull), seq16(0xF0)};
  for (auto &id : ids) {
    std::string text = call1(rowid2char, cell_bytes(id));
    // Base64 turns 3 bytes into 4 characters: 15 bytes give 20, and the sixteenth gives two
    // characters and two = signs, 24 in all.
    ASSERT_EQ(text.size(), 24u);
    EXPECT_EQ(text.substr(22), "==");
    EXPECT_EQ(conv(rowid_to_str, cell_bytes(id)), text);
    ZMVar back = {};
    ZMVar t = cell_text(text.c_str());
    str_to_rowid(&t, -1, &back);
    EXPECT_EQ(text_of(&back), id) << text;
    EXPECT_TRUE(back.len & VF_OUT_OF_LINE);
  }
  EXPECT_EQ(call1(rowid2char, cell_bytes(std::string(16, '\0'))), "AAAAAAAAAAAAAAAAAAAAAA==");
}

TEST_F(RowidTest, Casts_CutAndShortText) {
  std::string id = seq16(0x41);
  std::string text = call1(rowid2char, cell_bytes(id));
  // A length of 10 cuts the text, while 0 means no limit and 40 adds no padding.
  EXPECT_EQ(conv(rowid_to_str, cell_bytes(id), 10), text.substr(0, 10));
  EXPECT_EQ(conv(rowid_to_str, cell_bytes(id), 0), text);
  EXPECT_EQ(conv(rowid_to_str, cell_bytes(id), 40), text);
  struct {
    const char *id;
    std::string in;
    std::string want;
  } cases[] = {
      // Bytes the text does not supply are zero.
      {"short text", "QUJD", "ABC" + std::string(13, '\0')},
      {"malformed padding", "Q===", std::string(16, '\0')},
      {"empty", "", std::string(16, '\0')},
      // Only the first 31 characters are read: bytes 17.. are dropped.
      {"long text", text.substr(0, 22) + "QUJDREVGRw==", id},
  };
  // In the long row the first 22 characters carry 132 bits, enough for all 16 bytes, so the text
  // put in place of the closing == does not change the result.
  for (auto &c : cases) EXPECT_EQ(conv(str_to_rowid, cell_text(c.in.c_str())), c.want) << c.id;
  EXPECT_EQ(conv(str_to_rowid, cell_null()), kNul);
  EXPECT_EQ(conv(rowid_to_str, cell_null()), kNul);
  EXPECT_EQ(call1(rowid2char, cell_null()), kNul);
}

// Bytes compare unsigned from the first: the slot's low byte comes first,
// so the order is not the numeric order of positions.
TEST_F(RowidTest, Compare_ByteOrder) {
  // As numbers 0x0102 is below 0x0201, but their bytes start 02 01 and 01 02, so the first sorts
  // higher. The store number begins at byte 4 and counts only when the four slot and block bytes
  // agree.
  std::string lo_slot = rowid_of(0, 0, 0x0102, 0);   // slot low byte 0x02
  std::string hi_slot = rowid_of(0, 0, 0x0201, 0);   // slot low byte 0x01
  std::string big_store = rowid_of(9, 0, 0x0001, 0);
  struct {
    const char *id;
    std::string a, b;
    int cmp;  // -1, 0, 1
  } cases[] = {
      {"slot low byte first", lo_slot, hi_slot, 1},
      {"store weighs less than slot low byte", big_store, lo_slot, -1},
      {"unsigned", std::string(1, '\x80') + std::string(15, '\0'), std::string(16, '\x7F'), 1},
      {"equal", seq16(3), seq16(3), 0},
  };
  for (auto &c : cases) {
    ZMVar a = cell_bytes(c.a), b = cell_bytes(c.b);
    EXPECT_EQ(truth(rowid_e_cmp, {a, b}), c.cmp == 0) << c.id;
    EXPECT_EQ(truth(rowid_ne_cmp, {a, b}), c.cmp != 0) << c.id;
    EXPECT_EQ(truth(rowid_g_cmp, {a, b}), c.cmp > 0) << c.id;
    EXPECT_EQ(truth(rowid_ge_cmp, {a, b}), c.cmp >= 0) << c.id;
    EXPECT_EQ(truth(rowid_l_cmp, {a, b}), c.cmp < 0) << c.id;
    EXPECT_EQ(truth(rowid_le_cmp, {a, b}), c.cmp <= 0) << c.id;
    EXPECT_EQ(ri_cmp(c.a.data(), 16, c.b.data(), 16), c.cmp) << c.id;
  }
  ZMVar a = cell_bytes(seq16(0));
  for (auto f : {rowid_e_cmp, rowid_ne_cmp, rowid_g_cmp, rowid_ge_cmp, rowid_l_cmp, rowid_le_cmp}) {
    EXPECT_EQ(truth(f, {a, cell_null()}), 0xFF);
    EXPECT_EQ(truth(f, {cell_null(), a}), 0xFF);
  }
  std::string x = seq16(0);
  EXPECT_EQ(ri_cmp(nullptr, 0, x.data(), 16), 1);
  EXPECT_EQ(ri_cmp(x.data(), 16, nullptr, 0), -1);
  EXPECT_EQ(ri_cmp(nullptr, 0, nullptr, 0), 0);
  // A short (damaged) operand is never read past its end.
  EXPECT_EQ(ri_cmp(x.data(), 16, x.data(), 8), 1);
}

TEST_F(RowidTest, MinMax_StepMergeResult) {
  Aggre *mn = get_aggregate("MIN", SysTypeRowID);
  Aggre *mx = get_aggregate("MAX", SysTypeRowID);
  ASSERT_TRUE(mn && mx);
  // The state is one byte larger than the value. The buffers below are 17 bytes as well, and
  // stopping here on another size keeps the routines from writing past them.
  ASSERT_EQ(mn->state_size, 17);
  EXPECT_EQ(mn->step, ri_min);
  EXPECT_EQ(mx->step, ri_max);
  EXPECT_EQ(mn->merge, ri_min_merge);
  EXPECT_EQ(mx->result, ri_max_result);
  // Takes one state from start to finish: zero it, ini, a step per row, final. A null pointer in
  // vals becomes a NULL cell, and st must have room for 17 bytes.
  auto run = [](Aggre *a, std::vector<const std::string *> vals, uint8_t *st) {
    memset(st, 0, 17);
    a->ini(st);
    for (auto *v : vals) {
      ZMVar c = v ? cell_bytes(*v) : cell_null();
      a->step(st, &c);
    }
    a->final(st);
  };
  auto result = [](Aggre *a, uint8_t *st) {
    ZMVar r = {};
    a->result(st, &r);
    return out_of(r);
  };
  std::string v1 = seq16(1), v5 = seq16(5), v9 = seq16(9), hi = std::string(16, '\xFF');
  uint8_t s[17], t[17];
  struct {
    const char *id;
    Aggre *a;
    std::vector<const std::string *> vals;
    std::string want;
  } cases[] = {
      {"min of one", mn, {&v5}, v5},
      {"min skips NULL", mn, {nullptr, &v9, nullptr, &v1, &v5}, v1},
      {"max unsigned", mx, {&v9, &hi, &v1}, hi},
      {"max of nothing", mx, {}, kNul},
      {"max of NULLs", mx, {nullptr, nullptr}, kNul},
  };
  // The row with FF bytes checks unsigned order: read as signed, FF would be -1 and lose to 09.
  // One state buffer serves all rows because run clears it first.
  for (auto &c : cases) {
    run(c.a, c.vals, s);
    EXPECT_EQ(result(c.a, s), c.want) << c.id;
  }
  // Merge: empty into empty, empty into taken, taken into empty, both.
  run(mn, {}, s);
  // merge folds its second state into the first. t stays empty through the next two merges, so the
  // second of them must leave v5 in s.
  run(mn, {}, t);
  mn->merge(s, t);
  EXPECT_EQ(result(mn, s), kNul);
  run(mn, {&v5}, s);
  mn->merge(s, t);
  EXPECT_EQ(result(mn, s), v5);
  run(mn, {&v9}, t);
  mn->merge(t, s);
  EXPECT_EQ(result(mn, t), v5);
  run(mx, {}, s);
  run(mx, {&v9}, t);
  // An empty receiving state must take over the other's value, here v9. The last merge then brings
  // in v1, which must not displace it.
  mx->merge(s, t);
  EXPECT_EQ(result(mx, s), v9);
  run(mx, {&v1}, t);
  mx->merge(s, t);
  EXPECT_EQ(result(mx, s), v9);
}

TEST_F(RowidTest, Output_Base64Text) {
  std::string id = seq16(0x61);
  std::string text = call1(rowid2char, cell_bytes(id));
  // A value of no bytes is sent like NULL, as four zero bytes, and not as an encoded text.
  struct {
    const char *id;
    ZMVar v;
    std::string want;
  } cases[] = {
      {"value", cell_bytes(id), wire(text)},
      {"null", cell_null(), std::string(4, '\0')},
      {"empty", cell_bytes(""), std::string(4, '\0')},
  };
  for (auto &c : cases) {
    FakeSession s;
    rowid_output(&c.v, as_dbc(&s));
    EXPECT_EQ(s.out, c.want) << c.id;
  }
}

TEST_F(RowidTest, Records_ReachTheRoutines) {
  EXPECT_EQ(SysTypeRowID->type_id, TID_ROWID);
  // fixed_len is 24, the same as the length of the base64 text, although a value here has 16
  // bytes; code that sizes a ROWID buffer must not mix the two.
  EXPECT_EQ(SysTypeRowID->fixed_len, 24);
  EXPECT_EQ(SysTypeRowID->cmp_func, ri_cmp);
  EXPECT_EQ(SysTypeRowID->output_func, rowid_output);
  struct {
    const char *op;
    OpFunc f;
  } ops[] = {{"=", rowid_e_cmp},  {"<>", rowid_ne_cmp}, {">", rowid_g_cmp},
             {">=", rowid_ge_cmp}, {"<", rowid_l_cmp},   {"<=", rowid_le_cmp}};
  for (auto &o : ops) {
    Operator *got = get_operator(o.op, SysTypeRowID, SysTypeRowID);
    ASSERT_NE(got, nullptr) << o.op;
    EXPECT_EQ(got->func, o.f) << o.op;
  }
  TType *args[] = {SysTypeRowID};
  Method *m = get_method("ROWIDTOCHAR", args, 1, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, rowid2char);
  EXPECT_EQ(get_convertor(TID_CHAR, TID_ROWID), str_to_rowid);
  EXPECT_EQ(get_convertor(TID_ROWID, TID_CHAR), rowid_to_str);
}

// ---- ROWVERSION -------------------------------------------------------------

ZMVar ver(uint64_t x) { return cell<uint64_t>(x); }

TEST_F(RowverTest, Compare_Unsigned) {
  // The pairs sit on both sides of the sign bit: ~0 is the largest value here but would be -1 in a
  // signed compare, and 0x8000000000000000 would be the smallest. The expected results come from
  // the built-in operators on uint64_t.
  struct {
    uint64_t a, b;
  } cases[] = {{~0ull, 1}, {1, ~0ull}, {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull},
               {5, 5},     {0, 0},     {0, ~0ull}};
  for (auto &c : cases) {
    std::vector<ZMVar> ops = {ver(c.a), ver(c.b)};
    EXPECT_EQ(truth(rowver_e_cmp, ops), c.a == c.b) << c.a << " " << c.b;
    EXPECT_EQ(truth(rowver_ne_cmp, ops), c.a != c.b) << c.a << " " << c.b;
    EXPECT_EQ(truth(rowver_g_cmp, ops), c.a > c.b) << c.a << " " << c.b;
    EXPECT_EQ(truth(rowver_l_cmp, ops), c.a < c.b) << c.a << " " << c.b;
    EXPECT_EQ(truth(rowver_ge_cmp, ops), c.a >= c.b) << c.a << " " << c.b;
    EXPECT_EQ(truth(rowver_le_cmp, ops), c.a <= c.b) << c.a << " " << c.b;
  }
  for (auto f : {rowver_e_cmp, rowver_ne_cmp, rowver_g_cmp, rowver_l_cmp, rowver_ge_cmp,
                 rowver_le_cmp}) {
    EXPECT_EQ(truth(f, {ver(1), cell_null()}), 0xFF);
    EXPECT_EQ(truth(f, {cell_null(), ver(1)}), 0xFF);
  }
}

// The digits read as for every other type: first the low bound, then the
// high bound, 1 = included.
TEST_F(RowverTest, Between_Forms) {
  struct {
    uint64_t v;
    int b00, b01, b10, b11;
  } cases[] = {
      {10, 0, 0, 1, 1},     // equal to low
      {20, 0, 1, 0, 1},     // equal to high
      {15, 1, 1, 1, 1},     // inside
      {9, 0, 0, 0, 0},      // below
      {~0ull, 0, 0, 0, 0},  // above, no signed wrap
  };
  for (auto &c : cases) {
    auto run = [&](void (*f)(ZMVar *, ZMVar *)) { return truth(f, {ver(c.v), ver(10), ver(20)}); };
    EXPECT_EQ(run(rowvar_between00), c.b00) << c.v;
    EXPECT_EQ(run(rowvar_between01), c.b01) << c.v;
    EXPECT_EQ(run(rowvar_between10), c.b10) << c.v;
    EXPECT_EQ(run(rowvar_between11), c.b11) << c.v;
  }
  EXPECT_EQ(truth(rowvar_between11, {ver(1), ver(0), ver(~0ull)}), 1);
  // A failed low bound gives false, even with a NULL-free high bound below.
  EXPECT_EQ(truth(rowvar_between11, {ver(1), ver(5), ver(0)}), 0);
  // Without the NULL the answer would be 1. ops is rebuilt on each turn so that just one operand
  // is NULL: first the value, then the low bound, then the high bound.
  for (int i = 0; i < 3; ++i) {
    std::vector<ZMVar> ops = {ver(15), ver(10), ver(20)};
    ops[i] = cell_null();
    EXPECT_EQ(truth(rowvar_between11, ops), 0xFF) << i;
  }
}

TEST_F(RowverTest, Output_LittleEndian) {
  FakeSession s;
  ZMVar v = ver(0x0102030405060708ull);
  rowver_output(&v, as_dbc(&s));
  // The least significant byte goes first, so 08 leads. The plain literal works because none of
  // the eight bytes is zero; a zero byte would end it early.
  EXPECT_EQ(s.out, wire("\x08\x07\x06\x05\x04\x03\x02\x01"));
  FakeSession n;
  ZMVar nul = cell_null();
  rowver_output(&nul, as_dbc(&n));
  EXPECT_EQ(n.out, std::string(4, '\0'));
}

TEST_F(RowverTest, Records_ReachTheRoutines) {
  EXPECT_EQ(SysTypeRowver->type_id, TID_ROWVER);
  EXPECT_EQ(SysTypeRowver->fixed_len, 8);
  // ROWVERSION has no sort compare in its record, unlike GUID and ROWID, so code that calls
  // through cmp_func has to test it for null first.
  EXPECT_EQ(SysTypeRowver->cmp_func, nullptr);
  EXPECT_EQ(SysTypeRowver->output_func, rowver_output);
  struct {
    const char *op;
    OpFunc f;
  } ops[] = {{"=", rowver_e_cmp}, {"<>", rowver_ne_cmp}, {">", rowver_g_cmp},
             {"<", rowver_l_cmp}, {">=", rowver_ge_cmp}, {"<=", rowver_le_cmp}};
  for (auto &o : ops) {
    Operator *got = get_operator(o.op, SysTypeRowver, SysTypeRowver);
    ASSERT_NE(got, nullptr) << o.op;
    EXPECT_EQ(got->func, o.f) << o.op;
  }
  TType *args[] = {SysTypeRowver, SysTypeRowver, SysTypeRowver};
  struct {
    const char *name;
    OpFunc f;
  } between[] = {{"BETWEEN00", rowvar_between00}, {"BETWEEN01", rowvar_between01},
                 {"BETWEEN10", rowvar_between10}, {"BETWEEN11", rowvar_between11}};
  for (auto &b : between) {
    Method *m = get_method(b.name, args, 3, true);
    ASSERT_NE(m, nullptr) << b.name;
    EXPECT_EQ(m->func, b.f) << b.name;
  }
}

}  // namespace
