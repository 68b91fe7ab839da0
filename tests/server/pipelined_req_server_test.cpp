// Requests a client sends in one write, as clients see it over TCP: each
// is answered, one by one and in order, and their effects happen in that
// order. The receive thread reads up to its buffer's size at once, so the
// requests behind the first one arrive inside that read: they were dropped
// before, and the client waited for their answers for ever. The same for
// requests sent behind the login.
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/sql_session.h"

namespace {

std::string request(const std::string &sql) { return ZmClient::request(sql); }

class PipelinedRequests : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.open());
    ASSERT_TRUE(sql_connect(c_, dir_.path()));
    c_.set_timeout(60);
    sql_ok(c_, "CREATE TABLE p (i INT, v INT)");
  }
  void TearDown() override { EXPECT_TRUE(s_.stop()); }

  // `pairs` inserts, each followed by a count that shows how many inserts
  // ran before it, in one write; control bytes (">") between some.
  void send_and_check(int from, int pairs) {
    std::string batch;
    for (int i = from; i < from + pairs; ++i) {
      if (i % 7 == 3) batch += ">";
      batch += request("INSERT INTO p VALUES (" + std::to_string(i) + ", " + std::to_string(3 * i) + ")");
      batch += request("SELECT COUNT(*), MAX(v) FROM p");
    }
    ASSERT_TRUE(c_.put(batch));
    for (int i = from; i < from + pairs; ++i) {
      ZmResult ins = c_.read_reply();
      ASSERT_TRUE(ins.ok()) << i << ": " << ins.error;
      EXPECT_TRUE(ins.rows.empty()) << i;
      ZmResult sel = c_.read_reply();
      ASSERT_TRUE(sel.ok()) << i << ": " << sel.error;
      ASSERT_EQ(sel.rows.size(), 1u) << i;
      EXPECT_EQ(sel.text(0, 0), std::to_string(i + 1));
      EXPECT_EQ(sel.text(0, 1), std::to_string(3 * i));
    }
  }

  TempDir dir_{false};
  SqlServer s_{dir_.path()};
  ZmClient c_;
};

// Two requests in one small write (both inside one read), then 80 in a
// write longer than the receive buffer (some cut across two reads).
TEST_F(PipelinedRequests, AnsweredInOrder) {
  ASSERT_NO_FATAL_FAILURE(send_and_check(0, 1));
  ASSERT_NO_FATAL_FAILURE(send_and_check(1, 40));
  // The session takes single requests as before.
  EXPECT_EQ(sql_one(c_, "SELECT SUM(i) FROM p"), 41 * 40 / 2);
}

// A request whose end is still in the socket behind one held in the buffer:
// the worker reads the rest as it reads any request.
TEST_F(PipelinedRequests, SecondRequestCutAcrossTheWrite) {
  std::string two = request("INSERT INTO p VALUES (0, 0)") + request("SELECT COUNT(*) FROM p");
  ASSERT_TRUE(c_.put(two.substr(0, two.size() - 6)));
  ZmResult ins = c_.read_reply();
  ASSERT_TRUE(ins.ok()) << ins.error;
  ASSERT_TRUE(c_.put(two.substr(two.size() - 6)));
  ZmResult sel = c_.read_reply();
  ASSERT_TRUE(sel.ok()) << sel.error;
  ASSERT_EQ(sel.rows.size(), 1u);
  EXPECT_EQ(sel.text(0, 0), "1");
}

// A client that sends its first requests behind its login, in the same
// write, without waiting for the login's answer (plain and encrypted): the
// login took the whole read and the requests were wiped with it, and the
// client waited for their answers for ever. A request that makes the
// write longer than a login may be (1,024 bytes), and one that goes on
// past the receive buffer, are read on as requests.
TEST_F(PipelinedRequests, FirstRequestsBehindTheLogin) {
  const std::string pad(1500, 'x');
  for (bool ssl : {false, true}) {
    SCOPED_TRACE(ssl ? "encrypted" : "plain");
    sql_ok(c_, "DELETE FROM p");
    ZmClient c;
    c.set_timeout(60);
    ASSERT_TRUE(c.connect(listen_port_of(dir_.path())));
    std::string behind = request("INSERT INTO p VALUES (7, 21)") + ">" + request("SELECT COUNT(*), MAX(v) FROM p") +
                         request("SELECT COUNT(*) FROM p WHERE '" + pad + "' IS NOT NULL") +
                         request("SELECT COUNT(*) FROM p WHERE '" + pad + pad + "' IS NOT NULL");
    ASSERT_TRUE(c.login_with("SYSDBA", "SYSDBA", behind, ssl)) << c.refusal() << trace_tail(dir_.path());
    ZmResult ins = c.read_reply();
    ASSERT_TRUE(ins.ok()) << ins.error;
    ZmResult sel = c.read_reply();
    ASSERT_TRUE(sel.ok()) << sel.error;
    ASSERT_EQ(sel.rows.size(), 1u);
    EXPECT_EQ(sel.text(0, 0), "1");
    EXPECT_EQ(sel.text(0, 1), "21");
    for (int i = 0; i < 2; ++i) {
      ZmResult big = c.read_reply();
      ASSERT_TRUE(big.ok()) << i << ": " << big.error;
      ASSERT_EQ(big.rows.size(), 1u);
      EXPECT_EQ(big.text(0, 0), "1");
    }
    // The session goes on as any other (the keystreams in step).
    EXPECT_EQ(sql_one(c, "SELECT SUM(i) FROM p"), 7);
  }
  // A login text of 1,024 bytes or more is closed without a word, with or
  // without its closing zero and requests behind it.
  const std::string long_login = "LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD=SYSDBA VERSION=301 X=" + pad;
  for (const std::string &msg : {long_login, long_login + std::string(1, '\0') + request("SELECT 1 FROM DUAL")}) {
    ZmClient c;
    ASSERT_TRUE(c.connect(listen_port_of(dir_.path())));
    ASSERT_TRUE(c.put(msg));
    EXPECT_TRUE(c.closed_by_server(SERVER_WAIT_MS)) << msg.size();
  }
}

// A result of more than 200 rows looks for the client's "." at every
// 200th row: the request sent behind the query is not taken for it (it
// lost its first byte, and the session was closed on the rest), while a
// "." sent behind a query stops its result.
TEST_F(PipelinedRequests, RequestBehindALongResultKeepsItsBytes) {
  sql_ok(c_, "INSERT INTO p VALUES (1, 1)");
  for (int d = 0; d < 10; ++d) sql_ok(c_, "INSERT INTO p SELECT i + " + std::to_string(1 << d) + ", v FROM p");
  ASSERT_EQ(sql_one(c_, "SELECT COUNT(*) FROM p"), 1024);
  ASSERT_TRUE(c_.put(request("SELECT i, v FROM p") + request("SELECT COUNT(*), MAX(i) FROM p")));
  ZmResult all = c_.read_reply();
  ASSERT_TRUE(all.ok()) << all.error;
  EXPECT_EQ(all.rows.size(), 1024u);
  ZmResult sel = c_.read_reply();
  ASSERT_TRUE(sel.ok()) << sel.error;
  ASSERT_EQ(sel.rows.size(), 1u);
  EXPECT_EQ(sel.text(0, 0), "1024");
  EXPECT_EQ(sel.text(0, 1), "1024");
  // A "." stops the long result at a 200-row boundary; the session goes on.
  ASSERT_TRUE(c_.put(request("SELECT i, v FROM p") + ">."));
  ZmResult cut = c_.read_reply();
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_LT(cut.rows.size(), 1024u);
  EXPECT_EQ(cut.rows.size() % 200, 0u);
  EXPECT_EQ(sql_one(c_, "SELECT COUNT(*) FROM p"), 1024);
}

}  // namespace
