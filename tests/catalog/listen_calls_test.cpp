// The listener registry's remote calls on a made-up three-node cluster:
// registration and removal by calls 19 and 20 name the calling node,
// call 124 lists a key's listeners without the caller; the table copy over
// a local pipe carries every entry, keeps the server's table unchanged
// until the copier acknowledges with 99, and skips duplicates; a DDL
// notice from this node, sent as the acting master or through call 21,
// reaches the other listener (node 2) by call 33 and never comes back to
// the sender; a received notice is applied by the handler, 245 without
// one; the batched calls go to live listeners of the key only; the
// global-store notices and views.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "catalog/core/cata_hash.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/listen/listen_calls.h"
#include "catalog/listen/listener.h"
#include "catalog/listen/rnt_notice.h"
#include "cluster/gstore/gstore.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/systab/vt_makers.h"
#include "catalog/systab/vt_storage.h"
#include "storage/file/space_tab.h"
#include "storage/heap/row_image.h"
#include "tests/cluster/gstore_env.h"
#include "types/ttype.h"
#include "cluster/pipe/rpc_pipe.h"
#include "tests/cluster/call_env.h"

namespace {

struct ListenCallsEnv {
  ListenCallsEnv() {
    ensure_call_env();
    static bool once = [] {
      init_rpc_system(2047);
      return true;
    }();
    (void)once;
    init_listener_mgr(1024);
  }
  ~ListenCallsEnv() {
    set_ddl_notice_handler(nullptr);
    g_notice_retry_ms = 100;
  }
  CallThdScope thd;
  ThreeNodes net;
};

std::vector<uint16_t> listeners(int db, int obj) {
  std::vector<uint16_t> v;
  get_listen_tab(0, db, obj, v);
  std::sort(v.begin(), v.end());
  return v;
}

std::atomic<int> copy_ack{0};

// A master's side of the copy that streams two rows and one this node
// already holds.
void made_up_master(RpcPipe *p) {
  struct Row {
    uint16_t node;
    int32_t db, obj;
  } rows[] = {{2, 9, 90}, {3, 9, 91}, {2, 9, 90}};
  for (const Row &r : rows) {
    rpc_send_val<uint16_t>(p, r.node);
    rpc_send_val<int32_t>(p, r.db);
    rpc_send_val<int32_t>(p, r.obj);
  }
  rpc_send_val<uint16_t>(p, 0);
  rpc_flush(p);
  copy_ack = rpc_read_val<uint16_t>(p);
}

std::atomic<int> applied{0};
std::string applied_what;

}  // namespace

TEST(ListenCallsTest, RegistrationAndListsByCall) {
  ListenCallsEnv env;
  rfc_reg_listener(my_node_id, 5, 77);
  rfc_reg_listener(my_node_id, 5, 77);
  EXPECT_EQ(listeners(5, 77), std::vector<uint16_t>{(uint16_t)my_node_id}) << "the caller, once";
  sys_reg_listener(2, 5, 77);
  sys_reg_listener(3, 5, 77);
  std::vector<uint16_t> got;
  rfc_get_listen_tab(my_node_id, 5, 77, got);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint16_t>{2, 3})) << "the calling node is left out";
  rfc_unreg_listener(my_node_id, 5, 77);
  EXPECT_EQ(listeners(5, 77), (std::vector<uint16_t>{2, 3}));

  // Batched calls: live listeners other than this node.
  sys_reg_listener((uint16_t)my_node_id, 5, 77);
  env.net.set_state(3, 0);
  static std::vector<std::tuple<int, int, int>> added;
  added.clear();
  uint8_t arg[104] = {7};
  rbc_call_listens(nullptr, listen_key(5, 77), 6, arg, sizeof arg, [](void *, int node, int id, const uint8_t *a, int len) {
    added.emplace_back(node, id, a[0] + len);
  });
  EXPECT_EQ(added, (std::vector<std::tuple<int, int, int>>{{2, 6, 111}}));
}

TEST(ListenCallsTest, TableCopyOverALocalPipe) {
  ListenCallsEnv env;
  sys_reg_listener(2, 8, 1);
  sys_reg_listener(3, 8, 1);
  sys_reg_listener(2, 9, 0);
  // The serving side streams every entry and holds the table until the
  // acknowledgement.
  RpcPipe *p = rpc_begin((uint16_t)my_node_id, RPC_LOAD_LISTENERS);
  rpc_flush(p);
  std::set<std::tuple<int, int, int>> rows;
  for (int i = 0; i < 10; ++i) {
    uint16_t node = rpc_read_val<uint16_t>(p);
    if (node == 0) break;
    int32_t db = rpc_read_val<int32_t>(p);
    rows.emplace(node, db, rpc_read_val<int32_t>(p));
  }
  EXPECT_EQ(rows, (std::set<std::tuple<int, int, int>>{{2, 8, 1}, {3, 8, 1}, {2, 9, 0}}));
  std::atomic<bool> registered{false};
  std::thread other([&] {
    StoThdScope s;
    sys_reg_listener(3, 9, 0);
    registered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(registered.load()) << "the table changed before the copier acknowledged";
  rpc_send_val<uint16_t>(p, LISTEN_COPY_ACK);
  rpc_flush(p);
  rpc_stop(p);
  other.join();
  EXPECT_EQ(listeners(9, 0), (std::vector<uint16_t>{2, 3}));

  // The copying side, against a made-up master.
  set_rpc_code_fn(RPC_LOAD_LISTENERS, made_up_master);
  copy_ack = 0;
  sync_all_listener((uint16_t)my_node_id);
  set_rpc_code_fn(RPC_LOAD_LISTENERS, _rpc_load_listeners);
  EXPECT_EQ(copy_ack.load(), 99);
  EXPECT_EQ(listeners(9, 90), std::vector<uint16_t>{2}) << "duplicates skipped";
  EXPECT_EQ(listeners(9, 91), std::vector<uint16_t>{3});
}

TEST(ListenCallsTest, NoticesReachOtherListenersOnly) {
  ListenCallsEnv env;
  set_ddl_notice_handler([](int db, int obj, int action, int arg, const ZMVar *v) {
    ++applied;
    applied_what = std::to_string(db) + "," + std::to_string(obj) + "," + std::to_string(action) + "," +
                   std::to_string(arg) + (v ? "," + std::string(var_ptr(v), var_len(v)) : "");
  });
  sys_reg_listener((uint16_t)my_node_id, 5, 80);
  sys_reg_listener(2, 5, 80);
  for (bool master : {true, false}) {
    uint32_t saved = clu_nodes[0].flags.load();
    clu_nodes[0].flags = master ? (saved | NODE_MASTER) : (saved & ~NODE_MASTER);
    applied = 0;
    std::thread sender([] {
      CallThdScope s;
      ZMVar v{};
      SetData(&v, "NEW_NAME_OF_THE_TABLE", 21);
      ddl_notify(5, 80, 28, 0, &v);
      var_release(&v);
    });
    MsgBuff *req = nullptr;
    for (int i = 0; i < 500 && !(req = env.net.sent_to(2)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(req, nullptr) << master;
    EXPECT_EQ(call_code(req), RMC_DDL_NOTIFY);
    EXPECT_EQ(env.net.sent_to(3), nullptr);
    answer_as(2, req, MSG_RMC_RES);
    sender.join();
    EXPECT_EQ(applied.load(), 0) << "the sender never gets its own notice";
    {
      std::lock_guard<std::mutex> g(env.net.mu);
      for (MsgBuff *b : env.net.sent) free_udp_buff(b);
      env.net.sent.clear();
    }
    clu_nodes[0].flags = saved;
  }

  // A notice that arrives here is applied; without a handler it is 245.
  uint16_t self = (uint16_t)my_node_id;
  std::vector<uint8_t> msg = pack_ddl_notice(5, 80, 28, 3, nullptr);
  auto send_here = [&] {
    RmcCtl *ctl;
    MsgBuff *r = rmc_new_req(&self, 1, &ctl);
    MsgHold hold(r);
    MsgBuff *w = r;
    msg_put_data(&w, msg.data(), (uint32_t)msg.size());
    rmc_call(ctl, RMC_DDL_NOTIFY, hold.release(), nullptr, 0, 0);
  };
  send_here();
  EXPECT_EQ(applied.load(), 1);
  EXPECT_EQ(applied_what, "5,80,28,3");
  set_ddl_notice_handler(nullptr);
  EXPECT_EQ(CALL_ERR(send_here()), CallErr(3, 245));
  sys_unreg_listener(2, 5, 80);
}

// Global-store notices go to the live listeners of the owner key alone,
// nothing without one; the copy-invalid notice is posted to the acting
// master of the store's group as 44 bytes.
TEST(ListenCallsTest, GlobalStoreNotices) {
  ListenCallsEnv env;
  GStore e{};
  e.gsto_no = 4242;
  e.obj_id = listen_key(5, 70);
  e.lsn = 9;
  EXPECT_EQ(rnt_alter_gstore(e), 0);
  EXPECT_EQ(env.net.sent_count(), 0u) << "nobody listens";
  sys_reg_listener(2, 5, 70);
  sys_reg_listener(3, 5, 71);  // another key
  std::thread sender([&] {
    CallThdScope s;
    rnt_alter_gstore(e);
  });
  MsgBuff *req = nullptr;
  for (int i = 0; i < 500 && !(req = env.net.sent_to(2)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(call_code(req), RMC_ALTER_GSTORE);
  ASSERT_EQ(req->head.len, (uint32_t)MSG_CALL_HEAD_SIZE + sizeof(GStore));
  GStore got;
  memcpy(&got, req->msg() + MSG_CALL_HEAD_SIZE, sizeof got);
  EXPECT_EQ(got.gsto_no, 4242u);
  EXPECT_EQ(env.net.sent_to(3), nullptr);
  answer_as(2, req, MSG_RMC_RES);
  sender.join();
  {
    std::lock_guard<std::mutex> g(env.net.mu);
    for (MsgBuff *b : env.net.sent) free_udp_buff(b);
    env.net.sent.clear();
  }

  MasterGrp grp{2, 0};
  MasterGrp *saved = masters;
  int32_t saved_num = master_grp_num;
  masters = &grp;
  master_grp_num = 1;
  rnt_invalid_copy(4242, 1, 77);
  masters = saved;
  master_grp_num = saved_num;
  MsgBuff *m = env.net.sent_to(2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->head.kind, MSG_GSTO_NOT);
  EXPECT_EQ(m->head.len, 44u);
  EXPECT_EQ(msg_get<int32_t>(m, 24), 4);
  EXPECT_EQ(msg_get<uint32_t>(m, 32), 4242u);
  EXPECT_EQ(msg_get<uint32_t>(m, 36), 1u);
  EXPECT_EQ(msg_get<uint32_t>(m, 40), 77u);
  sys_unreg_listener(2, 5, 70);
  sys_unreg_listener(3, 5, 71);
}

// SYS_GSTORES asks the acting master over pipe code 6 and shows every
// entry in use of the groups whose master space that node holds (none
// while it holds none); SYS_FREE_GSTORES follows the group's free list
// from position 0 and leaves the owner, encryptor, zone and repair
// columns empty.
TEST(VtGstoreTest, GlobalStoreViews) {
  ensure_call_env();
  static bool once = [] {
    init_rpc_system(2047);
    init_dtype_tab();
    return true;
  }();
  (void)once;
  CallThdScope thd;
  GsCluster cl(1, 1, {1});
  install_vt_storage_makers();
  int gpos = sys_tab_pos("SYS_GSTORES"), fpos = sys_tab_pos("SYS_FREE_GSTORES");
  sys_tables[gpos] = build_sys_table(sys_tab_def(gpos));
  sys_tables[fpos] = build_sys_table(sys_tab_def(fpos));
  GStore used = gs_entry(300, 4, {{1, GSTO_MAJOR}});
  used.set_head(true);
  used.obj_id = (uint64_t)7 << 32 | 9;
  used.encry_id = 3;
  used.zone_id = 0x85;
  used.rep_clock = 11;
  cache_set_gstore(used);
  GStore control{};
  control.gsto_no = 1;
  control.next_no = 250;
  cache_set_gstore(control);
  for (uint32_t n : {250u, 260u}) {
    GStore f{};
    f.gsto_no = n;
    f.next_no = n == 250 ? 260 : 0;
    cache_set_gstore(f);
  }
  struct Rows {
    std::vector<std::vector<std::pair<std::string, int64_t>>> rows;
    const SysTabDef *def;
    static void add(void *arg, const void *srow, int) {
      auto *r = (Rows *)arg;
      std::vector<std::pair<std::string, int64_t>> row;
      for (int i = 0; i < r->def->col_num; ++i) {
        const uint8_t *d = nullptr;
        int len = 0;
        int64_t v = 0;
        if (!srow_field((const uint8_t *)srow, i, &d, &len)) continue;
        memcpy(&v, d, (size_t)len < sizeof v ? (size_t)len : sizeof v);
        row.emplace_back(r->def->cols[i].name, v);
      }
      r->rows.push_back(row);
    }
  };
  auto run = [](int64_t (*maker)(MemCtx *, const SysRowSink &), int pos) {
    Rows r{{}, sys_tab_def(pos)};
    SysRowSink out{Rows::add, &r};
    maker(curr_mem(), out);
    return r.rows;
  };
  EXPECT_TRUE(run(sys_gstores_rows_maker, gpos).empty()) << "no master space here";
  EXPECT_TRUE(run(sys_free_gstores_rows_maker, fpos).empty());

  Tablespace master{};
  Tablespace *saved = all_spaces[1].load();
  all_spaces[1] = &master;
  auto g = run(sys_gstores_rows_maker, gpos);
  ASSERT_EQ(g.size(), 1u) << "only entries with a copy";
  std::map<std::string, int64_t> m(g[0].begin(), g[0].end());
  EXPECT_EQ(m["GSTO_NO"], 300);
  EXPECT_EQ(m["HEAD_NO"], 300);
  EXPECT_EQ(m["DB_ID"], 7);
  EXPECT_EQ(m["OBJ_ID"], 9);
  EXPECT_EQ(m["ENCRY_ID"], 3);
  EXPECT_EQ(m["ZONE_ID"], 5);
  EXPECT_EQ(m["REP_CLOCK"], 11);
  EXPECT_EQ(m["NODEID"], 1);
  std::vector<int64_t> free_nos;
  for (auto &row : run(sys_free_gstores_rows_maker, fpos)) {
    std::map<std::string, int64_t> f(row.begin(), row.end());
    free_nos.push_back(f["GSTO_NO"]);
    EXPECT_EQ(f.count("DB_ID") + f.count("ENCRY_ID") + f.count("ZONE_ID") + f.count("REP_FLAG"), 0u);
  }
  EXPECT_EQ(free_nos, (std::vector<int64_t>{250, 260}));
  all_spaces[1] = saved;
  sys_tables[gpos] = sys_tables[fpos] = nullptr;
}
