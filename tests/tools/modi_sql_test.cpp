// Literals of polled values and the SQL texts of items built from bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "text/base64.h"
#include "tools/modi/modi_cache.h"
#include "tools/modi/modi_file.h"
#include "tools/modi/modi_sql.h"
#include "types/dt_core.h"
#include "types/time_type.h"
#include "types/tl_sec.h"
#include "types/tl_type.h"
#include "types/ttype.h"

namespace {

template <class T>
std::string le_bytes(T v) {
  // Copies the value as it lies in memory, so the bytes are little-endian only on a little-endian
  // host.
  return std::string((const char *)&v, sizeof v);
}

// The literal of `bytes` stored with a marker byte after them, which a
// value must not consume.
std::string lit(int type, const std::string &bytes, size_t *consumed = nullptr) {
  std::string out, buf = bytes + "#";
  const uint8_t *p = (const uint8_t *)buf.data();
  const uint8_t *start = p;
  // bin2str moves p past what it reads, so the distance from start is the number of bytes
  // consumed.
  bin2str(out, type, p, (int)bytes.size());
  if (consumed) *consumed = (size_t)(p - start);
  return out;
}

// Takes off the outer quotes only; doubled quotes inside would stay doubled, which does not matter
// for the temporal literals passed here.
std::string unquote(const std::string &s) {
  EXPECT_GE(s.size(), 2u);
  EXPECT_EQ(s.front(), '\'');
  EXPECT_EQ(s.back(), '\'');
  return s.substr(1, s.size() - 2);
}

class ModiSqlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Suites of one process share the memory manager, so it is set up only if no earlier suite has
    // done so.
    if (!g_mem->alloc) init_mem_mgr();
  }
};

// Every type code of the literal table: the text written and the bytes
// consumed.
TEST_F(ModiSqlTest, LiteralTable) {
  const uint8_t guid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0, 1, 2, 3, 4, 5, 6, 0xff};
  const uint8_t rowid[16] = {1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  // A CLOB or BLOB value begins with a four-byte length of what follows. Here 5 counts the
  // characters of it'sx, so 4 + 5 = 9 bytes are consumed.
  std::string clob = le_bytes<int32_t>(5) + "it's";
  clob += 'x';
  // The explicit length 3 is needed because the first byte is zero and would end a plain C string
  // at once.
  const std::string blob = le_bytes<int32_t>(3) + std::string("\x00\xab\x10", 3);
  // The consumed count matters as much as the text, since the next value of an item is read from
  // where this one stopped. ROWVER prints its first 8 bytes but takes all 10 it was given, and a
  // type without a literal still steps over its bytes.
  struct Case {
    int type;
    std::string bytes;
    std::string text;
    size_t consumed;
  } cases[] = {
      {TID_BOOL, std::string("\x01", 1), "'T'", 1},
      {TID_BOOL, std::string("\x00", 1), "'F'", 1},
      {TID_I1, le_bytes<int8_t>(-5), "-5", 1},
      {TID_I2, le_bytes<int16_t>(-300), "-300", 2},
      {TID_I4, le_bytes<int32_t>(-70000), "-70000", 4},
      {TID_I8, le_bytes<int64_t>(-5000000000LL), "-5000000000", 8},
      {TID_NUM, "-12.50", "-12.50", 6},
      {TID_R4, le_bytes<float>(1.25f), "1.25", 4},
      {TID_R4, le_bytes<float>(1.0f / 3), "0.33333334", 4},
      {TID_R8, le_bytes<double>(1.0 / 3), "0.3333333333333333", 8},
      {TID_Y, le_bytes<int32_t>(-3), "'-3'", 4},
      {TID_MON, le_bytes<int32_t>(14), "'14'", 4},
      {TID_D, le_bytes<int32_t>(2), "'2'", 4},
      {TID_H, le_bytes<int32_t>(-25), "'-25'", 4},
      {TID_MI, le_bytes<int32_t>(90), "'90'", 4},
      {TID_ROWVER, le_bytes<int64_t>(77) + "zz", "77", 10},
      {TID_GUID, std::string((const char *)guid, 16), "'0123456789ABCDEF00010203040506FF'", 16},
      {TID_CHAR, "it's 'q'", "'it''s ''q'''", 8},
      {TID_CHAR, std::string("\0", 1), "''", 1},  // the empty string as captured
      {TID_CLOB, clob, "'it''sx'", 9},
      {TID_BIN, std::string("\x00\xab\x10", 3), "HEXTORAW('00AB10')", 3},
      {TID_BLOB, blob, "HEXTORAW('00AB10')", 7},
      {TID_ROWID, std::string((const char *)rowid, 16), "'" + std::string(base64_encode(rowid, 16)) + "'", 16},
      {TID_OBJECT, "abc", "null", 3},
      {999, "abcd", "null", 4},  // unknown: skipped whole
  };
  for (const Case &c : cases) {
    size_t used = 0;
    EXPECT_EQ(lit(c.type, c.bytes, &used), c.text) << "type " << c.type;
    EXPECT_EQ(used, c.consumed) << "type " << c.type;
  }
  // Sixteen bytes fill six base64 groups, the last one padded: 6 x 4 = 24.
  EXPECT_EQ(strlen(base64_encode(rowid, 16)), 24u);  // a ROWID in 24 characters
}

// Temporal values: the literal text reads back to the stored value.
TEST_F(ModiSqlTest, TemporalLiteralsReadBack) {
  const int32_t date = str2date("2024-02-29", "yyyy-mm-dd", 0);
  EXPECT_EQ(lit(TID_DATE, le_bytes(date)), "'2024-02-29'");
  // The value is parsed with a point before the fraction, but its literal is read back below with
  // a format that has none, so the two formats must not be unified.
  const int64_t dt = str2dt("2023-12-31 23:59:58.123456", "YYYY-MM-DD HH24:MI:SS.SSSSSS", 6);
  std::string t = unquote(lit(TID_DT, le_bytes(dt)));
  EXPECT_EQ(str2dt(t.c_str(), "YYYY-MM-DD HH24:MI:SSSSSSSS", 6), dt) << t;
  // Comparing stored values instead of texts leaves the literal free to write the fraction with
  // another number of digits than .25.
  const int32_t tm = str2time("08:05:07.25", 6);
  EXPECT_EQ(str2time(unquote(lit(TID_TIME, le_bytes(tm))).c_str(), 6), tm);

  // Exactly one of back4 and back8 is set in a row, and it selects which of v4 and v8 holds the
  // value. The kinds that reach down to seconds are stored in eight bytes, the others in four.
  struct Iv {
    int type;
    int32_t v4;
    int64_t v8;
    int (*back4)(const char *, int);
    int64_t (*back8)(const char *, int);
  } ivs[] = {
      {TID_Y2M, str2tlym("-3-5", 3), 0, str2tlym, nullptr},
      {TID_D2H, str2tldh("4 05", 3), 0, str2tldh, nullptr},
      {TID_D2M, str2tldm("4 05:06", 3), 0, str2tldm, nullptr},
      {TID_H2M, str2tlhm("-7:08", 3), 0, str2tlhm, nullptr},
      {TID_D2S, 0, str2tlds("1 02:03:04.5", 3), nullptr, str2tlds},
      {TID_H2S, 0, str2tlhs("26:03:04.5", 3), nullptr, str2tlhs},
      {TID_M2S, 0, str2tlms("-61:04.5", 3), nullptr, str2tlms},
      {TID_S, 0, str2tls("75.25", 3), nullptr, str2tls},
  };
  for (const Iv &c : ivs) {
    size_t used = 0;
    if (c.back4) {
      std::string s = unquote(lit(c.type, le_bytes(c.v4), &used));
      EXPECT_EQ(used, 4u);
      EXPECT_EQ(c.back4(s.c_str(), 3), c.v4) << c.type << " " << s;
    } else {
      std::string s = unquote(lit(c.type, le_bytes(c.v8), &used));
      EXPECT_EQ(used, 8u);
      EXPECT_EQ(c.back8(s.c_str(), 3), c.v8) << c.type << " " << s;
    }
  }
}

// Item data assembled by hand, as the capture lays it out.
struct Data {
  // The raw bytes are open to the tests because a row item starts with a 16-byte row id that has
  // no length before it; they assign that first and chain the rest.
  std::string b;
  Data &i2(int16_t v) { return put(v); }
  template <class T>
  Data &put(T v) {
    b.append((const char *)&v, sizeof v);
    return *this;
  }
  Data &str(const std::string &s) {
    i2((int16_t)s.size());
    b += s;
    return *this;
  }
  // (type, length, bytes); a null std::string* is NULL.
  Data &val(int16_t type, const std::string *bytes) {
    i2(type);
    // NULL is a zero length with no bytes after it, which is why an empty string has to be stored
    // as a single zero byte, as in LiteralTable.
    if (!bytes) return i2(0);
    i2((int16_t)bytes->size());
    b += *bytes;
    return *this;
  }
};

ModiTable desc_of(const std::vector<std::string> &cols) {
  ModiTable t{};
  t.name = "T";
  t.cols = cols;
  // Each column's number equals its position, so number 1 in an item names the second column.
  for (size_t i = 0; i < cols.size(); ++i) t.col_nos.push_back((int16_t)i);
  return t;
}

ModiHead head_of(int kind, const std::string &data) {
  ModiHead h{};
  h.kind = (uint8_t)kind;
  // make_modi_sql receives no other size than data_len, so its refusal of short data depends on
  // this being exact.
  h.data_len = (int32_t)data.size();
  return h;
}

// The three row kinds and a statement item: SQL and undo texts exactly,
// with NULLs in every position form, a ROWID column consuming its length,
// and short data refused.
TEST_F(ModiSqlTest, RowAndStatementTexts) {
  const ModiTable d = desc_of({"ID", "NAME", "RID", "N"});
  // The row's own id and the value of the RID column differ in every byte, so a text that mixes
  // them up cannot pass.
  const std::string rowid(16, '\x05');
  const std::string b64 = base64_encode(rowid.data(), 16);
  const std::string id1 = le_bytes<int32_t>(1), id2 = le_bytes<int32_t>(2), name = "O'Neil", n = "3.5";
  const std::string rid(16, '\x09');
  const std::string rid64 = base64_encode(rid.data(), 16);

  Data ins;
  ins.b = rowid;
  // An insert carries a value count and then the values in column order, without column numbers.
  ins.str("APP.T").i2(4).val(TID_I4, &id1).val(TID_CHAR, &name).val(TID_ROWID, &rid).val(TID_NUM, nullptr);
  ModiSql s = make_modi_sql(&d, head_of(1, ins.b), (const uint8_t *)ins.b.data(), true, "U");
  EXPECT_EQ(s.sql, "INSERT INTO \"APP\".\"T\" ( \"ID\",\"NAME\",\"RID\",\"N\" ) VALUES (1,'O''Neil','" + rid64 +
                       "',null)");
  EXPECT_EQ(s.undo, "DELETE FROM \"APP\".\"T\" WHERE ROWID='" + b64 + "'");

  Data upd;
  upd.b = rowid;
  // After the table's column count an update has three lists: keys, new values and old values.
  // Each has its own count, and each entry puts a column number before the value. A NULL key must
  // become IS NULL, as a comparison with null matches no row.
  upd.str("APP.T").i2(4);
  upd.i2(2).i2(0).val(TID_I4, &id1).i2(1).val(TID_CHAR, nullptr);  // keys: ID=1, NAME IS NULL
  upd.i2(2).i2(1).val(TID_CHAR, nullptr).i2(3).val(TID_NUM, &n);   // NAME = null, N = 3.5
  upd.i2(1).i2(1).val(TID_CHAR, &name);                            // old NAME
  s = make_modi_sql(&d, head_of(2, upd.b), (const uint8_t *)upd.b.data(), true, "U");
  EXPECT_EQ(s.sql, "UPDATE \"APP\".\"T\" SET \"NAME\"= null,\"N\"=3.5 WHERE \"ID\"=1 AND \"NAME\" IS NULL");
  EXPECT_EQ(s.undo, "UPDATE \"APP\".\"T\" SET \"NAME\"='O''Neil' WHERE ROWID='" + b64 + "'");
  // Without the undo flag the same item leaves the undo text empty.
  s = make_modi_sql(&d, head_of(2, upd.b), (const uint8_t *)upd.b.data(), false, "U");
  EXPECT_EQ(s.undo, "");

  Data del;
  del.b = rowid;
  // The key list has column numbers, but the old row after it is laid out like an insert's values,
  // which lets the undo be a full INSERT.
  del.str("APP.T").i2(1).i2(0).val(TID_I4, &id2);
  del.i2(4).val(TID_I4, &id2).val(TID_CHAR, &name).val(TID_ROWID, &rid).val(TID_NUM, &n);
  s = make_modi_sql(&d, head_of(3, del.b), (const uint8_t *)del.b.data(), true, "U");
  EXPECT_EQ(s.sql, "DELETE FROM \"APP\".\"T\" WHERE \"ID\"=2");
  EXPECT_EQ(s.undo, "INSERT INTO \"APP\".\"T\" ( \"ID\",\"NAME\",\"RID\",\"N\" ) VALUES (2,'O''Neil','" + rid64 +
                        "',3.5)");
  Data del0;
  del0.b = rowid;
  // A count of -1 in place of the old row means that none was captured, so no undo can be built
  // even though it is asked for.
  del0.str("APP.T").i2(1).i2(0).val(TID_I4, &id2).i2(-1);
  EXPECT_EQ(make_modi_sql(&d, head_of(3, del0.b), (const uint8_t *)del0.b.data(), true, "U").undo, "");

  Data st;
  // A statement item has no row id or table name, only a four-byte length and the text; DROP USER
  // is 9 characters.
  st.put<int32_t>(9).b += "DROP USER";
  // No description is needed for statement kinds. Kind 14 adds the session authorization of the
  // given user after the text, kind 13 gives the text alone, and kind 17 gives nothing.
  s = make_modi_sql(nullptr, head_of(14, st.b), (const uint8_t *)st.b.data(), true, "POLLER");
  EXPECT_EQ(s.sql, "DROP USERSET SESSION AUTHORIZATION POLLER;");
  EXPECT_EQ(make_modi_sql(nullptr, head_of(13, st.b), (const uint8_t *)st.b.data(), true, "P").sql, "DROP USER");
  EXPECT_EQ(make_modi_sql(nullptr, head_of(17, st.b), (const uint8_t *)st.b.data(), true, "P").sql, "");

  // A value shorter than its type's width is refused; one longer is
  // stepped over by its length, so the next value stays in place.
  const std::string two = le_bytes<int16_t>(7), eight = le_bytes<int64_t>(1);
  Data shortv;
  shortv.b = rowid;
  shortv.str("APP.T").i2(2).val(TID_I4, &two).val(TID_CHAR, &name);
  try {
    make_modi_sql(&d, head_of(1, shortv.b), (const uint8_t *)shortv.b.data(), false, "U");
    ADD_FAILURE() << "a 2-byte INTEGER accepted";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 1177);
    // The caught error is cleared so that it does not carry over into the calls that follow.
    clear_error();
  }
  Data longv;
  longv.b = rowid;
  // The eight bytes hold 1, so the first four read as 1 and the other four are skipped. Only two
  // values are given for four described columns, and the INSERT names just those two.
  longv.str("APP.T").i2(2).val(TID_I4, &eight).val(TID_CHAR, &name);
  EXPECT_EQ(make_modi_sql(&d, head_of(1, longv.b), (const uint8_t *)longv.b.data(), false, "U").sql,
            "INSERT INTO \"APP\".\"T\" ( \"ID\",\"NAME\" ) VALUES (1,'O''Neil')");

  // Data cut inside a value is refused, never read past.
  std::string cut = ins.b.substr(0, ins.b.size() - 20);
  // The 20 bytes cut off are the NULL of N (type and length, 4 bytes) and the 16 bytes of RID. The
  // data thus ends right after RID's length, which still announces 16.
  try {
    make_modi_sql(&d, head_of(1, cut), (const uint8_t *)cut.data(), true, "U");
    ADD_FAILURE() << "short data accepted";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 1177);
    clear_error();
  }
}

}  // namespace
