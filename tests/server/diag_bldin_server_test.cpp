// The diagnostics and test built-ins through ZM_DIAG as a client calls
// them: the error backtrace, the task-pool and placeholder tests, the
// index check, the clock, who may call the disturbing ones, the transport
// tests on a two-node loopback cluster, and a media error that ends a
// single node.
#include <chrono>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "server/cluster_harness.h"
#include "server/sql_session.h"

namespace diag_bldin_test {

int code_of(int err) { return err_info_tab[err].code; }

// The one value of `sql` as its text.
std::string one(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  return r.ok() && r.rows.size() == 1 ? r.text(0, 0) : "?";
}

// The messages PUT_LINE sent while `block` ran.
std::string put_lines(ZmClient &c, const std::string &block) {
  ZmResult r = c.exec(block);
  EXPECT_TRUE(r.ok()) << r.error;
  std::string out;
  for (const std::string &m : r.messages) out += m + ";";
  return out;
}

TEST(DiagBldinServer, BacktraceClockAndLocalTests) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  // Error 191 (client code 5021) raised by the statement at line 3,
  // column 5; without an error the backtrace is NULL.
  EXPECT_EQ(put_lines(s.c, "DECLARE\n"
                           "BEGIN\n"
                           "    EXECUTE IMMEDIATE 'SELECT * FROM no_such_table';\n"
                           "EXCEPTION WHEN OTHERS THEN\n"
                           "  ZM_OUTPUT.PUT_LINE(ZM_DIAG.FORMAT_ERROR_BACKTRACE);\n"
                           "END;"),
            "ERR-05021: Line 3 Column 5;");
  EXPECT_EQ(one(s.c, "SELECT NVL(ZM_DIAG.FORMAT_ERROR_BACKTRACE, 'none') FROM DUAL"), "none");

  std::string sched = one(s.c, "SELECT ZM_DIAG.TEST_SCHED1(0) FROM DUAL");
  EXPECT_EQ(sched.rfind("task number 1,time ", 0), 0u) << sched;
  EXPECT_NE(sched.find(" us/op,"), std::string::npos) << sched;
  EXPECT_NE(sched.find("ops/sec,wait suspend 0"), std::string::npos) << sched;
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.TEST_SCHED1(500) FROM DUAL").rfind("task number 500,", 0), 0u);

  const std::string t30(30, 'x'), t31(31, 'x');
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.TEST_ANY('" + t30 + "', 'v') FROM DUAL"), "NULL");
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.TEST_ANY('" + t31 + "', 'v') FROM DUAL"), "0");
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.TEST_ANY('a', NULL) FROM DUAL"), "0");

  s.ok("CREATE TABLE t_plain (a INT, b INT)");
  s.ok("CREATE TABLE t_idx (a INT PRIMARY KEY, b INT)");
  s.ok("CREATE INDEX t_idx_b ON t_idx(b)");
  s.ok("INSERT INTO t_idx VALUES (1, 10), (2, 20)");
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.CHECK_INDEX('T_PLAIN') FROM DUAL"), "0");
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.CHECK_INDEX('NO_SUCH_TABLE') FROM DUAL"), "0");
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.CHECK_INDEX('T_IDX') FROM DUAL"), "2");
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.CHECK_INDEX('T_IDX', 't_idx_b') FROM DUAL"), "1");
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.CHECK_INDEX(NULL) FROM DUAL"), "0");

  // Hundredths of a second of local time: within a day of UTC, rising.
  int64_t t1 = std::stoll(one(s.c, "SELECT ZM_DIAG.GET_TIME FROM DUAL"));
  int64_t utc = (int64_t)time(nullptr) * 100;
  EXPECT_LT(std::llabs(t1 - utc), 86400LL * 100) << t1;
  EXPECT_LE(t1, std::stoll(one(s.c, "SELECT ZM_DIAG.GET_TIME FROM DUAL")));

  // A single node: every cluster test refuses its node without sending.
  for (const char *q : {"ZM_DIAG.TEST_PING_PONG1(0, 1)", "ZM_DIAG.TEST_PING_PONG1(2, 1)",
                        "ZM_DIAG.TEST_MSG_SEND1(2, 64, 1)", "ZM_DIAG.TEST_RPC_SEND(2, 1)"})
    EXPECT_EQ(one(s.c, std::string("SELECT ") + q + " FROM DUAL"), "0") << q;
  // A tablespace number out of range, or one that is no data space: nothing.
  s.ok("BEGIN ZM_DIAG.INVALID_SPACE(1025); ZM_DIAG.INVALID_SPACE(NULL); END;");

  // A function through SQL text: its answer must parse as a predicate.
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.TEST_FUNCTION_EXECUTE(0, 'UPPER', '''a = 1''') FROM DUAL"), "A = 1");
  EXPECT_EQ(s.err("SELECT ZM_DIAG.TEST_FUNCTION_EXECUTE(0, 'UPPER', '''a = (''') FROM DUAL"), code_of(ERR_PARSE));
  // The name is a name: text after it cannot become more SQL.
  EXPECT_NE(s.err("SELECT ZM_DIAG.TEST_FUNCTION_EXECUTE(0, 'UPPER(''x''), LOWER', '''y''') FROM DUAL"), 0);

  // Stores: one that does not exist is 847; mode 0 of a live store only
  // writes its trace line; the overflow walk of a table's store.
  std::string sto = one(s.c, "SELECT MAX(STORE_NO) FROM SYS_STORES");
  ASSERT_NE(sto, "NULL");
  EXPECT_EQ(s.err("BEGIN ZM_DIAG.INVALID_STORE(99999999, 0); END;"), code_of(847));
  EXPECT_EQ(s.err("BEGIN ZM_DIAG.GET_OV_BLK(99999999); END;"), code_of(847));
  s.ok("BEGIN ZM_DIAG.INVALID_STORE(" + sto + ", 0); ZM_DIAG.INVALID_STORE(" + sto + ", 3); END;");
  s.ok("BEGIN ZM_DIAG.GET_OV_BLK(" + sto + "); ZM_DIAG.GET_OV_BLK(34); END;");
  EXPECT_NE(trace_tail(dir.path()).find("invalid store(sto_no=" + sto + ","), std::string::npos);
  EXPECT_EQ(one(s.c, "SELECT ZM_DIAG.MIGRATE_STORE(1, 0, 0) FROM DUAL"), "ERR:para error.");

  // The disturbing ones are SYSDBA's.
  s.ok("CREATE USER u_d IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT EXECUTE ON ZM_DIAG TO u_d");
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_D", "Abc_12345")) << u.refusal();
  for (const char *q : {"SELECT ZM_DIAG.TEST_SCHED1(1) FROM DUAL", "SELECT ZM_DIAG.TEST_PING_PONG1(2, 1) FROM DUAL",
                        "BEGIN ZM_DIAG.INVALID_SPACE(1025); END;", "BEGIN ZM_DIAG.INVALID_STORE(40, 0); END;"})
    EXPECT_EQ(u.exec(q).code, code_of(ERR_NO_AUTH)) << q;
  EXPECT_EQ(one(u, "SELECT ZM_DIAG.TEST_ANY('a', 'b') FROM DUAL"), "NULL");

  // Mode 1 lowers a store's log sequence number by one, mode 2 marks it in
  // error; both saved in its record, as the store list shows.
  s.ok("CREATE TABLE t_inv (a INT)");
  std::string inv = one(s.c, "SELECT MAX(STORE_NO) FROM SYS_STORES");
  auto rec = [&] { return s.rows("SELECT LSN, MEDIA_ERROR FROM SYS_STORES WHERE STORE_NO = " + inv); };
  std::string before = rec();
  ASSERT_NE(before.find(" F;"), std::string::npos) << before;
  int64_t lsn = std::stoll(before);
  s.ok("BEGIN ZM_DIAG.INVALID_STORE(" + inv + ", 1); END;");
  EXPECT_EQ(rec(), std::to_string(lsn - 1) + " F;");
  s.ok("BEGIN ZM_DIAG.INVALID_STORE(" + inv + ", 2); END;");
  EXPECT_EQ(rec(), std::to_string(lsn - 1) + " T;");
  EXPECT_NE(trace_tail(dir.path()).find("lsn=" + std::to_string(lsn - 1) + ") mode=2"), std::string::npos);

  // The overflow walk over a real chain (a system table's long rows): a
  // line per link, the first naming the chain's head.
  std::string ov = one(s.c, "SELECT MIN(STORE_NO) FROM SYS_STORES WHERE OV_STO_NO <> 0");
  ASSERT_NE(ov, "NULL");
  const std::string where = " FROM SYS_STORES WHERE STORE_NO = " + ov;
  std::string link = one(s.c, "SELECT OV_STO_NO" + where) + "," + one(s.c, "SELECT OV_BLK_NO" + where);
  s.ok("BEGIN ZM_DIAG.GET_OV_BLK(" + ov + "); END;");
  EXPECT_NE(trace_tail(dir.path()).find("msto=" + ov + " ov(" + link + ")"), std::string::npos) << link;
}

// A media error of a data tablespace on a node alone ends the server
// with exit status 3.
TEST(DiagBldinServer, InvalidSpaceEndsASingleNode) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  std::string no = one(s.c, "SELECT MIN(SPACE_ID) FROM SYS_TABLESPACES WHERE SPACE_TYPE = 'DATA_SPACE'");
  ASSERT_NE(no, "?");
  ASSERT_NE(no, "NULL");
  s.c.exec("BEGIN ZM_DIAG.INVALID_SPACE(" + no + "); END;");
  EXPECT_TRUE(exited_with(s.srv.wait_exit(), 3)) << s.srv.output();
}

// On two nodes over loopback: the ping returns its figures, a message of
// 31 bytes is refused and one of 32 sent, node 0 and a node past the
// count are refused.
TEST(DiagBldinCluster, TransportTestsOnTwoNodes) {
  constexpr int kWaitMs = 180000;
  ClusterOpts o;
  o.zamo = true;
  o.nodes = 2;
  o.roles = {"MSQW", "MW"};
  Cluster c(o);
  c.start_all();
  for (int k = 1; k <= 2; ++k) ASSERT_TRUE(c.wait_for(k, "All service started.", kWaitMs)) << c.out(k);
  ASSERT_TRUE(c.wait_for(1, "Listening at port", kWaitMs)) << c.out(1);
  ZmClient one_c;
  one_c.set_timeout(90);
  ASSERT_TRUE(one_c.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(one_c, c.home(1))) << one_c.refusal();
  std::string pp = one(one_c, "SELECT ZM_DIAG.TEST_PING_PONG3(2, 200, 20, 0, FALSE, 0) FROM DUAL");
  EXPECT_EQ(pp.rfind(" rtt = ", 0), 0u) << pp;
  EXPECT_NE(pp.find(" remote_schedule("), std::string::npos) << pp;
  EXPECT_NE(pp.find(")  local_schedule("), std::string::npos) << pp;
  std::string pp_sync = one(one_c, "SELECT ZM_DIAG.TEST_PING_PONG3(2, 104, 5, 3, TRUE, 1) FROM DUAL");
  EXPECT_EQ(pp_sync.rfind(" rtt = ", 0), 0u) << pp_sync;
  EXPECT_EQ(one(one_c, "SELECT ZM_DIAG.TEST_PING_PONG3(2, 104, 1, 4, FALSE, 0) FROM DUAL").size(), 4u);
  EXPECT_GE(std::stoll(one(one_c, "SELECT ZM_DIAG.TEST_PING_PONG1(2, 10) FROM DUAL")), 0);
  EXPECT_GE(std::stoll(one(one_c, "SELECT ZM_DIAG.TEST_PING_PONG2(2, 500, 10) FROM DUAL")), 0);
  EXPECT_EQ(one(one_c, "SELECT ZM_DIAG.TEST_MSG_SEND1(2, 31, 10) FROM DUAL"), "0");
  EXPECT_GE(std::stoll(one(one_c, "SELECT ZM_DIAG.TEST_MSG_SEND1(2, 32, 100) FROM DUAL")), 0);
  EXPECT_GE(std::stoll(one(one_c, "SELECT ZM_DIAG.TEST_MSG_SEND2(2, 256, 100) FROM DUAL")), 0);
  EXPECT_GE(std::stoll(one(one_c, "SELECT ZM_DIAG.TEST_MSG_SEND3(2, 256, 100, 1) FROM DUAL")), 0);
  EXPECT_GE(std::stoll(one(one_c, "SELECT ZM_DIAG.TEST_RPC_SEND(2, 2) FROM DUAL")), 0);
  for (const char *q : {"ZM_DIAG.TEST_PING_PONG1(0, 1)", "ZM_DIAG.TEST_PING_PONG1(3, 1)",
                        "ZM_DIAG.TEST_MSG_SEND1(0, 64, 1)", "ZM_DIAG.TEST_RPC_SEND(2, 0)",
                        "ZM_DIAG.TEST_RPC_SEND(2, 1000001)"})
    EXPECT_EQ(one(one_c, std::string("SELECT ") + q + " FROM DUAL"), "0") << q;
  // A peer that stops answering while it still counts as live: the
  // unsequenced PING_PONG3 gives up after its 30 seconds, and PING_PONG1,
  // waiting meanwhile on another session, sends no ping after the first
  // unanswered one.
  ZmClient two_c;
  two_c.set_timeout(90);
  ASSERT_TRUE(two_c.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(two_c, c.home(1))) << two_c.refusal();
  size_t mark = c.trace_log(2).size(), mark1 = c.trace_log(1).size();
  c.set_faults(2, "drop 1 out");
  ASSERT_TRUE(wait_until([&] { return c.trace_log(2, mark).find("NETFAULT") != std::string::npos; }, 10000));
  const std::string pp1 = "SELECT ZM_DIAG.TEST_PING_PONG1(2, 3) FROM DUAL";
  ASSERT_TRUE(two_c.put("?" + ZmClient::be32((uint32_t)pp1.size()) + pp1 + std::string(1, '\0') + ZmClient::be32(0)));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(one(one_c, "SELECT ZM_DIAG.TEST_PING_PONG3(2, 104, 1, 0, FALSE, 0) FROM DUAL"), "timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(29));
  ZmResult r1 = two_c.read_reply();
  ASSERT_TRUE(r1.ok() && r1.rows.size() == 1) << r1.error;
  int64_t ms = std::stoll(r1.text(0, 0));
  EXPECT_GE(ms, 29000);
  EXPECT_LT(ms, 59000);
  std::string log1 = c.trace_log(1, mark1);
  size_t at = log1.find("timeout");
  ASSERT_NE(at, std::string::npos) << log1;
  size_t bol = log1.rfind('\n', at);
  EXPECT_NE(log1.substr(bol == std::string::npos ? 0 : bol, at - (bol == std::string::npos ? 0 : bol)).find("TEST"),
            std::string::npos)
      << log1;
  c.heal();
  // A dead node is refused at once.
  c.kill9(2);
  EXPECT_TRUE(wait_until(
      [&] { return one(one_c, "SELECT ZM_DIAG.TEST_PING_PONG1(2, 1) FROM DUAL") == "0"; }, 60000));
}

}  // namespace diag_bldin_test
