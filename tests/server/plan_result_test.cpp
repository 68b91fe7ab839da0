// What a client sees of planned statements over TCP: result-column names,
// precisions and attribute bits; the row counts of DML; the values the
// planner supplies (column defaults, the "u" update time, row versions);
// statement parameters in scalar expressions. One server for the file.
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"
#include "types/ttype.h"

namespace {

std::string pbe32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
std::string pbe16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

// One unnamed IN parameter: an INTEGER, a text, or NULL (length 0).
struct Param {
  int type;
  std::string bytes;
};
Param p_int(int32_t v) { return {TID_I4, pbe32((uint32_t)v)}; }
Param p_text(const std::string &s) { return {TID_CHAR, s}; }
Param p_null() { return {TID_I4, ""}; }
Param p_double(double v) {
  uint64_t x;
  memcpy(&x, &v, 8);
  return {TID_R8, pbe32((uint32_t)(x >> 32)) + pbe32((uint32_t)x)};
}

std::string param_block(const std::vector<Param> &ps) {
  std::string b = pbe32((uint32_t)ps.size());
  for (const Param &p : ps)
    b += pbe16(0) + pbe16(1) + pbe16((uint16_t)p.type) + pbe32((uint32_t)p.bytes.size()) + p.bytes;
  return b;
}

int wire_code(int err_no) { return err_info_tab[err_no].code; }

class PlanResultTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir(false);
    srv_ = new ServerProc(dir_->path());
    ASSERT_TRUE(start_listening(*srv_));
  }
  static void TearDownTestSuite() {
    if (srv_) {
      EXPECT_TRUE(stop_clean(*srv_));
    }
    delete srv_;
    delete dir_;
    srv_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(srv_, nullptr);
    ASSERT_NO_FATAL_FAILURE(sql_login(c_, dir_->path()));
  }
  // The one value of a one-row, one-column answer, as text.
  std::string one(const std::string &sql, const std::string &params = pbe32(0)) {
    ZmResult r = c_.exec(sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    if (!r.ok() || r.rows.size() != 1 || r.rows[0].size() != 1) return "<no single value>";
    return r.text(0, 0);
  }

  static TempDir *dir_;
  static ServerProc *srv_;
  ZmClient c_;
};

TempDir *PlanResultTest::dir_ = nullptr;
ServerProc *PlanResultTest::srv_ = nullptr;

TEST_F(PlanResultTest, ResultColumns_NamesPrecisionsAndBits) {
  ZmResult dual = c_.exec("SELECT * FROM DUAL");
  ASSERT_TRUE(dual.ok()) << dual.error;
  ASSERT_EQ(dual.cols.size(), 1u);
  EXPECT_EQ(dual.cols[0].name, "DUAL.ID");
  ASSERT_EQ(dual.rows.size(), 1u);
  EXPECT_EQ(dual.text(0, 0), "1");

  sql_ok(c_, "CREATE TABLE rc (a INTEGER NOT NULL, b VARCHAR(10), c CHAR(4), d TIMESTAMP AUTO UPDATE)");
  sql_ok(c_, "INSERT INTO rc (a, b, c) VALUES (1, 'x', 'y')");
  ZmResult r = c_.exec("SELECT a, b AS x, 1 + 2, 3, rc.c, d, ROWID FROM rc");
  ASSERT_TRUE(r.ok()) << r.error;
  struct Want {
    const char *name;
    int32_t attr;  // the bits the column must carry
    int32_t prec;  // -2: not checked
  };
  const Want want[] = {
      {"RC.A", 0x003, -2},  // NOT NULL
      {"RC.B%X", 0x401, 10}, // VARYING
      {"EXPR1", 0, -1},
      {"EXPR2", 0, -1},
      {"RC.C", 0x001, 4},
      {"RC.D", 0x011, -2},  // automatic value
      {"RC.ROWID", 0x0C3, 24},
  };
  ASSERT_EQ(r.cols.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(r.cols[i].name, want[i].name);
    if (want[i].attr == 0) {
      EXPECT_EQ(r.cols[i].attr & 0x7FF, 0);
    } else {
      EXPECT_EQ(r.cols[i].attr & want[i].attr, want[i].attr) << std::hex << r.cols[i].attr;
    }
    if (want[i].prec != -2) {
      EXPECT_EQ(r.cols[i].prec, want[i].prec);
    }
  }
}

// A session that asked for schemas at login gets them in column names.
TEST_F(PlanResultTest, ResultColumns_SchemaNamesOnRequest) {
  sql_ok(c_, "CREATE TABLE rs (a INTEGER)");
  ZmClient s;
  ASSERT_TRUE(s.connect(listen_port_of(dir_->path())));
  ASSERT_TRUE(sysdba_login(s, dir_->path(), "SYSTEM", "RETURN_SCHEMA=ON")) << s.refusal();
  ZmResult r = s.exec("SELECT a, a AS y, a + 1 FROM rs");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.cols.size(), 3u);
  EXPECT_EQ(r.cols[0].name, "SYSDBA.RS.A");
  EXPECT_EQ(r.cols[1].name, "SYSDBA.RS.A%Y");
  EXPECT_EQ(r.cols[2].name, "EXPR1");
}

TEST_F(PlanResultTest, DmlCounts_RowsChanged) {
  sql_ok(c_, "CREATE TABLE dc (k INTEGER, v INTEGER)");
  sql_ok(c_, "INSERT INTO dc VALUES (1, 10), (2, 20), (3, 30)");
  struct Case {
    const char *sql;
    int64_t count;
  };
  const Case cases[] = {
      {"INSERT INTO dc SELECT k + 10, v FROM dc WHERE k > 1", 2},
      {"UPDATE dc SET v = v + 1 WHERE k > 2", 3},
      {"UPDATE dc SET v = 0 WHERE k > 100", 0},
      {"DELETE FROM dc WHERE k = 12", 1},
      {"DELETE FROM dc", 4},
  };
  for (const Case &k : cases) {
    ZmResult r = c_.exec(k.sql);
    ASSERT_TRUE(r.ok()) << k.sql << ": " << r.error;
    EXPECT_EQ(r.count, k.count) << k.sql;
  }
}

// Values supplied by the planner are computed when each statement runs.
TEST_F(PlanResultTest, SuppliedValues_DefaultUpdateTimeRowVersion) {
  sql_ok(c_, "CREATE TABLE sv (k INTEGER, b INTEGER DEFAULT 5, c VARCHAR(10) NOT NULL DEFAULT 'x', "
             "n INTEGER NOT NULL, t TIMESTAMP AUTO UPDATE, i TIMESTAMP, r ROWVERSION)");
  sql_ok(c_, "INSERT INTO sv (k, n) VALUES (1, 1)");
  EXPECT_EQ(one("SELECT b || c FROM sv"), "5x");
  sql_ok(c_, "UPDATE sv SET b = 7, c = 'y'");
  EXPECT_EQ(one("SELECT b || c FROM sv"), "7y");
  // SET col = DEFAULT takes the column's default, also on a NOT NULL column.
  sql_ok(c_, "UPDATE sv SET b = DEFAULT, c = DEFAULT");
  EXPECT_EQ(one("SELECT b || c FROM sv"), "5x");
  // A NOT NULL column without a default cannot be set to its default.
  ZmResult nd = c_.exec("UPDATE sv SET n = DEFAULT");
  EXPECT_EQ(nd.code, wire_code(134)) << nd.error;

  // The "u" time is the clock of each UPDATE; the insert-time column stays.
  std::string t0 = one("SELECT t FROM sv"), i0 = one("SELECT i FROM sv"), r0 = one("SELECT r FROM sv");
  usleep(20000);
  sql_ok(c_, "UPDATE sv SET k = 2");
  std::string t1 = one("SELECT t FROM sv"), r1 = one("SELECT r FROM sv");
  usleep(20000);
  sql_ok(c_, "UPDATE sv SET k = 3");
  std::string t2 = one("SELECT t FROM sv"), r2 = one("SELECT r FROM sv");
  EXPECT_LT(t0, t1);
  EXPECT_LT(t1, t2);
  EXPECT_EQ(one("SELECT i FROM sv"), i0);
  // Every UPDATE gives the row a new version, also when it does not name it.
  EXPECT_NE(r0, r1);
  EXPECT_NE(r1, r2);
}

TEST_F(PlanResultTest, Parameters_InScalarExpressions) {
  struct Case {
    const char *sql;
    std::vector<Param> params;
    const char *want;  // null: the error below
    int err_no;
  };
  const Case cases[] = {
      {"SELECT ? + 1 FROM DUAL", {p_int(41)}, "42", 0},
      {"SELECT NVL(?, 7) FROM DUAL", {p_null()}, "7", 0},
      {"SELECT CASE WHEN ? > 2 THEN 'big' ELSE 'small' END FROM DUAL", {p_int(3)}, "big", 0},
      {"SELECT COUNT(*) FROM DUAL WHERE 3 IN (?, ?)", {p_int(1), p_null()}, "0", 0},
      {"SELECT COUNT(*) FROM DUAL WHERE NOT (3 IN (?, ?))", {p_int(1), p_null()}, "0", 0},
      {"SELECT COUNT(*) FROM DUAL WHERE 1 IN (?, ?)", {p_int(1), p_null()}, "1", 0},
      {"SELECT GREATEST(?, 9, 4) FROM DUAL", {p_int(12)}, "12", 0},
      {"SELECT CAST(? AS INTEGER) + 1 FROM DUAL", {p_text("41")}, "42", 0},
      {"SELECT ? || 'b' FROM DUAL", {p_text("a")}, "ab", 0},
      // Fewer values than markers; a text that is no number.
      {"SELECT ? + ? FROM DUAL", {p_int(1)}, nullptr, 604},
      {"SELECT CAST(? AS INTEGER) FROM DUAL", {p_text("x1")}, nullptr, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.sql);
    ZmResult r = c_.exec(k.sql, param_block(k.params));
    if (k.want) {
      ASSERT_TRUE(r.ok()) << r.error;
      ASSERT_EQ(r.rows.size(), 1u);
      EXPECT_EQ(r.text(0, 0), k.want);
    } else if (k.err_no > 0) {
      EXPECT_EQ(r.code, wire_code(k.err_no)) << r.error;
    } else {
      EXPECT_FALSE(r.ok());
      EXPECT_GT(r.code, 0) << r.error;
    }
  }
}

// A DOUBLE value bound for a comparison with an INTEGER column keeps its
// fraction, through the index and without it.
TEST_F(PlanResultTest, Parameters_FractionAgainstIntegerColumn) {
  ZmResult r = c_.exec("CREATE TABLE pf (a INTEGER PRIMARY KEY, b INTEGER)", pbe32(0));
  ASSERT_TRUE(r.ok()) << r.error;
  r = c_.exec("INSERT INTO pf VALUES (1, 1), (2, 2), (3, 3)", pbe32(0));
  ASSERT_TRUE(r.ok()) << r.error;
  struct Case {
    const char *where;
    std::vector<Param> params;
    const char *count;
  };
  const Case cases[] = {
      {"a = ?", {p_double(2.5)}, "0"},   {"a < ?", {p_double(2.5)}, "2"},
      {"a >= ?", {p_double(2.5)}, "1"},  {"a <> ?", {p_double(2.5)}, "3"},
      {"a = ?", {p_double(2.0)}, "1"},   {"a BETWEEN ? AND ?", {p_double(0.5), p_double(2.5)}, "2"},
      {"b < ?", {p_double(2.5)}, "2"},   {"b = ?", {p_double(3e9)}, "0"},
  };
  for (const Case &k : cases) {
    std::string sql = std::string("SELECT COUNT(*) FROM pf WHERE ") + k.where;
    EXPECT_EQ(one(sql, param_block(k.params)), k.count) << sql;
  }
}

}  // namespace
