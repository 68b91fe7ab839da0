// ALTER CLUSTER's settings reader and change messages: get_setup on the
// item forms, the message bytes, and changes applied to a node table
// loaded from a setup file (the node's fields, the storage-server list,
// the rewritten file read back), with every refusal of the settings.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "cluster/setup/clu_alter.h"
#include "cluster/setup/clu_setup.h"
#include "common/test_dir.h"
#include "runtime/sys_state.h"

namespace {

// A setup with one or two nodes out of four possible, where this node is 1. Numbers 3 and 4 stay
// free for ADD, and the one-node form serves the mirror rule.
std::string setup_text(int nodes) {
  std::string t =
      "MAX_NODES=4 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\r\n MSG_HAVE_CRC=0 "
      "MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8\r\n EJE_WINDOW=8 MAX_SHAKE_TIME=30 MY_NID=1 "
      "CHECK_RACK=0\r\n NID=1 RACK=1 PORTS='127.0.0.1:5100' ROLE='MSQ' LPU=4 STORE_WEIGHT=5 STATE=DETECT;\r\n";
  if (nodes == 2) t += " NID=2 RACK=2 PORTS='127.0.0.2:5200' ROLE='MSW' LPU=4 STORE_WEIGHT=5 STATE=DETECT;\r\n";
  return t;
}

// Written by the hooks, which are plain function pointers and cannot capture the fixture. The
// starting values 0 and -1 mean that no death or exit was reported.
int g_dead = 0, g_exit = -1;

class CluAlterTest : public testing::Test {
 protected:
  // An ASSERT leaves just this function when it fails, so the tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void load(int nodes) {
    write_file(dir_ / "cluster.ini", setup_text(nodes));
    std::string err;
    bool missing = false;
    ASSERT_TRUE(clu_setup_load((dir_ / "cluster.ini").c_str(), &err, &missing)) << err;
    // Changes are saved to a second file, which keeps the loaded one intact and lets a test read
    // exactly what was rewritten.
    cfg_path = dir_ / "saved.ini";
    g_dead = 0;
    g_exit = -1;
    // The hooks record the dead node or the exit status, so taking this node offline does not end
    // the test process.
    set_clu_alter_hooks({[](int32_t n) { g_dead = n; }, [](int s) { g_exit = s; }});
  }
  // The error number an apply raised, 0 when none.
  static int apply(int kind, int node, const char *text) {
    // Packs the change and hands it straight to the receiving side. The checks that alter_cluster
    // makes before posting are bypassed, and are tested separately.
    std::vector<uint8_t> m = pack_alter_system(kind, node, text);
    try {
      on_msg_alter_system(m.data(), (int)m.size());
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }
  TempDir dir_{false};
};

// The items stand in the order the reader demands; the refusals below include the same items with
// PORTS first.
constexpr const char *kAdd3 = "RACK=1 PORTS='127.0.0.3:5300' ROLE=S LPU=4 STORE_WEIGHT=5 STATE=DETECT";

}  // namespace

TEST(CluAlterSetup, GetSetup_ItemForms) {
  struct Case {
    const char *id, *text;
    bool ok;
    const char *name, *value;
    // An unquoted value takes its one separator with it: "RACK=1 " ends at 7. A quoted one stops
    // right after the closing quote: 7 characters up to the opening quote, 19 of value and the
    // quote itself give 27, with the blank left for the next call.
    int pos;  // where the next item starts
  } cases[] = {
      {"plain", "RACK=1 PORTS=2", true, "RACK", "1", 7},
      {"blanks before the value", "LPU =   4,", true, "LPU", "4", 10},
      {"comma ends", "A=1,B=2", true, "A", "1", 4},
      {"second = ends", "A=1=2", true, "A", "1", 4},
      {"quoted keeps separators", "PORTS='1.2.3.4:5,6.7.8.9:5' X=1", true, "PORTS", "1.2.3.4:5,6.7.8.9:5", 27},
      {"double quotes", "R=\"M S\"", true, "R", "M S", 7},
      {"comment to the line end", "A=1;B=2\nC=3", true, "A", "1", 8},
      {"comment between name and value", "A=;x\n5", true, "A", "5", 6},
      {"other bytes skipped in the name", "#A-B=7", true, "AB", "7", 6},
      {"end of text ends", "STATE=DETECT", true, "STATE", "DETECT", 12},
      {"unterminated quote", "A='xy", true, "A", "xy", 5},
      {"quote in the name", "'A'=1", false, "A", "1", 5},
      {"no value", "A=", false, "A", "", 2},
      {"no name", "=5", false, "", "5", 2},
      {"empty", "", false, "", "", 0},
  };
  for (const Case &c : cases) {
    char name[SETUP_NAME_MAX + 1], value[SETUP_VALUE_MAX + 1];
    int pos = 0;
    // The name and value are compared on failure too: what was read before the fault remains in
    // the buffers, as "A" does for "A=".
    EXPECT_EQ(get_setup(c.text, &pos, name, value), c.ok) << c.id;
    EXPECT_STREQ(name, c.name) << c.id;
    EXPECT_STREQ(value, c.value) << c.id;
    EXPECT_EQ(pos, c.pos) << c.id;
  }
  // Names of 139 and values of 511 characters fit; one more does not.
  std::string n139(139, 'N'), v511(511, 'v');
  char name[SETUP_NAME_MAX + 1], value[SETUP_VALUE_MAX + 1];
  int pos = 0;
  EXPECT_TRUE(get_setup((n139 + "=" + v511).c_str(), &pos, name, value));
  pos = 0;
  EXPECT_FALSE(get_setup((n139 + "N=1").c_str(), &pos, name, value));
  pos = 0;
  EXPECT_FALSE(get_setup(("A=" + v511 + "v").c_str(), &pos, name, value));
}

TEST(CluAlterSetup, Message_Bytes) {
  // Kind and node take 4 bytes each, the text length 2 and the text 6, which makes 16. No
  // terminator is sent.
  std::vector<uint8_t> m = pack_alter_system(CLU_ALTER_ADD, 3, "RACK=1");
  int32_t kind, node;
  uint16_t len;
  ASSERT_EQ(m.size(), 16u);
  memcpy(&kind, m.data(), 4);
  memcpy(&node, m.data() + 4, 4);
  memcpy(&len, m.data() + 8, 2);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(node, 3);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(std::string((const char *)m.data() + 10, 6), "RACK=1");
  // A DROP carries kind and node alone, so the text is left out, and with it the length field: 8
  // bytes.
  EXPECT_EQ(pack_alter_system(CLU_ALTER_DROP, 2, "ignored").size(), 8u);
}

TEST_F(CluAlterTest, AddNode_RecordedAndSaved) {
  ASSERT_NO_FATAL_FAILURE(load(2));
  // The count before the change, to show that ROLE=S adds exactly one storage server, placed at
  // the end of the list.
  int stos = stosrv_num;
  ASSERT_EQ(apply(CLU_ALTER_ADD, 3, kAdd3), 0);
  const CluNode *n = clu_node(3);
  EXPECT_EQ(n->id, 3);
  EXPECT_EQ(n->flags.load(), NODE_STORE);
  EXPECT_EQ(n->weight, 5);
  EXPECT_EQ(n->lpu, 4);
  EXPECT_EQ(n->rack, 1);
  EXPECT_EQ(n->state.load(), NODE_INVALID) << "absent until it joins";
  EXPECT_EQ(clu_node_num, 3);
  ASSERT_EQ(stosrv_num, stos + 1);
  EXPECT_EQ(stosrvs[stosrv_num - 1], 3);
  std::string saved = read_file(cfg_path);
  EXPECT_NE(saved.find("NID=0003  RACK=0001  PORTS='127.0.0.3:5300'  ROLE='S'  LPU=4  STORE_WEIGHT=5"),
            std::string::npos)
      << saved;
  // A second ADD of the node is refused before anything is posted.
  try {
    alter_cluster(CLU_ALTER_ADD, 3, kAdd3);
    ADD_FAILURE() << "ADD of an existing node";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 1161);
  }
}

TEST_F(CluAlterTest, AddNode_Refusals) {
  struct Case {
    const char *id;
    // The first number is how many nodes the loaded setup has, the second the node to be added.
    // That is how the two mirror cases differ: a role with M is refused when two nodes exist, and
    // a role without it when there is one.
    int nodes, node;
    const char *text;
  } cases[] = {
      {"node 0", 2, 0, kAdd3},
      {"above the maximum", 2, 5, kAdd3},
      {"empty settings", 2, 3, ""},
      {"rack 4", 2, 3, "RACK=4 PORTS='127.0.0.3:5300' ROLE=S LPU=4 STORE_WEIGHT=5 STATE=DETECT"},
      {"rack not a number", 2, 3, "RACK=x PORTS='127.0.0.3:5300' ROLE=S LPU=4 STORE_WEIGHT=5 STATE=DETECT"},
      {"weight 0", 2, 3, "RACK=1 PORTS='127.0.0.3:5300' ROLE=S LPU=4 STORE_WEIGHT=0 STATE=DETECT"},
      {"weight 11", 2, 3, "RACK=1 PORTS='127.0.0.3:5300' ROLE=S LPU=4 STORE_WEIGHT=11 STATE=DETECT"},
      {"bad ports", 2, 3, "RACK=1 PORTS='nowhere' ROLE=S LPU=4 STORE_WEIGHT=5 STATE=DETECT"},
      {"another order", 2, 3, "PORTS='127.0.0.3:5300' RACK=1 ROLE=S LPU=4 STORE_WEIGHT=5 STATE=DETECT"},
      {"an item missing", 2, 3, "RACK=1 PORTS='127.0.0.3:5300' ROLE=S LPU=4 STORE_WEIGHT=5"},
      {"mirror on two nodes", 2, 3, "RACK=1 PORTS='127.0.0.3:5300' ROLE=MS LPU=4 STORE_WEIGHT=5 STATE=DETECT"},
      {"one node without a mirror", 1, 2, "RACK=1 PORTS='127.0.0.2:5200' ROLE=S LPU=4 STORE_WEIGHT=5 STATE=DETECT"},
  };
  for (const Case &c : cases) {
    // A fresh load for each case, so that a node wrongly accepted by one cannot change the outcome
    // of the next.
    ASSERT_NO_FATAL_FAILURE(load(c.nodes));
    int before = clu_node_num;
    EXPECT_EQ(apply(CLU_ALTER_ADD, c.node, c.text), 1134) << c.id;
    EXPECT_EQ(clu_node_num, before) << c.id;
  }
  // One node with the mirror role: accepted, the node becomes the mirror.
  ASSERT_NO_FATAL_FAILURE(load(1));
  EXPECT_EQ(apply(CLU_ALTER_ADD, 2, "RACK=1 PORTS='127.0.0.2:5200' ROLE=MS LPU=4 STORE_WEIGHT=5 STATE=DETECT"), 0);
  EXPECT_EQ(mirror_nid, 2);
  EXPECT_EQ(clu_node_num, 2);
  EXPECT_NE(read_file(cfg_path).find("ROLE='MS'"), std::string::npos);
}

TEST_F(CluAlterTest, OfflineAndDrop) {
  ASSERT_NO_FATAL_FAILURE(load(2));
  EXPECT_EQ(apply(CLU_ALTER_OFFLINE, 2, nullptr), 0);
  EXPECT_EQ(g_dead, 2) << "the other node's death recovery";
  EXPECT_EQ(clu_node(2)->state.load(), NODE_INVALID);
  // Another node going offline must not end this one.
  EXPECT_EQ(g_exit, -1);
  EXPECT_EQ(apply(CLU_ALTER_OFFLINE, 3, nullptr), 1134) << "above the highest node";
  // Node 1 is this node by MY_NID, so the exit hook is called.
  EXPECT_EQ(apply(CLU_ALTER_OFFLINE, 1, nullptr), 0);
  EXPECT_EQ(g_exit, 2) << "this node ends with status 2";

  // Reset, or the values left by the OFFLINE steps would satisfy the DROP checks.
  g_dead = 0;
  g_exit = -1;
  EXPECT_EQ(apply(CLU_ALTER_DROP, 2, nullptr), 0);
  EXPECT_EQ(g_dead, 2);
  // An id of 0 marks a free slot. OFFLINE changed the state alone, while DROP empties the slot and
  // takes the record out of the saved file.
  EXPECT_EQ(clu_node(2)->id, 0);
  EXPECT_EQ(read_file(cfg_path).find("NID=0002"), std::string::npos) << read_file(cfg_path);
  EXPECT_NE(read_file(cfg_path).find("NID=0001"), std::string::npos);
  EXPECT_EQ(apply(CLU_ALTER_DROP, 1, nullptr), 0);
  EXPECT_EQ(g_exit, 2);
  EXPECT_EQ(clu_node(1)->id, 1) << "a node that drops itself ends instead";
  // Unknown kinds are ignored.
  EXPECT_EQ(apply(9, 1, nullptr), 0);
}

TEST_F(CluAlterTest, AlterCluster_Refusals) {
  ASSERT_NO_FATAL_FAILURE(load(2));
  // Set by hand on the loaded setup, and put back to UDP before the next case so that the two
  // refusals are not mixed up.
  clu_protocol = 3;
  try {
    alter_cluster(CLU_ALTER_ADD, 3, kAdd3);
    ADD_FAILURE() << "protocol 3";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 1134);
  }
  clu_protocol = CLU_UDP;
  // Another live node would need the change message's receiver.
  clu_node(2)->state.store(NODE_ALIVE);
  try {
    alter_cluster(CLU_ALTER_ADD, 3, kAdd3);
    ADD_FAILURE() << "a live peer";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 245);
  }
  // Neither refused call may leave a half-added node behind.
  EXPECT_EQ(clu_node(3)->id, 0);
  // With no live peer left, the same call is applied on this node directly.
  clu_node(2)->state.store(NODE_INVALID);
  alter_cluster(CLU_ALTER_ADD, 3, kAdd3);
  EXPECT_EQ(clu_node(3)->id, 3);
}
