// Remote tables through a link session: a fake session stands in for the
// connection layer's client and records what the scan asked of it.
#include "exec_env.h"
#include "exec/scan/link_session.h"
#include "exec/scan/remote_scan.h"

namespace {

// Shared by the fakes and the tests: a test sets no_result and rows before a scan, and the fakes
// write login and sql. The two counters hold live objects, up on creation and down in the
// destructor, so zero after a scan means everything handed out was deleted.
struct RemoteSeen {
  std::string login, sql;
  int sessions = 0, results = 0;
  bool no_result = false;
  std::vector<int> rows;  // INT32_MIN: a NULL column
};
RemoteSeen g_seen;

class FakeResult : public LinkResult {
 public:
  ~FakeResult() override { --g_seen.results; }
  // Returns the address of a member, so each call overwrites the row handed out before it. Null
  // marks the end of the rows.
  Record *GetNextRecord() override {
    if (i_ >= g_seen.rows.size()) return nullptr;
    // Without this reset, a NULL row would keep the value of the row before it, because the setter
    // is skipped for INT32_MIN.
    val_ = ZMVar{};
    if (g_seen.rows[i_] != INT32_MIN) var_set_scalar<int32_t>(&val_, g_seen.rows[i_]);
    ++i_;
    rec_ = Record{1, &val_};
    return &rec_;
  }
  int GetFieldNumber() override { return 1; }
  const char *GetColName(int) override { return "C"; }
  const char *GetColTypeName(int) override { return "INTEGER"; }
  int GetColPreciScale(int) override { return 0; }
  int GetEffectNum() override { return 1; }
  int GetResultType() override { return 2; }
  const char *GetErrInfo() override { return nullptr; }
  bool ResultIsOk() override { return true; }
  size_t i_ = 0;
  ZMVar val_{};
  Record rec_{};
};

class FakeSession : public LinkSession {
 public:
  ~FakeSession() override { --g_seen.sessions; }
  // The password parameter is left unnamed and does not reach the recorded login.
  void Login(const char *, const char *host, uint16_t port, const char *db, const char *user, const char *,
             const CharSet *) override {
    g_seen.login = std::string(user) + "@" + host + ":" + std::to_string(port) + "/" + db;
  }
  LinkResult *DirectExcute(const char *sql) override {
    g_seen.sql = sql;
    // Leaves before the counter goes up, since no result object will exist to bring it down again.
    if (g_seen.no_result) return nullptr;
    ++g_seen.results;
    return new FakeResult;
  }
};

// Another link kind gets null and leaves the session count untouched.
LinkSession *fake_factory(int kind) {
  if (kind != LINK_KIND_ZAMO) return nullptr;
  ++g_seen.sessions;
  return new FakeSession;
}

class RemoteScanTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    exec_reset_planning(&ex_);
    // The record is global, so counts and rows from an earlier test would otherwise carry over.
    g_seen = RemoteSeen{};
    set_link_factory(fake_factory);
  }
  void TearDown() override {
    set_link_factory(nullptr);
    ExecTest::TearDown();
  }
  RemoteScan *make(const char *table, int kind, Eval *filter) {
    RemoteTable t{"10.0.0.9", 5236, "SALES", table, "scott", "s3cret", kind, "lk"};
    static EvColDesc col[1] = {{TID_I4, 0, nullptr}};
    tg_[0] = make_field_val(plan_, col, 0, 0, 0);
    return new (plan_) RemoteScan(plan_, &t, tg_, 1, filter, 1, 1);
  }
  // Drives one full scan on a fresh frame and joins the first column of its rows, so 1 and 3 give
  // "1;3;". When begin returns false no row is fetched, but stop and clean still run.
  std::string rows(RemoteScan *s) {
    char *frame = exec_new_frame(plan_, ex_.frame_len);
    std::string out;
    s->init(frame);
    if (s->begin(frame))
      while (s->next(frame)) out += std::to_string(var_get<int32_t>(&scan_cells(s, frame)[0])) + ";";
    s->stop(frame);
    s->clean(frame);
    return out;
  }
  Eval *tg_[1];
};

TEST_F(RemoteScanTest, Rows_FilteredByNull) {
  g_seen.rows = {1, INT32_MIN, 3};
  // col <> 99: NULL for the NULL row, which is skipped.
  Operator *ne = get_operator("<>", SysTypeI4, SysTypeI4);
  EvColDesc col[1] = {{TID_I4, 0, nullptr}};
  Eval *flt = make_oper_node(plan_, ne, make_field_val(plan_, col, 0, 0, 0), c_i4(99), nullptr);
  RemoteScan *s = make("ORDERS", LINK_KIND_ZAMO, flt);
  EXPECT_EQ(s->tag, T_RemoteScan);
  EXPECT_EQ(rows(s), "1;3;");
  EXPECT_EQ(g_seen.login, "scott@10.0.0.9:5236/SALES");
  EXPECT_EQ(g_seen.sql, "SELECT * FROM \"ORDERS\"");
  EXPECT_EQ(g_seen.sessions, 0);  // stop deleted the session and result
  EXPECT_EQ(g_seen.results, 0);
}

// The table name is a quoted identifier: it cannot carry statement text.
TEST_F(RemoteScanTest, TableName_Quoted) {
  // The quote inside the name is doubled, so the identifier ends only at the final quote.
  EXPECT_EQ(remote_select_text("a\"; DROP TABLE t; --"), "SELECT * FROM \"a\"\"; DROP TABLE t; --\"");
  RemoteScan *s = make("ORDERS", LINK_KIND_ZAMO, nullptr);
  std::string shown = describe_remote_scan(s);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  EXPECT_NE(shown.find("ORDERS"), std::string::npos);
}

// Three ways to get no rows: a null result, a result without rows, and a constant false filter.
TEST_F(RemoteScanTest, NoResult_EmptyTable_ConstantFilter) {
  g_seen.no_result = true;
  EXPECT_EQ(rows(make("T", LINK_KIND_ZAMO, nullptr)), "");
  EXPECT_EQ(g_seen.sessions, 0);
  g_seen.no_result = false;
  EXPECT_EQ(rows(make("T", LINK_KIND_ZAMO, nullptr)), "");  // empty remote table
  // The scans above left their statement here; clearing it lets the last check prove that the
  // filtered scan sent none.
  g_seen.sql.clear();
  EXPECT_EQ(rows(make("T", LINK_KIND_ZAMO, c_bool(0))), "");
  EXPECT_TRUE(g_seen.sql.empty());  // never connected
}

// Error 245 is expected both when the factory returns null for the kind and when no factory is
// set.
TEST_F(RemoteScanTest, WithoutLinkLayer_NotSupported) {
  RemoteScan *ora = make("T", LINK_KIND_ORACLE, nullptr);
  EXPECT_EQ(raised([&] { rows(ora); }), 245);  // not an empty table
  set_link_factory(nullptr);
  EXPECT_EQ(raised([&] { rows(make("T", LINK_KIND_ZAMO, nullptr)); }), 245);
}

}  // namespace
