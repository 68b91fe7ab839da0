// The front end's virtual tables: SYS_SESSIONS rows per list with their
// STATUS and SQL columns, SYS_FORBIDDEN_IPS on a fake clock, and
// SYS_BLACK_WHITE_LIST's order and ranges, read back from the row images
// the virtual-table scan gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/vt_makers.h"
#include "exec/scan/vtab_rows.h"
#include "net/sess_rows.h"
#include "net/trust.h"
#include "net_env.h"
#include "srow_text.h"
#include "storage/heap/row_image.h"
#include "storage/txn/trans_pool.h"

namespace {

// One row image's fields: bytes, or "<null>".
class SessRowsTest : public testing::Test {
 protected:
  void SetUp() override {
    ensure_net();
    reg_sess_row_makers();
    mem_ = create_bin_mem(g_mem, 64 * 1024, false);
    sys_time = 2000000;
    ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
    thd_->db_id = 5;
    thd_->user_id = 1;   // a DBA reader unless a test says otherwise
  }
  void TearDown() override {
    vt_rows_free(&rows_);
    mem_->clear(mem_);
    mc_free(g_mem, mem_);
    set_sess_sql_walk(nullptr);
  }
  // The rows of table `id` through the scan's dispatch.
  std::vector<std::vector<std::string>> rows(int id) { return vtab_fields(mem_, id, &rows_); }
  // The row of session `id` in SYS_SESSIONS (empty when none).
  std::vector<std::string> session_row(uint32_t id) {
    for (auto &r : rows(105))
      if (r[1] == bin<int32_t>((int32_t)id)) return r;
    return {};
  }
  ThdScope thd_;
  MemCtx *mem_ = nullptr;
  VtRows rows_{};
};

TEST_F(SessRowsTest, Sessions_ColumnsAndStatusPerList) {
  PairSession ps(0x0A000102u);
  ps.logged_in();
  snprintf(ps->user_name, sizeof ps->user_name, "ALICE");
  snprintf(ps->curr_user_name, sizeof ps->curr_user_name, "BOB");
  ps->user_id = 7;
  ps->curr_user_id = 8;
  ps->start_time = 1500;
  ps->visit_time = 1600;
  ps->quota.used[QUOTA_CURSORS] = 3;
  void *held = mc_alloc(ps->mem, 100);
  auto r = session_row(ps->session_id);
  ASSERT_EQ(r.size(), 21u);
  EXPECT_EQ(r[2], bin<int32_t>(7));
  EXPECT_EQ(r[3], "ALICE");
  EXPECT_EQ(r[4], bin<int32_t>(8));
  EXPECT_EQ(r[5], "BOB");
  EXPECT_EQ(r[6], bin<int32_t>(0));
  EXPECT_EQ(r[7], "");                       // no database
  EXPECT_EQ(r[8], "10.0.1.2");
  EXPECT_EQ(r[9], bin<int64_t>(1500000000));
  EXPECT_EQ(r[10], bin<int64_t>(1600000000));
  EXPECT_EQ(r[11], bin<int32_t>(112));       // idle 2 + alive 10 + trusted 100
  EXPECT_EQ(r[12], "<null>");                // no open transaction
  EXPECT_EQ(r[16], "<null>");
  EXPECT_EQ(r[17], "<null>");
  EXPECT_EQ(r[18], bin<int32_t>(3));
  EXPECT_NE(r[19], bin<int64_t>(0));         // the session's context holds memory
  mc_free(ps->mem, held);
  EXPECT_EQ(r[20], "<null>");                // no prepared statement

  // The same session held apart by a capping receive thread: + 1000.
  {
    MutexLock g(net_mutex[ps->recv_thread]);
    dbc_unlink(ps.get());
    dbc_link_head(&act_dbc_list[ps->recv_thread], ps.get());
  }
  EXPECT_EQ(session_row(ps->session_id)[11], bin<int32_t>(1112));

  // An internal session: no address, trusted not counted.
  DBC *job = new_null_dbc(nullptr);
  job->session_id = 900001;
  job->state = DBC_IDLE;
  {
    MutexLock g(net_mutex[0]);
    dbc_link_head(&dbc_null_list[0], job);
  }
  auto j = session_row(900001);
  ASSERT_EQ(j.size(), 21u);
  EXPECT_EQ(j[8], "");
  EXPECT_EQ(j[11], bin<int32_t>(12));
  {
    MutexLock g(net_mutex[0]);
    dbc_unlink(job);
    dbc_unlink(ps.get());
    dbc_link_head(&dbc_list[ps->recv_thread], ps.get());
  }
  give_trans_ctl(job->trans);
  // The cluster-wide id shares the maker.
  EXPECT_FALSE(rows(150).empty());
}

// name ":" text "\n", texts cut at 4096 with "...", the column closed with
// "......" once past 16384 bytes.
TEST_F(SessRowsTest, SqlColumn_CutsAndBound) {
  std::string out;
  std::string text(5000, 'x');
  EXPECT_TRUE(append_sess_sql(&out, "S1", text.c_str()));
  EXPECT_EQ(out, "S1:" + std::string(4096, 'x') + "...\n");
  out.clear();
  EXPECT_TRUE(append_sess_sql(&out, "A", "select 1"));
  EXPECT_EQ(out, "A:select 1\n");
  out.clear();
  int taken = 0;
  while (append_sess_sql(&out, "N", text.c_str())) ++taken;
  EXPECT_EQ(taken, 3);   // the fourth entry passes 16384
  EXPECT_EQ(out.size(), 4 * (2 + 4096 + 3 + 1) + 6);
  EXPECT_EQ(out.substr(out.size() - 7), "\n......");
}

std::vector<std::pair<const char *, const char *>> g_stmts;
void fake_walk(DBC *, SessSqlEach each, void *arg) {
  for (auto &s : g_stmts)
    if (!each(arg, s.first, s.second)) return;
}

TEST_F(SessRowsTest, SqlColumn_FromTheStatementLayer) {
  PairSession ps;
  ps.logged_in();
  int marker = 0;
  ps->prepares = &marker;
  // No statement layer registered: the column is not guessed.
  EXPECT_THROW(rows(105), ZMEx);
  std::string long_text(6000, 'y');
  g_stmts = {{"P1", "select * from t"}, {"P2", long_text.c_str()}};
  set_sess_sql_walk(fake_walk);
  std::string shown = "P1:select * from t\nP2:" + std::string(4096, 'y') + "...\n";
  EXPECT_EQ(session_row(ps->session_id)[20], shown);
  // Other sessions' statements are for DBA users: a user with every
  // system privilege sees them, a plain user only its own session's.
  cache_add_auth(5, 300, 0, AK_ALL, AUTH_ALL_DB);
  thd_->user_id = 300;
  EXPECT_EQ(session_row(ps->session_id)[20], shown);
  thd_->user_id = 301;
  EXPECT_EQ(session_row(ps->session_id)[20], "<null>");
  thd_->dbc = ps.get();
  EXPECT_EQ(session_row(ps->session_id)[20], shown);
  thd_->dbc = nullptr;
  ps->prepares = nullptr;
}

TEST_F(SessRowsTest, ForbiddenIps_CountsAndBar) {
  conn_fail_cnt = 3;
  const uint64_t barred = 0xC0A80A01u, once = 0xC0A80A02u;   // 192.168.10.1 / .2
  for (int i = 0; i < 3; ++i) cache_add_forbid(barred);
  cache_add_forbid(once);
  auto row_of = [&](const char *ip) {
    for (auto &r : rows(138))
      if (r[1] == ip) return r;
    return std::vector<std::string>{};
  };
  auto b = row_of("192.168.10.1");
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(b[2], bin<int32_t>(3));
  EXPECT_EQ(b[3], bin<int32_t>(3));
  EXPECT_EQ(b[4], bin<int64_t>(2000000LL * 1000000));
  EXPECT_EQ(b[5], bin<int64_t>(2000000LL * 1000000));
  EXPECT_EQ(b[6], bin<int32_t>(180));
  EXPECT_EQ(b[7], bin<uint8_t>(1));
  auto o = row_of("192.168.10.2");
  ASSERT_EQ(o.size(), 8u);
  EXPECT_EQ(o[6], bin<int32_t>(180));
  EXPECT_EQ(o[7], bin<uint8_t>(0));
  // 181 s after the last failure the bar is gone, the entry still listed.
  sys_time = sys_time + FORBID_SECS + 1;
  EXPECT_EQ(row_of("192.168.10.1")[7], bin<uint8_t>(0));
  EXPECT_EQ(rows(170).size(), rows(138).size());
}

TEST_F(SessRowsTest, BlackWhiteList_BlackFirstAndRanges) {
  TempDir dir(false);
  std::string path = dir / "trust.ini";
  write_file(path,
             " trust everydb everyone from anywhere\r\n"
             " trust DB1 U1 from 10.0.0.1 to 10.0.0.9\r\n"
             " untrust DB2 U2 from 10.0.0.1\r\n");
  std::string why;
  ASSERT_TRUE(load_trust_file(path, &why)) << why;
  auto r = rows(139);
  ASSERT_EQ(r.size(), 3u);
  using V = std::vector<std::string>;
  EXPECT_EQ(r[0], (V{bin<int32_t>(my_node_id), "blacklist", "DB2", "U2", "10.0.0.1"}));
  EXPECT_EQ(r[1], (V{bin<int32_t>(my_node_id), "whitelist", "everydb", "everyone", "anywhere"}));
  EXPECT_EQ(r[2], (V{bin<int32_t>(my_node_id), "whitelist", "DB1", "U1", "10.0.0.1-10.0.0.9"}));
  EXPECT_EQ(rows(171).size(), 3u);

  // The catalog's maker table serves the same rows by name.
  VtRowsMaker m = get_vt_rows_maker(139);
  ASSERT_NE(m, nullptr);
  std::vector<std::string> got;
  SysRowSink sink{[](void *arg, const void *srow, int len) {
                    static_cast<std::vector<std::string> *>(arg)->emplace_back((const char *)srow, (size_t)len);
                  },
                  &got};
  EXPECT_EQ(m(mem_, sink), 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(fields((const SRow *)got[0].data())[1], "blacklist");
}

}  // namespace
