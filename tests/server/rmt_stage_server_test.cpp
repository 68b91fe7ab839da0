// The remote-table stage against a second, real server: the stage runs in
// this process (made as its creation call makes it, streaming into a
// result sink here), logs in to the server over the database-link client
// and streams that server's rows.
#include <gtest/gtest.h>

#include <string>

#include "cluster/msg/msg_dispatch.h"
#include "cluster/setup/clu_setup.h"
#include "common/wait_for.h"
#include "exec/stages/ej_registry.h"
#include "exec/scan/link_session.h"
#include "exec/stages/src_scan_ej.h"
#include "net/link/link_install.h"
#include "runtime/task_pool.h"
// The unit tests' thread helpers and the server harness each have a
// wait_until of their own.
#define wait_until unit_wait_until
#include "tests/cluster/call_env.h"
#include "tests/exec/exec_env.h"
#undef wait_until
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace rmt_stage_server_test {

constexpr const char *kSecret = "Rm7_stagePw_3";

int loop_post(uint16_t, MsgBuff *b) {
  b->head.seq = 0;
  msg_number_frags(b);
  return msg_handler1(b);
}

struct RmtStageServer : ExecTest {
  TempDir home{false};
  SqlServer b{home.path()};
  CluNode node{};
  CluNode *saved_nodes = nullptr;
  int32_t saved_max = 0;

  void SetUp() override {
    ExecTest::SetUp();
    ASSERT_TRUE(b.open());
    b.ok("CREATE TABLE RT (ID INTEGER, NAME VARCHAR(20))");
    b.ok("INSERT INTO RT VALUES (1, 'one'), (2, NULL), (3, 'three')");
    b.ok(std::string("ALTER USER SYSDBA IDENTIFIED BY '") + kSecret + "'");
    ensure_call_env();
    init_eject_system();
    install_link_client();
    saved_nodes = clu_nodes;
    saved_max = max_node_num;
    node.id = (uint16_t)my_node_id;
    node.state = NODE_ALIVE;
    node.flags = NODE_WORKER;
    clu_nodes = &node;
    max_node_num = 1;
    set_udp_net_if({nullptr, &loop_post, nullptr});
    thd_->curr_mem = plan_;
  }
  void TearDown() override {
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    clu_nodes = saved_nodes;
    max_node_num = saved_max;
    thd_->curr_mem = &thd_->own_mem;
    EXPECT_TRUE(b.stop());
    ExecTest::TearDown();
  }

  // The rows the stage streams for (table, sql), as "id name;".
  std::string stage_rows(uint64_t tid, const char *table, const char *sql, const char *pw) {
    EjeList list;
    auto *s = new EjResult(tid, 2, 0, 1, &list, 0, nullptr);
    reg_ejector(s);
    auto **outs = (Eval **)mc_alloc0(plan_, sizeof(Eval *) * 2);
    static EvColDesc cols[2] = {{TID_I4, 0, nullptr}, {TID_CHAR, 0, nullptr}};
    outs[0] = make_field_val(plan_, cols, 0, 0, 0);
    outs[1] = make_field_val(plan_, cols, 1, 0, 0);
    LinkMem *m = create_link_mem(task_mem, false);
    curr_thd->curr_mem = m;
    auto *st = new RmtScanEj(tid, 1, 2, 0, 1, 6, 0, 0, nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, nullptr, 2, outs,
                             nullptr, "127.0.0.1", listen_port_of(home.path()), "SYSTEM", table, "SYSDBA", pw, sql,
                             nullptr, LINK_KIND_ZAMO);
    curr_thd->curr_mem = plan_;
    st->owner = m;
    reg_ejector(st);
    EjeList start;
    start.add(EjeNode{(uint16_t)my_node_id, 1, 0});
    fire_ejectors(start, tid);
    std::string out;
    int err = raised([&] {
      while (const uint8_t *r = s->get_srow(1)) {
        ZMVar v{};
        load_nth_field(r, 0, &v);
        int32_t id = 0;
        memcpy(&id, var_ptr(&v), 4);
        var_release(&v);
        out += std::to_string(id) + " ";
        if (srow_is_null(r, 1)) {
          out += "NULL;";
          continue;
        }
        load_nth_field(r, 1, &v);
        out += std::string(var_ptr(&v), v.len & VAR_LEN_MASK) + ";";
        var_release(&v);
      }
    });
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == 1; }));
    unreg_ejector(s);
    s->clear(nullptr);
    delete s;
    if (err) out += "error " + std::to_string(err);
    return out;
  }
};

TEST_F(RmtStageServer, StreamsTheOtherServersRows) {
  uint64_t tid = (uint64_t)my_node_id << 24 | 0x900001;
  std::string want = b.rows("SELECT ID, NAME FROM RT ORDER BY ID");
  EXPECT_EQ(want, "1 one;2 NULL;3 three;");
  EXPECT_EQ(stage_rows(tid, "RT", nullptr, kSecret), want);
  EXPECT_EQ(stage_rows(tid + 1, "IGNORED", "SELECT ID, NAME FROM RT WHERE ID > 1", kSecret), "2 NULL;3 three;");
  // A refused login fails the stream with the link's error.
  EXPECT_EQ(stage_rows(tid + 2, "RT", nullptr, "wrong_pw"), "error 1167");
}

}  // namespace rmt_stage_server_test
