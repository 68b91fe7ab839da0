// The service over made-up messages on one process: items and controls
// delivered as a modify-log node receives them, the written chains read
// back. Partition 0 is held as major, partition 1 as a mirror whose peer
// (node 9) never answers; the transactions' node (5) is not in the node
// table, so the answers go nowhere.
#include <map>
#include <thread>

#include "cluster/member/member.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/pipe/rpc_pipe.h"
#include "modi_env.h"
#include "runtime/lwt.h"
#include "runtime/thd_mgr.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/storage_env.h"
#include "tools/modi/modi_blob.h"
#include "tools/modi/modi_join.h"
#include "tools/modi/modi_msg.h"
#include "tools/modi/modi_srv.h"
#include "tools/modi/modi_start.h"

namespace {

constexpr uint16_t kSrvRoot = 5;
constexpr int32_t kSrvDb = 21;

void on_worker_blob(RpcPipe *p) {
  ensure_worker_sto();
  _modi_recv_blob(p);
}

class ModiSrvTest : public ModiDirTest {
 protected:
  static void SetUpTestSuite() {
    if (!g_mem->alloc) init_mem_mgr();
    // The storage fixture's one-time set-up re-initialises the transaction
    // pool: it must run before this suite's workers exist, not in a later
    // suite of this process while they take records from it.
    { StorageEnv once; }
    ensure_call_env();  // the message pools, and the pipe layer's tasks
    init_rpc_system(2047);
  }
  // The writer and message threads read the node table that later suites
  // of this process rebuild: they end with the suite.
  static void TearDownTestSuite() { stop_modi_service(); }
  void SetUp() override {
    ModiDirTest::SetUp();
    static bool started = false;
    if (!started) {
      started = true;
      init_modi_log_hash_tab(64);
      modi_prepare_parti(0, true, 0);
      modi_prepare_parti(1, false, 9);
      modi_set_held(0);
      modi_set_held(1);
      start_modi_service(2);
    }
  }

  static void item(uint64_t tid, uint8_t parti, int32_t value, int32_t sp = 0, int32_t cmd = 0) {
    MsgModiDat m = modi_msg_begin(0);
    msg_set<uint8_t>(m.first, 2, MSG_MODI_FIRST);
    msg_set<uint16_t>(m.first, 6, kSrvRoot);
    msg_set<uint8_t>(m.first, MDAT_KIND, 1);
    msg_set<uint8_t>(m.first, MDAT_PARTI, parti);
    msg_set<uint32_t>(m.first, MDAT_DB, (uint32_t)item_db);
    msg_set<uint64_t>(m.first, MDAT_TID, tid);
    msg_set<uint32_t>(m.first, MDAT_SP, (uint32_t)sp);
    msg_set<uint32_t>(m.first, MDAT_CMD, (uint32_t)cmd);
    msg_put_i4(m, value);
    modi_msg_finish(m);
    deliver_modi_msg(m.first);
  }
  static void ctl(int kind, uint64_t tid, int action, int64_t time, int32_t value = 0, uint8_t parti = 0) {
    MsgBuff *b = alloc_udp_lbuff(0);
    memset(b->msg(), 0, MCTL_LEN);
    msg_set<uint8_t>(b, 2, (uint8_t)kind);
    msg_set<uint16_t>(b, 6, kind == MSG_MODI_LAST ? 9 : kSrvRoot);
    msg_set<uint32_t>(b, 16, MCTL_LEN);
    msg_set<uint64_t>(b, MCTL_TID, tid);
    msg_set<int64_t>(b, MCTL_TIME, time);
    msg_set<uint8_t>(b, MCTL_ACTION, (uint8_t)action);
    msg_set<uint16_t>(b, MCTL_ROOT, kSrvRoot);
    if (kind == MSG_MODI_LAST)
      msg_set<uint8_t>(b, MCTL_PARTI, parti);
    else
      msg_set<int32_t>(b, MCTL_VALUE, value);
    deliver_modi_msg(b);
  }
  // The database of the items; a test that needs a chain of its own in
  // the current directory takes one the others leave alone.
  static inline int32_t item_db = kSrvDb;
  // (tid, value) of partition p's items, waiting for `n` of them.
  std::vector<std::pair<uint64_t, int32_t>> written(uint32_t p, size_t n) {
    std::vector<std::pair<uint64_t, int32_t>> out;
    for (int tries = 0; tries < 500 && out.size() < n; ++tries) {
      out.clear();
      flush_modi_msg_queue();
      ModiReader r(item_db, p, 0, 0);
      if (r.fd() >= 0) {
        while (ModiData *d = r.read_item(false)) {
          int32_t v;
          memcpy(&v, d->data(), 4);
          out.emplace_back((uint64_t)d->head.tid, v);
          mc_free(mc_owner(d), d);
        }
      }
      if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
  }
};

// Major: a commit writes in order; a rollback, a rollback to a savepoint
// and a statement undo drop what they name and keep the rest.
TEST_F(ModiSrvTest, MajorCommitAndUndo) {
  item(100, 0, 1);
  item(101, 0, 99);
  item(100, 0, 2, 1);     // savepoint level 1
  item(100, 0, 3, 1, 7);  // statement 7
  item(100, 0, 4, 2);
  ctl(MSG_MODI_FIRST + 1, 101, MODI_ROLLBACK, 0);
  ctl(MSG_MODI_FIRST + 1, 100, MODI_ROLLBACK_CMD, 0, 7);
  ctl(MSG_MODI_FIRST + 1, 100, MODI_ROLLBACK_TO, 0, 2);
  ctl(MSG_MODI_FIRST + 1, 100, MODI_COMMIT, 1234);
  auto w = written(0, 2);
  EXPECT_EQ(w, (std::vector<std::pair<uint64_t, int32_t>>{{100, 1}, {100, 2}}));
  EXPECT_EQ(modi_pending_count(), 0);
}

// Mirror: copy-commits of A then B, B's own commit first: B waits for A;
// A's commit writes A then B. A statement item lands in both partitions.
TEST_F(ModiSrvTest, MirrorKeepsTheMajorsOrder) {
  item(200, 1, 10);
  item(201, 1, 20);
  ctl(MSG_MODI_LAST, 200, MODI_COPY_COMMIT, 1000, 0, 1);
  ctl(MSG_MODI_LAST, 201, MODI_COPY_COMMIT, 1001, 0, 1);
  ctl(MSG_MODI_FIRST + 1, 201, MODI_COMMIT, 1002);
  flush_modi_msg_queue();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong write
  EXPECT_TRUE(written(1, 0).empty());
  ctl(MSG_MODI_FIRST + 1, 200, MODI_COMMIT, 1003);
  auto w = written(1, 2);
  EXPECT_EQ(w, (std::vector<std::pair<uint64_t, int32_t>>{{200, 10}, {201, 20}}));
}

// A copy-commit whose own commit never comes (its root lost it) holds the
// mirror's later commits back until one comes more than 600 s after it:
// that one writes the held copy first, then the rest in the major's order.
TEST_F(ModiSrvTest, MirrorWritesAHeldCopyAfter600Seconds) {
  item_db = 26;
  for (uint64_t tid = 210; tid < 214; ++tid) item(tid, 1, (int32_t)tid);
  const int64_t t0 = 5000000;
  ctl(MSG_MODI_LAST, 210, MODI_COPY_COMMIT, t0, 0, 1);
  ctl(MSG_MODI_LAST, 211, MODI_COPY_COMMIT, t0 + 1, 0, 1);
  ctl(MSG_MODI_FIRST + 1, 211, MODI_COMMIT, t0 + 2);
  ctl(MSG_MODI_LAST, 212, MODI_COPY_COMMIT, t0 + 3, 0, 1);
  ctl(MSG_MODI_FIRST + 1, 212, MODI_COMMIT, t0 + 599999999);  // 600 s less a microsecond
  flush_modi_msg_queue();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong write
  EXPECT_TRUE(written(1, 0).empty());
  ctl(MSG_MODI_LAST, 213, MODI_COPY_COMMIT, t0 + 4, 0, 1);
  ctl(MSG_MODI_FIRST + 1, 213, MODI_COMMIT, t0 + 600000000);
  auto w = written(1, 4);
  EXPECT_EQ(w, (std::vector<std::pair<uint64_t, int32_t>>{{210, 210}, {211, 211}, {212, 212}, {213, 213}}));
  EXPECT_EQ(modi_pending_count(), 0);
  item_db = kSrvDb;
}

}  // namespace

// The LOB pipe posted to this node: an inline value and one by pointer
// spanning several pieces land at once as items of partition 0 of their
// database, where the answered file number and offset say, byte for byte;
// a request for a partition this node does not keep is refused and
// leaves the chain as it was.
TEST_F(ModiSrvTest, LobPipeToThisNode) {
  CallThdScope thd;
  const ModiSrv saved[2] = {modi_srv_tab[0], modi_srv_tab[1]};
  const int32_t saved_num = modi_node_num;
  modi_srv_tab[0] = ModiSrv{(uint16_t)my_node_id, 1};
  modi_srv_tab[1] = ModiSrv{0, 0};
  modi_node_num = 1;
  set_rpc_code_fn(RPC_MODI_BLOB, on_worker_blob);
  constexpr int32_t kLobDb = 23, kLobObj = 0x3001;

  std::vector<uint8_t> small_rec(8 + 5);
  uint32_t k = BLOB_INLINE, n5 = 5;
  memcpy(small_rec.data(), &k, 3);
  memcpy(small_rec.data() + 4, &n5, 4);
  memcpy(small_rec.data() + 8, "hello", 5);
  std::vector<uint8_t> big((size_t)MODI_LOB_PIECE * 2 + 1234);
  for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i * 7 + i / 4096);
  std::vector<uint8_t> big_rec(16);
  k = BLOB_BY_PTR;
  uint32_t nb = (uint32_t)big.size();
  const uint8_t *bp = big.data();
  memcpy(big_rec.data(), &k, 3);
  memcpy(big_rec.data() + 4, &nb, 4);
  memcpy(big_rec.data() + 8, &bp, sizeof bp);

  Lob_Info_Tag a{}, b{};
  modi_send_blob(0, MODI_INSERT, kLobDb, kLobObj, &a, small_rec.data());
  modi_send_blob(0, MODI_INSERT, kLobDb, kLobObj, &b, big_rec.data());
  EXPECT_EQ(a.major_len, 5u);
  EXPECT_EQ(b.major_len, nb);
  EXPECT_EQ(a.mirror_len + b.mirror_len, 0u) << "no mirror: one modify-log node";
  EXPECT_EQ(a.major_offset, 0);
  EXPECT_EQ(b.major_offset, MODI_HEAD_SIZE + 5);
  EXPECT_EQ(a.major_file_no, b.major_file_no);

  ModiReader r(kLobDb, 0, a.major_file_no, 0);
  ASSERT_GE(r.fd(), 0);
  std::vector<uint8_t> got(nb);
  r.read_lob(got.data(), b.major_file_no, b.major_offset + MODI_HEAD_SIZE, (int32_t)nb);
  EXPECT_TRUE(got == big);
  ModiData *d = r.read_item(false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->head.kind, MODI_INSERT);
  EXPECT_EQ(d->head.db, kLobDb);
  EXPECT_EQ(d->head.obj, kLobObj);
  EXPECT_EQ(d->head.src, (uint16_t)my_node_id);
  EXPECT_EQ(d->head.tid, thd.get()->sto->curr_trans ? thd.get()->sto->curr_trans->tid : 0u);
  EXPECT_EQ(std::string((const char *)d->data(), 5), "hello");
  mc_free(mc_owner(d), d);

  // Partition 2 is not kept here: the pipe fails, no byte is written.
  Lob_Info_Tag c{};
  modi_send_blob(2, MODI_INSERT, kLobDb, kLobObj, &c, small_rec.data());
  EXPECT_EQ(c.major_offset, 0);
  EXPECT_EQ(c.major_file_no, 0);
  ModiReader r2(kLobDb, 2, 0, 0);
  EXPECT_LT(r2.fd(), 0) << "no chain made for a partition not kept";

  set_rpc_code_fn(RPC_MODI_BLOB, nullptr);
  modi_srv_tab[0] = saved[0];
  modi_srv_tab[1] = saved[1];
  modi_node_num = saved_num;
}

// This node stands for both sides of a join. The length question (rfc
// 149) answers a file's size and 0 for a missing one. The alignment pipe
// (62) carries partition 0's pending items, savepoint and statement
// included, flips the is-major flags the joiner holds, and answers each
// chain of the list at its new file number; the items it carried,
// registered again here, are the same items twice.
TEST_F(ModiSrvTest, AlignmentPipesToThisNode) {
  CallThdScope thd;
  const ModiSrv saved[2] = {modi_srv_tab[0], modi_srv_tab[1]};
  const int32_t saved_num = modi_node_num;
  modi_srv_tab[0] = ModiSrv{(uint16_t)my_node_id, 1};
  modi_srv_tab[1] = ModiSrv{0, 0};
  modi_node_num = 1;
  modi_reg_receivers();
  item_db = 24;  // the earlier tests' chains write in their own directories
  const int32_t saved_pause = modi_align_pause_ms;
  modi_align_pause_ms = 1;
  auto on_worker_align = [](RpcPipe *p) {
    ensure_worker_sto();
    _rpc_align_mlog_parti(p);
  };
  set_rpc_code_fn(RPC_MODI_ALIGN, on_worker_align);

  // A chain of partition 0 with one written item.
  item(300, 0, 5);
  ctl(MSG_MODI_FIRST + 1, 300, MODI_COMMIT, 10);
  ASSERT_EQ(written(0, 1).size(), 1u);
  ModiFileInfo last = get_log_last_finfo(item_db, 0);
  ASSERT_GE(last.file_no, 0);
  EXPECT_EQ(rfc_check_modi_log_file((uint16_t)my_node_id, item_db, 0, last.file_no, 0), last.len);
  EXPECT_EQ(rfc_check_modi_log_file((uint16_t)my_node_id, item_db, 0, last.file_no + 7, 0), 0);
  EXPECT_EQ(CALL_ERR(rfc_check_modi_log_file((uint16_t)my_node_id, item_db, 300, 0, 0)).second, 570);

  // Pending: two items of one transaction, the second under savepoint 1
  // and statement 4.
  item(301, 0, 11);
  item(301, 0, 12, 1, 4);
  flush_modi_msg_queue();
  RpcPipe *p = rpc_begin((uint16_t)my_node_id, RPC_MODI_ALIGN);
  rpc_send_val<int32_t>(p, 0);
  rpc_send_val<uint8_t>(p, 1);  // the joiner holds partition 0 as major
  rpc_flush(p);
  recv_hash_modis(p, 0);
  const uint32_t n = rpc_read_val<uint32_t>(p);
  std::vector<std::pair<int32_t, int32_t>> chains;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t db = rpc_read_val<int32_t>(p);
    chains.emplace_back(db, rpc_read_val<int32_t>(p));
  }
  rpc_stop(p);
  EXPECT_FALSE(modi_parti_is_major(0)) << "the peer's copy becomes the mirror";
  bool found = false;
  for (auto [db, fno] : chains)
    if (db == item_db) {
      found = true;
      EXPECT_EQ(fno, last.file_no + 1);
      EXPECT_EQ(get_log_last_finfo(item_db, 0).file_no, fno);
    }
  EXPECT_TRUE(found);

  // Both copies of the entry are mirror ones now: the statement undo drops
  // the second item of each, and only the major's copy-commit writes.
  ctl(MSG_MODI_FIRST + 1, 301, MODI_ROLLBACK_CMD, 0, 4);
  ctl(MSG_MODI_FIRST + 1, 301, MODI_COMMIT, 20);
  flush_modi_msg_queue();
  EXPECT_EQ(modi_pending_count(), 1);
  ctl(MSG_MODI_LAST, 301, MODI_COPY_COMMIT, 19, 0, 0);
  auto w = written(0, 3);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1], (std::pair<uint64_t, int32_t>{301, 11}));
  EXPECT_EQ(w[2], (std::pair<uint64_t, int32_t>{301, 11}));
  EXPECT_EQ(modi_pending_count(), 0);

  modi_prepare_parti(0, true, 0);
  set_rpc_code_fn(RPC_MODI_ALIGN, nullptr);
  set_rpc_code_fn(RPC_MODI_BLOB, nullptr);
  set_rfc_fn(RFC_CHECK_MODI_LOG_FILE, nullptr);
  modi_align_pause_ms = saved_pause;
  modi_srv_tab[0] = saved[0];
  modi_srv_tab[1] = saved[1];
  modi_node_num = saved_num;
  item_db = kSrvDb;
}

// A stream whose size cannot hold the image, or whose header disagrees
// with it, is refused before anything is registered.
TEST_F(ModiSrvTest, AlignmentStreamChecked) {
  CallThdScope thd;
  static int32_t bad_kind;
  auto bad_stream = [](RpcPipe *p) {
    ensure_worker_sto();
    (void)rpc_read_val<int32_t>(p);
    if (bad_kind == 0) {
      rpc_send_val<uint32_t>(p, 40);
    } else {
      std::vector<uint8_t> img(84 + 4);
      ModiHead h{};
      h.data_len = 9;  // the size says 4
      memcpy(img.data() + 24, &h, sizeof h);
      rpc_send_val<uint32_t>(p, (uint32_t)img.size());
      rpc_send(p, img.data(), (int)img.size());
    }
    rpc_flush(p);
  };
  constexpr int kCode = 63;
  set_rpc_code_fn(kCode, bad_stream);
  for (int kind : {0, 1}) {
    bad_kind = kind;
    const int before = modi_pending_count();
    RpcPipe *p = rpc_begin((uint16_t)my_node_id, kCode);
    rpc_send_val<int32_t>(p, 0);
    rpc_flush(p);
    EXPECT_EQ(CALL_ERR(recv_hash_modis(p, 0)).second, 570) << kind;
    rpc_abort(p);
    EXPECT_EQ(modi_pending_count(), before);
  }
  set_rpc_code_fn(kCode, nullptr);
}

// At a start of the whole cluster each copy opens a chain at the number
// its catalog row holds (one row for both copies) and switches it to a new
// file. A copy that opens after the other switched must still read the
// number the other read, or it starts a file further: the switch records
// nothing until the recording step, which then never lowers a number a
// piece cut raised.
TEST_F(ModiSrvTest, ClusterStartSwitchRecordedOnlyAfterward) {
  static std::map<std::pair<int32_t, uint32_t>, int32_t> row;
  const std::pair<int32_t, uint32_t> key{25, 0};
  row.clear();
  row[key] = 2;
  auto *const saved = modi_record_max_fn;
  modi_record_max_fn = [](int32_t db, uint32_t parti, int32_t fno) { row[{db, parti}] = fno; };
  ModiLog *a = new ModiLog(25, 0, row[key]);
  modi_add_chain(0, a, false);

  modi_inc_segment(false);
  EXPECT_EQ(a->file_no(), 3);
  EXPECT_EQ(row[key], 2) << "the peer opening now would read the switched number";
  modi_record_segments();
  EXPECT_EQ(row[key], 3);

  // A switch outside a cluster start records at once.
  int32_t db, fno;
  a->end_segment(&db, &fno);
  EXPECT_EQ(fno, 4);
  EXPECT_EQ(row[key], 4);
  modi_record_max_fn = saved;
}
