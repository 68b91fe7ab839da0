// Identifier allocators: the GUID head example and layout, the digest
// head without a MAC, temporary ids wrapping and skipping, database ids
// from the control file with the mirror sync, and record ids brought back
// by the replay of their redo items after a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cata_env.h"
#include "catalog/core/id_mgr.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/log/xlog_int.h"
#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "tests/storage/txn_env.h"

using namespace cata_test;

TEST(IdMgrTest, GuidHead_MacAndPort) {
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  uint8_t head[8];
  make_guid_head(mac, 5138, head);
  const uint8_t want[8] = {0x12, 0x14, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
  EXPECT_EQ(memcmp(head, want, 8), 0);

  // No MAC: the port stays, bytes 2-7 come from a digest that changes
  // with the random draws.
  uint8_t d1[8], d2[8];
  make_guid_head(nullptr, 5138, d1);
  make_guid_head(nullptr, 5138, d2);
  EXPECT_EQ(d1[0], 0x12);
  EXPECT_EQ(d1[1], 0x14);
  EXPECT_NE(memcmp(d1 + 2, d2 + 2, 6), 0);
}

TEST(IdMgrTest, Guid_Layout) {
  CataEnv env;
  init_id_mgr();
  sys_clock = 0x01020304;
  uint8_t a[16], b[16];
  alloc_guid(a);
  alloc_guid(b);
  uint32_t ca, cb, clock;
  memcpy(&ca, a, 4);
  memcpy(&cb, b, 4);
  memcpy(&clock, a + 4, 4);
  EXPECT_EQ(cb, ca + 1) << "same millisecond: the counters differ";
  EXPECT_EQ(clock, 0x01020304u);
  EXPECT_EQ(memcmp(a + 8, guid_head, 8), 0);
  EXPECT_EQ(memcmp(a + 8, b + 8, 8), 0);
  EXPECT_EQ(a[8] | a[9] << 8, (int)listen_port.load());
  uint64_t lo;
  memcpy(&lo, a, 8);
  EXPECT_EQ(lo, (uint64_t)0x01020304 << 32 | ca);
}

TEST(IdMgrTest, TempOid_WrapSkipPerDatabase) {
  CataEnv env;
  temp_oid_seek(TEMP_OID_BASE);
  EXPECT_EQ(alloc_temp_oid(503), TEMP_OID_BASE);
  temp_oid_seek(0xFFFFFFFEu);
  EXPECT_EQ(alloc_temp_oid(503), 0xFFFFFFFEu);
  EXPECT_EQ(alloc_temp_oid(503), 0xFFFFFFFFu);
  EXPECT_EQ(alloc_temp_oid(503), TEMP_OID_BASE + 1) << "wrapped; 0xC0000000 is in use for 503";
  temp_oid_seek(TEMP_OID_BASE);
  EXPECT_EQ(alloc_temp_oid(504), TEMP_OID_BASE) << "free for another database";
  EXPECT_EQ(alloc_temp_oid(503), TEMP_OID_BASE + 2) << "skips the two 503 holds";

  release_temp_oid(503, TEMP_OID_BASE);
  release_temp_oid(503, 12345);   // never handed out: ignored
  temp_oid_seek(TEMP_OID_BASE);
  EXPECT_EQ(alloc_temp_oid(503), TEMP_OID_BASE) << "released, handed out again";

  for (uint32_t id : {TEMP_OID_BASE, TEMP_OID_BASE + 1, TEMP_OID_BASE + 2, 0xFFFFFFFEu, 0xFFFFFFFFu})
    release_temp_oid(503, id);
  release_temp_oid(504, TEMP_OID_BASE);
  temp_oid_seek(0xFFFFFFFEu);
  EXPECT_EQ(alloc_temp_oid(503), 0xFFFFFFFEu) << "all released";
  release_temp_oid(503, 0xFFFFFFFEu);
}

namespace {

// The control file and the redo log of a fresh data home, with the idle
// buffer pool a roll-forward ends with; the catalog door at its defaults.
struct IdEnv : txn_test::TxEnv {
  IdEnv() : TxEnv(opts()) {
    init_buff_mgr(1);
    init_buff_io();
    clean_repair();
    max_repair_tid = 0;
    reset_cata_if();
  }
  ~IdEnv() {
    clean_repair();
    reset_cata_if();
  }
  static txn_test::TxOpts opts() {
    txn_test::TxOpts o;
    o.txlog = o.pclock = false;
    return o;
  }
};

std::vector<std::pair<int, int>> synced;   // (mirror node, counter) sent

}  // namespace

TEST(IdMgrTest, DbId_ControlFileAndMirror) {
  IdEnv env;
  CataIf c{};
  c.db_id_master = [] { return (int)my_node_id; };
  set_cata_if(c);
  for (int32_t fresh : {0, 1}) {
    g_ctl_var.next_db_id = fresh;
    EXPECT_EQ(alloc_db_id(), 2u) << "fresh counter " << fresh;
  }
  EXPECT_EQ(alloc_db_id(), 3u);
  // Saved at once: a restart reads the counter back from the file.
  close_ctl();
  g_ctl_var.next_db_id = 0;
  load_ctl();
  EXPECT_EQ(g_ctl_var.next_db_id, 4);

  // A running mirror gets the new counter; its failure is dropped.
  synced.clear();
  c = {};
  c.mirror_node = [] { return 2; };
  c.node_running = [](int node) { return node == 2; };
  c.send_sync_db_id = [](int node, int counter) {
    synced.emplace_back(node, counter);
    zm_raise(ERROR, 1125);
  };
  set_cata_if(c);
  EXPECT_EQ(alloc_db_id(), 4u);
  EXPECT_EQ(synced, (std::vector<std::pair<int, int>>{{2, 5}}));
  c = {};
  c.node_running = [](int) { return false; };
  set_cata_if(c);
  EXPECT_EQ(alloc_db_id(), 5u);
  EXPECT_EQ(synced.size(), 1u) << "a mirror that is down is not asked";

  // The mirror's side raises its counter, never lowers it.
  _rfc_sync_db_id(10);
  EXPECT_EQ(g_ctl_var.next_db_id, 10);
  _rfc_sync_db_id(7);
  EXPECT_EQ(g_ctl_var.next_db_id, 10);
}

TEST(IdMgrTest, DbId_OtherMaster) {
  IdEnv env;
  CataIf c{};
  c.db_id_master = [] { return (int)my_node_id + 1; };
  set_cata_if(c);
  g_ctl_var.next_db_id = 9;
  EXPECT_EQ(CATA_ERR(alloc_db_id()), ERR_NO_SUPPORT) << "no cluster to ask yet";
  c = {};
  c.rfc_alloc_db_id = [](int node) { return (uint32_t)(700 + node); };
  set_cata_if(c);
  EXPECT_EQ(alloc_db_id(), 700u + my_node_id + 1);
  EXPECT_EQ(g_ctl_var.next_db_id, 9) << "only the master's counter moves";
}

// Record ids reach the control file only with its next save; after a
// crash the replay of their redo items brings the counter back.
TEST(IdMgrTest, RecId_SurvivesCrashThroughRedo) {
  IdEnv env;
  set_redo_handler(XK_REC_ID, redo_rec_id);
  g_ctl_var.trans_id = 1;
  g_ctl_var.next_rec_id = 40;
  save_ctl();
  EXPECT_EQ(alloc_rec_id(), 41u);
  EXPECT_EQ(alloc_rec_id(), 42u);
  EXPECT_EQ(alloc_rec_id(), 43u);

  // The crash: memory is lost and the file holds the save from before the
  // allocations (closing the log here saves the header, so that save is
  // written again over it).
  flush_redo_log(0);
  close_redo_log();
  g_ctl_var.next_rec_id = 40;
  save_ctl();
  close_ctl();
  g_ctl_var.next_rec_id = 0;
  load_ctl();
  EXPECT_EQ(g_ctl_var.next_rec_id, 40);
  init_redo_mgr();
  init_redo_replay();
  open_redo_log(0);
  xlog_rollforward(0, 0);
  EXPECT_EQ(g_ctl_var.next_rec_id, 43);
  EXPECT_EQ(alloc_rec_id(), 44u) << "no id handed out twice";
}
