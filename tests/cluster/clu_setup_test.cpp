// The cluster setup file: the pair reader, the global keys and node
// records, every format error's text, the master groups, storage zones,
// the one-node setup and a save read back.
#include <arpa/inet.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cluster/setup/clu_setup.h"
#include "common/power_cut.h"
#include "common/test_dir.h"
#include "runtime/sys_state.h"
#include "runtime/thd_bind.h"
#include "storage/svc_if.h"

namespace {

// Global keys with MSG_PORT_NUM and the other values overridable.
std::string globals(const std::string &max_nodes = "4", const std::string &grps = "2",
                    const std::string &ports = "2", const std::string &proto = "UDP",
                    const std::string &msg_size = "8192", const std::string &merge = "0",
                    const std::string &my_nid = "1", const std::string &rack_chk = "0") {
  // The order of the keys is part of the format, so a test changes values through the arguments
  // and leaves the sequence alone. Each default yields a loadable setup once matching node records
  // follow.
  return "MAX_NODES=" + max_nodes + " MASTER_GRPS=" + grps + " PROTOCOL='" + proto +
         "' MSG_PORT_NUM=" + ports + " MAX_SEND_WIN=128\r\n MSG_HAVE_CRC=0 MERGE_SMALL_MSG=" + merge +
         " MSG_SIZE=" + msg_size + " TIMEOUT=10000 RPC_WINDOW=8\r\n EJE_WINDOW=8 MAX_SHAKE_TIME=30 MY_NID=" +
         my_nid + " CHECK_RACK=" + rack_chk + "\r\n";
}

// Everything after ROLE is in `tail`, so an error case can drop or change LPU, STORE_WEIGHT or
// STATE without rewriting the record. The leading blank separates it from the text before.
std::string node(int nid, int rack, const std::string &ports, const std::string &role,
                 const std::string &tail = "LPU=4 STORE_WEIGHT=5 STATE=DETECT;") {
  return " NID=" + std::to_string(nid) + " RACK=" + std::to_string(rack) + " PORTS='" + ports +
         "' ROLE='" + role + "' " + tail + "\r\n";
}

std::string two_ports(int n) {
  return "127.0.0." + std::to_string(n) + ":" + std::to_string(5000 + 100 * n) + "/2";
}

struct Loaded {
  bool ok;
  // Kept apart from `ok`, because a file that is absent and a file that is malformed both fail to
  // load.
  bool missing;
  std::string err;
};

// Writes the text to the same file name each time, so one directory serves a whole series of
// loads, and each load sees its own text alone.
Loaded load_text(const TempDir &dir, const std::string &text) {
  std::string path = dir / "cluster.ini";
  write_file(path, text);
  Loaded r;
  r.ok = clu_setup_load(path.c_str(), &r.err, &r.missing);
  return r;
}

// Turns a gate back into text for comparison. The address and port are stored in network byte
// order: the address goes into in_addr as it is, and the port needs ntohs.
std::string gate_text(int nid, int g) {
  const CluGate &gt = clu_node(nid)->gates[g];
  struct in_addr a;
  a.s_addr = (in_addr_t)gt.addr;
  return std::string(inet_ntoa(a)) + ":" + std::to_string(ntohs(gt.port));
}

}  // namespace

TEST(CluSetupTest, ReadSetup_Lexing) {
  struct Case {
    const char *id, *text, *key, *value;
    bool ok;
  } cases[] = {
      {"plain", "MAX_NODES=4", "MAX_NODES", "4", true},
      {"blanks and line ends separate", "  \r\n KEY = 12 ", "KEY", "12", true},
      {"comma and hash separate", "#A=1,B=2", "A", "1", true},
      {"quoted value keeps separators", "PORTS='1.2.3.4:5 /2,x'", "PORTS", "1.2.3.4:5 /2,x", true},
      {"double quotes", "R=\"M S\"", "R", "M S", true},
      {"later = separates", "A=1=2", "A", "1", true},
      {"semicolon skips the line", "A=1;B=2\nC=3", "A", "1", true},
      {"quote in the key", "'A'=1", "", "", false},
      {"no value at the end", "A=", "A", "", false},
      {"no key", "=5", "", "5", false},
  };
  for (const Case &c : cases) {
    std::string text = c.text, key, value;
    const char *p = text.data();
    // The reader works between a moving pointer and an end pointer, so it is given the exact end
    // of the text and does not need a terminator to stop.
    EXPECT_EQ(read_setup(&p, text.data() + text.size(), &key, &value), c.ok) << c.id;
    // For the failing rows just the result is checked; what they list as key and value is not
    // compared.
    if (c.ok) {
      EXPECT_EQ(key, c.key) << c.id;
      EXPECT_EQ(value, c.value) << c.id;
    }
  }
}

TEST(CluSetupTest, Load_NodesGroupsZonesAndDefaults) {
  TempDir dir(false);
  // Lower-case key; three masters with two groups; ROLE 'msw' sets nothing.
  std::string text = globals("4", "2", "2").replace(0, 9, "max_nodes") +
                     node(1, 1, two_ports(1), "MSQW") + node(2, 2, two_ports(2), "MS") +
                     node(3, 1, two_ports(3), "MW") + node(4, 2, two_ports(4), "msw");
  // The nine characters replaced are MAX_NODES, so success shows that keys match in either case.
  // Role letters do not: 'msw' gives node 4 no flags at all.
  Loaded r = load_text(dir, text);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(max_node_num, 4);
  EXPECT_EQ(clu_node_num, 4);
  EXPECT_EQ(msg_gate_num, 2);
  EXPECT_EQ(my_node_id, 1);
  EXPECT_EQ(mirror_nid, 2);
  // 100 bytes of each message are not payload: 8192 - 100 = 8092.
  EXPECT_EQ(msg_data_size, 8192 - 100);
  // Masters fill the groups in pairs, in node order: 1 and 2 form the first group and 3 starts the
  // second. A second of 0 means that the group has no standby.
  EXPECT_EQ(masters[0].first, 1);
  EXPECT_EQ(masters[0].second, 2);
  EXPECT_EQ(masters[1].first, 3);
  EXPECT_EQ(masters[1].second, 0);
  EXPECT_EQ(clu_node(1)->flags.load(), NODE_MASTER | NODE_STORE | NODE_CLIENT | NODE_WORKER);
  // No role letter asks for standby. Node 2 has the flag because it came second in its group,
  // which also makes it the mirror.
  EXPECT_EQ(clu_node(2)->flags.load(), NODE_MASTER | NODE_STANDBY | NODE_STORE);
  EXPECT_EQ(clu_node(4)->flags.load(), 0u);
  EXPECT_EQ(my_node_flags, clu_node(1)->flags.load());
  EXPECT_EQ(clu_acting_master(0), 1) << "the first master carries no standby flag";
  EXPECT_EQ(clu_node(1)->state.load(), NODE_ALIVE);
  // STATE=DETECT in the file does not mean alive. This node is alive at once, the others stay
  // unseen until they are heard from.
  EXPECT_EQ(clu_node(3)->state.load(), NODE_UNSEEN);
  // Nodes 1 and 2 have an S in their role, and they stand on racks 1 and 2, hence two servers in
  // two zones. Node 3 is a master without S and is not counted.
  EXPECT_EQ(stosrv_num, 2);
  EXPECT_EQ(sto_zones_num, 2);
  EXPECT_EQ(gate_text(1, 0), "127.0.0.1:5100");
  EXPECT_EQ(gate_text(1, 1), "127.0.0.1:5101");
  // The master-group door: this node is in group 1 (the first, counted from 1).
  int groups[8];
  // The result is how many groups were written to the array; the array holds the group numbers.
  ASSERT_EQ(my_master_groups(groups, 8), 1);
  EXPECT_EQ(groups[0], 1);
}

TEST(CluSetupTest, Load_PortsRoleGroupCopiesAndMessageSize) {
  TempDir dir(false);
  // PORTS '…/4' with MSG_PORT_NUM 4 defines ports 5000..5003.
  Loaded r = load_text(dir, globals("2", "1", "4") + node(1, 1, "10.0.0.1:5000/4", "MSW"));
  ASSERT_TRUE(r.ok) << r.err;
  for (int g = 0; g < 4; ++g) EXPECT_EQ(gate_text(1, g), "10.0.0.1:" + std::to_string(5000 + g));
  // The gate after the last defined one has address 0.
  EXPECT_EQ(clu_node(1)->gates[4].addr, 0u);
  EXPECT_EQ(clu_node(1)->flags.load(), NODE_MASTER | NODE_STORE | NODE_WORKER);

  // With MSG_PORT_NUM 3 the same value is malformed.
  r = load_text(dir, globals("2", "1", "3") + node(1, 1, "10.0.0.1:5000/4", "MSW"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "Port define format error.");

  // MASTER_GRPS 3 with one M: groups 1 and 2 copy group 0.
  r = load_text(dir, globals("2", "3", "1") + node(1, 1, "10.0.0.1:5000", "MS"));
  ASSERT_TRUE(r.ok) << r.err;
  for (int g = 0; g < 3; ++g) {
    EXPECT_EQ(masters[g].first, 1) << g;
    EXPECT_EQ(masters[g].second, 0) << g;
  }
  int groups[8];
  // The copied groups count for this node as well, so it belongs to all three.
  EXPECT_EQ(my_master_groups(groups, 8), 3);

  // MSG_SIZE 2048 with MERGE_SMALL_MSG 1: 4120-byte messages, 4020-byte payloads.
  r = load_text(dir, globals("2", "1", "1", "UDP", "2048", "1") + node(1, 1, "10.0.0.1:5000", "MS"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(max_msg_size, 4120);
  EXPECT_EQ(msg_data_size, 4020);
  r = load_text(dir, globals("2", "1", "1", "RDMA", "2048", "0") + node(1, 1, "10.0.0.1:5000", "MS"));
  ASSERT_TRUE(r.ok) << r.err;
  // Without merging, the configured size is used as it stands.
  EXPECT_EQ(max_msg_size, 2048);
  EXPECT_EQ(clu_protocol, CLU_RDMA);
  r = load_text(dir, globals("2", "1", "1", "IB", "2048", "0") + node(1, 1, "10.0.0.1:5000", "MS"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(clu_protocol, CLU_IB);
}

TEST(CluSetupTest, Load_FormatErrors) {
  TempDir dir(false);
  // The smallest record that loads with one group. Cases that add it to altered globals therefore
  // fail on the altered value and not on the node.
  const std::string ms1 = node(1, 1, "10.0.0.1:5000", "MS");
  // Each case breaks one rule while the rest of the text stays acceptable. Rack 25 comes with 30
  // nodes so that the limit by node count cannot be what refuses it; rack 3 with 2 nodes passes
  // the fixed range and fails on that limit.
  struct Case {
    // Some cases depend on sums: 16 gates plus 1 make 17, and one group holds two masters, so a
    // third is refused. Two masters on one rack are refused here with CHECK_RACK=1, the last
    // argument of globals.
    const char *id;
    // Storage zones are the racks of the nodes with S, and they must run from 1 without a gap:
    // zones 1 and 3 leave out 2, and a lone node on rack 2 leaves out 1.
    std::string text;
    // Compared character for character, so a change to a message in the reader has to be made here
    // as well.
    const char *err;
  } cases[] = {
      {"key out of order", "MASTER_GRPS=1 MAX_NODES=2", "cluster.ini format error."},
      {"empty file", "", "cluster.ini format error."},
      {"TCP not read", globals("2", "1", "1", "TCP") + ms1, "TCP protocol not supported."},
      {"gates 0", globals("2", "1", "0") + ms1, "cluster.ini MSG_PORT_NUM error."},
      {"gates 17", globals("2", "1", "17") + ms1, "cluster.ini MSG_PORT_NUM error."},
      {"size 511", globals("2", "1", "1", "UDP", "511") + ms1, "cluster.ini MSG_SIZE error."},
      {"size 65536", globals("2", "1", "1", "UDP", "65536") + ms1, "cluster.ini MSG_SIZE error."},
      {"nid 3 of 2", globals("2", "1", "1") + node(3, 1, "10.0.0.1:5000", "MS"),
       "Node number mast between 1 and 2."},
      {"rack 0", globals("2", "1", "1") + node(1, 0, "10.0.0.1:5000", "MS"), "Rack number mast between 1 and 3."},
      {"rack 25", globals("30", "1", "1") + node(1, 25, "10.0.0.1:5000", "MS"),
       "Rack number mast between 1 and 3."},
      {"rack above nodes", globals("2", "1", "1") + node(1, 3, "10.0.0.1:5000", "MS"),
       "Rack number mast below max_node_num."},
      {"bad address", globals("2", "1", "1") + node(1, 1, "10.0.0.x:5000", "MS"), "Port define format error."},
      {"no port", globals("2", "1", "1") + node(1, 1, "10.0.0.1", "MS"), "Port define format error."},
      {"17 gates", globals("2", "1", "16") + node(1, 1, "10.0.0.1:5000/16,10.0.0.1:6000", "MS"),
       "Port define format error."},
      {"no LPU", globals("2", "1", "1") + node(1, 1, "10.0.0.1:5000", "MS", "STORE_WEIGHT=5 STATE=DETECT;"),
       "Lose LPU information."},
      {"no weight", globals("2", "1", "1") + node(1, 1, "10.0.0.1:5000", "MS", "LPU=1 STATE=DETECT;"),
       "Lose STORE_WEIGHT information."},
      {"weight 11", globals("2", "1", "1") + node(1, 1, "10.0.0.1:5000", "MS", "LPU=1 STORE_WEIGHT=11 STATE=DETECT;"),
       "STORE_WEIGHT must between 1 and 10."},
      {"no state", globals("2", "1", "1") + node(1, 1, "10.0.0.1:5000", "MS", "LPU=1 STORE_WEIGHT=1"),
       "Lose STATE information."},
      {"state ALIVE", globals("2", "1", "1") + node(1, 1, "10.0.0.1:5000", "MS", "LPU=1 STORE_WEIGHT=1 STATE=ALIVE;"),
       "STATE must be 'INVALID' or 'DETECT'."},
      {"record key out of order", globals("2", "1", "1") + " NID=1 PORTS='10.0.0.1:5000' RACK=1",
       "cluster.ini format error."},
      {"no master", globals("2", "1", "1") + node(1, 1, "10.0.0.1:5000", "SW"), "Have not master node ."},
      {"more masters than groups hold", globals("3", "1", "1") + ms1 + node(2, 1, "10.0.0.2:5000", "M") +
       node(3, 1, "10.0.0.3:5000", "M"), "cluster.ini format error."},
      {"masters on one rack", globals("2", "1", "1", "UDP", "8192", "0", "1", "1") + ms1 +
       node(2, 1, "10.0.0.2:5000", "M"), "Master node must being defferent rock."},
      {"zones 1 and 3", globals("3", "1", "1") + ms1 + node(2, 3, "10.0.0.2:5000", "S"),
       "Storage zone must be serialed."},
      {"no zone 1", globals("2", "1", "1") + node(1, 2, "10.0.0.1:5000", "MS"), "Storage zone must be serialed."},
      {"my node undefined", globals("2", "1", "1", "UDP", "8192", "0", "2") + ms1,
       "Detect this machine's node number failed."},
  };
  // Whatever setup was in force before the loop. Comparing after each case shows that a file is
  // checked in full before its values take effect.
  int32_t before = max_node_num;
  for (const Case &c : cases) {
    Loaded r = load_text(dir, c.text);
    EXPECT_FALSE(r.ok) << c.id;
    // The file exists in all these cases, even when it is empty, so none may be reported as
    // missing.
    EXPECT_FALSE(r.missing) << c.id;
    EXPECT_EQ(r.err, c.err) << c.id;
    EXPECT_EQ(max_node_num, before) << c.id << ": a failed load changes nothing";
  }
}

TEST(CluSetupTest, MissingFile_OneNodeSetup) {
  TempDir dir(false);
  std::string err;
  bool missing = false;
  EXPECT_FALSE(clu_setup_load((dir / "none.ini").c_str(), &err, &missing));
  // A missing file is told apart from a bad one, so that a caller can go on with the one-node
  // setup instead of stopping.
  EXPECT_TRUE(missing);
  clu_setup_single();
  EXPECT_EQ(my_node_id, 1);
  EXPECT_EQ(max_node_num, 1);
  EXPECT_EQ(clu_node_num, 1);
  EXPECT_EQ(master_grp_num, 1);
  EXPECT_EQ(mirror_nid, 0);
  // 0x1d sets bits 0, 2, 3 and 4 and leaves bit 1 clear.
  EXPECT_EQ(clu_node(1)->flags.load(), 0x1du);
  EXPECT_EQ(clu_node(1)->state.load(), NODE_ALIVE);
  EXPECT_EQ(max_msg_size, 8192);
  EXPECT_EQ(msg_buff_num, 2048);
  EXPECT_EQ(masters[0].first, 1);
  EXPECT_EQ(stosrv_num, 1);
  EXPECT_EQ(stosrvs[0], 1);
  EXPECT_TRUE(clu_node_alive(1));
  // Node 2 lies above max_node_num, which is 1 here; the question is answered with false.
  EXPECT_FALSE(clu_node_alive(2));
}

// Tables a caller put in place itself (a test's or a tool's own cluster)
// stay the caller's when a setup replaces them: freed by the caller, they
// were freed again when the process ended. The fault shows at exit, as a
// double free (under the address sanitizer, a report and a failed exit).
TEST(CluSetupTest, OneNodeSetupLeavesTablesItDidNotMakeToTheirOwner) {
  // Makes sure that the tables in place at the start are ones the setup made, whatever an earlier
  // test left behind.
  clu_setup_single();
  CluNode *was_nodes = clu_nodes;
  // All four tables are replaced, because each has its own pointer and could be freed wrongly on
  // its own.
  auto *nodes = new CluNode[2]();
  auto *grps = new MasterGrp[1]{{1, 0}};
  auto *sto = new uint16_t[1]{1};
  // Three entries because zones are indexed by their number from 1; the check on sto_zones[1]
  // below reads the first zone.
  auto *zones = new StoZone[3]();
  clu_nodes = nodes;
  masters = grps;
  stosrvs = sto;
  sto_zones = zones;
  clu_setup_single();
  EXPECT_NE(clu_nodes, nodes);
  // A different address from the table in use before shows that a new one is built, not the former
  // one put back.
  EXPECT_NE(clu_nodes, was_nodes);
  EXPECT_EQ(clu_node(1)->state.load(), NODE_ALIVE);
  EXPECT_EQ(sto_zones[1].nodes[0], 1);
  // Freed after the setup has moved the globals to its own tables, so that no global still points
  // at this memory.
  delete[] nodes;
  delete[] grps;
  delete[] sto;
  delete[] zones;
  // The tables the setup made are still its own to retire.
  clu_setup_single();
  EXPECT_EQ(stosrvs[0], 1);
}

TEST(CluSetupTest, SaveAndReload_KeepsTheSetup) {
  TempDir dir(false);
  std::string text = globals("4", "2", "2", "UDP", "8192", "0", "1") + node(1, 1, two_ports(1), "MSQ") +
                     node(2, 2, two_ports(2), "MSG") +
                     node(3, 1, two_ports(3), "SW", "LPU=7 STORE_WEIGHT=9 STATE=INVALID;");
  Loaded r = load_text(dir, text);
  ASSERT_TRUE(r.ok) << r.err;
  // The save writes to cfg_path, so the file that was loaded stays as it was.
  cfg_path = dir / "saved.ini";
  ASSERT_TRUE(save_cluster_setups());
  std::string saved = read_file(cfg_path);
  // The leading # does not hide the line from the reader, which treats it as a separator. That is
  // why max_node_num is 4 again after the reload.
  EXPECT_NE(saved.find("#MAX_NODES=4    MASTER_GRPS=2    PROTOCOL='UDP'    MSG_PORT_NUM=2    MAX_SEND_WIN=128 \r\n"),
            std::string::npos)
      << saved;
  // The "/2" form is not kept: both ports are written out. STATE=INVALID becomes DETECT, because a
  // state belongs to the running cluster and the reloaded node has to be looked for again.
  EXPECT_NE(saved.find(" NID=0003  RACK=0001  PORTS='127.0.0.3:5300,127.0.0.3:5301'  ROLE='SW'  LPU=7  "
                       "STORE_WEIGHT=9  STATE=DETECT;\r\n"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("MY_NID=0001"), std::string::npos);

  std::string err;
  bool missing;
  ASSERT_TRUE(clu_setup_load(cfg_path.c_str(), &err, &missing)) << err << "\n" << saved;
  EXPECT_EQ(max_node_num, 4);
  EXPECT_EQ(clu_node_num, 3);
  EXPECT_EQ(my_node_id, 1);
  // A slot inside MAX_NODES without a record stays free, with id 0.
  EXPECT_EQ(clu_node(4)->id, 0);
  EXPECT_EQ(clu_node(1)->flags.load(), NODE_MASTER | NODE_STORE | NODE_CLIENT);
  // Standby has no letter in the saved role; the reload works it out again from node 2 being the
  // second master.
  EXPECT_EQ(clu_node(2)->flags.load(), NODE_MASTER | NODE_STANDBY | NODE_STORE | NODE_GATHER);
  EXPECT_EQ(clu_node(3)->flags.load(), NODE_STORE | NODE_WORKER);
  EXPECT_EQ(clu_node(3)->lpu, 7);
  EXPECT_EQ(clu_node(3)->weight, 9);
  EXPECT_EQ(clu_node(2)->rack, 2);
  EXPECT_EQ(clu_node(3)->state.load(), NODE_UNSEEN) << "INVALID saved as DETECT";
  // The second gate comes back from the written-out list: 5200 + 1.
  EXPECT_EQ(gate_text(2, 1), "127.0.0.2:5201");
}

// Mend: the rewritten file was renamed into place without a sync of its
// folder, so a power cut could bring the old setup back after the node had
// gone on with the new one.
TEST(CluSetupTest, Save_SurvivesAPowerCut) {
  TempDir dir(false);
  Loaded r = load_text(dir, globals() + node(1, 1, two_ports(1), "MSQ") + node(2, 2, two_ports(2), "SW"));
  ASSERT_TRUE(r.ok) << r.err;
  cfg_path = dir / "saved.ini";
  ASSERT_TRUE(save_cluster_setups());
  // The first save runs on the ordinary file operations and is the content that a lost rename
  // would bring back.
  const std::string first = read_file(cfg_path);
  // Makes the two saved files differ. Without a difference the comparison after the cut would
  // prove nothing, which ASSERT_NE guards.
  clu_node(2)->weight = 9;
  // Installed after the first save, so that the second one alone runs under the simulated power
  // cut.
  power_cut::install();
  ASSERT_TRUE(save_cluster_setups());
  // Read before the cut, as the content that has to survive it.
  const std::string second = read_file(cfg_path);
  power_cut::CutStats cut = power_cut::cut(3, false);
  // The real file operations go back before the checks, because a failing ASSERT leaves the test
  // early and would otherwise leave later tests on the simulated ones.
  file_ops = sys_file_ops;
  power_cut::forget();
  EXPECT_FALSE(cut.failed);
  ASSERT_NE(first, second);
  EXPECT_EQ(read_file(cfg_path), second);
  // The new text is written beside the target under this name and then renamed, so nothing may
  // remain of it once the save has lasted.
  EXPECT_FALSE(std::filesystem::exists(cfg_path + ".new"));
}
