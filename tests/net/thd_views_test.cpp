// Thread views: SYS_THD_STATUS and SYS_THD_SESSION rows for threads with
// and without sessions and statement texts, and the two result sets' bytes
// over a socketpair, the querying thread left out of the SQL listing; a
// running thread and session listed while they change.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/pub_field.h"
#include "catalog/auth/auth_cache.h"
#include "exec/scan/vtab_rows.h"
#include "net/sess_rows.h"
#include "net/thd_views.h"
#include "net_env.h"
#include "srow_text.h"
#include "storage/heap/row_image.h"
#include "storage/txn/trans_life.h"
#include "tests/storage/txn_env.h"

namespace {

// A thread record on the thread list for the test's span; the test's own
// record stays the current one.
class ListedThd {
 public:
  ListedThd(uint8_t kind, int32_t tid) {
    curr_thd = was_;
    thd_->kind = kind;
    thd_->tid = tid;
    thd_list_add(thd_.get());
  }
  ~ListedThd() { thd_list_del(thd_.get()); }
  Thd *operator->() { return thd_.get(); }
  void serve(DBC *s, const char *stmt) {
    MutexLock g(thd_->mutex);
    thd_->dbc = s;
    thd_->stmt_text = stmt;
  }

 private:
  Thd *was_ = curr_thd;
  ThdScope thd_;
};

class ThdViewsTest : public testing::Test {
 protected:
  void SetUp() override {
    ensure_net();
    reg_thd_view_makers();
    mem_ = create_bin_mem(g_mem, 64 * 1024, false);
    ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
    me_->db_id = 5;
    me_->user_id = 1;   // a DBA reader unless a test says otherwise
  }
  void TearDown() override {
    vt_rows_free(&rows_);
    mem_->clear(mem_);
    mc_free(g_mem, mem_);
  }
  std::vector<std::vector<std::string>> rows(int id) { return vtab_fields(mem_, id, &rows_); }
  std::vector<std::string> row_of(int id, int tid_col, int32_t tid) {
    for (auto &r : rows(id))
      if (r[(size_t)tid_col] == bin<int32_t>(tid)) return r;
    return {};
  }
  // The session's SYS_SESSIONS row (empty when none).
  std::vector<std::string> session_row(PairSession &ps) {
    for (auto &r : rows(105))
      if (r[1] == bin<int32_t>((int32_t)ps->session_id)) return r;
    return {};
  }
  ThdScope me_;
  MemCtx *mem_ = nullptr;
  VtRows rows_{};
};

TEST_F(ThdViewsTest, Rows_PerThreadKindAndSession) {
  PairSession ps;
  ps.logged_in();
  snprintf(ps->user_name, sizeof ps->user_name, "ALICE");
  ps->visit_time = 1234;
  ListedThd serving(THD_TASK, 9001), between(THD_TASK, 9002), idle(THD_TASK, 9003), other(0x02, 9004);
  serving.serve(ps.get(), "select 1");
  serving->wait_item = (3ULL << 60) | 77;
  serving->busy = 1;
  serving->db_id = 4;
  between.serve(ps.get(), nullptr);   // between requests: no statement text
  other.serve(ps.get(), "select 2");  // not a task worker: no session shown

  auto s = row_of(106, 1, 9001);
  ASSERT_EQ(s.size(), 14u);
  EXPECT_EQ(s[2], bin<int32_t>(THD_TASK));
  EXPECT_EQ(s[3], bin<int32_t>(1));
  EXPECT_EQ(s[5], bin<int32_t>(3));
  EXPECT_EQ(s[6], bin<int64_t>(77));
  EXPECT_EQ(s[7], bin<int32_t>(4));
  EXPECT_EQ(s[8], "ALICE");
  EXPECT_EQ(row_of(106, 1, 9003)[8], " ");   // a worker without a session
  EXPECT_EQ(row_of(106, 1, 9004)[8], " ");
  EXPECT_EQ(row_of(151, 1, 9002)[8], "ALICE");  // the cluster-wide id shares the maker

  auto q = row_of(135, 1, 9001);
  ASSERT_EQ(q.size(), 9u);
  EXPECT_EQ(q[4], bin<int32_t>((int32_t)ps->session_id));
  EXPECT_EQ(q[6], "ALICE");
  EXPECT_EQ(q[7], bin<int64_t>(1234LL * 1000000));
  EXPECT_EQ(q[8], "select 1");
  me_->user_id = 301;   // not a DBA: another session's text is not shown
  EXPECT_EQ(row_of(135, 1, 9001)[8], "<null>");
  me_->user_id = 1;
  EXPECT_TRUE(row_of(135, 1, 9002).empty());
  EXPECT_TRUE(row_of(135, 1, 9003).empty());
  EXPECT_TRUE(row_of(135, 1, 9004).empty());
  // Secrets in the text are masked, even for DBA readers.
  serving.serve(ps.get(), "CREATE ENCRYPTOR 'e1' BY 'key9'");
  EXPECT_EQ(row_of(135, 1, 9001)[8], "CREATE ENCRYPTOR 'e1' BY ******");
  for (ListedThd *t : {&serving, &between, &other}) t->serve(nullptr, nullptr);
}

// Integers travel as their length (4 or 8) and the value, most significant
// byte first.
std::string i4(int32_t v) { return be32(4) + be32((uint32_t)v); }
std::string i8(int64_t v) { return be32(8) + be32((uint32_t)((uint64_t)v >> 32)) + be32((uint32_t)v); }

TEST_F(ThdViewsTest, ConnSqlCmd_ResultSetBytesWithoutTheCaller) {
  PairSession client;   // where the result set goes
  PairSession ps;
  ps.logged_in();
  snprintf(ps->user_name, sizeof ps->user_name, "BOB");
  ps->visit_time = 50;
  ListedThd worker(THD_TASK, 9101);
  worker.serve(ps.get(), "select x");
  // The querying thread itself is a listed worker with a statement.
  me_->kind = THD_TASK;
  me_->tid = 9100;
  thd_list_add(me_.get());
  {
    MutexLock g(me_->mutex);
    me_->dbc = client.get();
    me_->stmt_text = "show sql";
  }
  send_conn_sql_cmd(client.get());
  client->flush(client.get());
  {
    MutexLock g(me_->mutex);
    me_->dbc = nullptr;
    me_->stmt_text = nullptr;
  }
  thd_list_del(me_.get());
  worker.serve(nullptr, nullptr);

  std::string head = "A" + be32(7);
  for (auto [name, type] : std::vector<std::pair<std::string, uint32_t>>{
           {"THD_ID", 5}, {"STATE", 5}, {"TRAN_ID", 6}, {"SESS_ID", 5}, {"USER", 30}, {"VISIT_T", 13}, {"SQL", 30}})
    head += be32((uint32_t)name.size()) + name + be32(type) + be32(name == "USER" ? 64 : 0xFFFFFFFFu) + be32(0);
  std::string row = "R" + i4(9101) + i4(0) + i8(0) + i4((int32_t)ps->session_id) + be32(3) + "BOB" + i8(50000) +
                    be32(8) + "select x";
  std::string got = client.take(head.size() + row.size());
  EXPECT_EQ(got, head + row);
}

// The status rows of a thread that allocates and begins and ends
// transactions while this thread lists it: what the listing reads of it is
// published to other threads (the thread sanitizer checks the concurrent
// part; its database too), and its transaction id shows exactly while the transaction runs.
TEST_F(ThdViewsTest, Status_ThreadRunningTransactionsWhileListed) {
  txn_test::TxEnv env;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    StoThdScope w;
    w->tid = 9201;
    thd_take_trans(w.get(), my_node_id);
    thd_list_add(w.get());
    for (int i = 0; i < 300; ++i) {
      begin_trans(true);
      pub_store(w->db_id, 100 + i % 3);   // as USE and catalog work switch it
      void *p = mc_alloc(curr_mem(), 100000);   // a direct chunk: the held size moves
      mc_free(curr_mem(), p);
      commit_trans();
    }
    thd_list_del(w.get());
    thd_give_trans(w.get());
    done = true;
  });
  int lists = 0;
  while (!done || lists < 3) {
    for (auto &r : rows(106))
      if (r[1] == bin<int32_t>(9201)) {
        int32_t db = 0;
        memcpy(&db, r[7].data(), 4);
        EXPECT_TRUE(db == 0 || (db >= 100 && db <= 102)) << db;
      }
    ++lists;
  }
  worker.join();

  Thd *me = env.thd();
  me->tid = 9200;
  thd_list_add(me);
  auto status = [&] { return row_of(106, 1, 9200); };
  EXPECT_EQ(status()[4], bin<int64_t>(0));
  TX_OK(begin_trans(true));
  void *big = mc_alloc(curr_mem(), 300000);
  auto r = status();
  ASSERT_EQ(r.size(), 14u);
  EXPECT_EQ(r[4], bin<int64_t>((int64_t)sto_thd(me)->curr_trans->tid));
  EXPECT_EQ(r[10], bin<int64_t>((int64_t)me->own_mem.held.load()));
  TX_OK(commit_trans());
  EXPECT_EQ(status()[4], bin<int64_t>(0));
  mc_free(curr_mem(), big);
  thd_list_del(me);
}

// A busy session whose worker starts, runs commands in and ends
// transactions while this thread lists it: what the listing reads of the
// session's transaction is published to it (the thread sanitizer checks
// the concurrent part), and an open command shows its transaction, counter
// and start.
TEST_F(ThdViewsTest, Sessions_TransactionOfARunningSessionWhileListed) {
  txn_test::TxEnv env;
  reg_sess_row_makers();
  PairSession ps;
  ps.logged_in();
  ps->state = DBC_BUSY;
  TransCtl *rec = ps->trans;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    StoThdScope w;
    thd_take_trans(w.get(), my_node_id);
    bind_trans(rec);
    for (int i = 0; i < 300; ++i) {
      begin_command(true);
      pub_store(rec->cmd_no, rec->cmd_no + 1);
      end_command();
      commit_trans();
    }
    bind_trans(sto_thd(w.get())->own_trans);
    thd_give_trans(w.get());
    done = true;
  });
  int lists = 0;
  while (!done || lists < 3) {
    session_row(ps);
    ++lists;
  }
  worker.join();

  Thd *me = env.thd();
  bind_trans(rec);
  sys_time = 2000100;
  TX_OK(begin_command(true));
  pub_store(rec->cmd_no, 4);
  auto r = session_row(ps);
  ASSERT_EQ(r.size(), 21u);
  EXPECT_EQ(r[12], bin<int64_t>((int64_t)rec->tid));
  EXPECT_EQ(r[13], bin<int32_t>(4));
  EXPECT_EQ(r[16], bin<int64_t>(2000100 * 1000000LL));
  EXPECT_EQ(r[17], bin<int64_t>(2000100 * 1000000LL));
  TX_OK(end_command());
  TX_OK(commit_trans());
  r = session_row(ps);
  EXPECT_EQ(r[12], "<null>");
  EXPECT_EQ(r[13], bin<int32_t>(0));
  EXPECT_EQ(r[17], "<null>");
  bind_trans(sto_thd(me)->own_trans);
  ps->state = DBC_IDLE;
}

}  // namespace
