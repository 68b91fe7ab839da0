// Media errors: a failed data space in a cluster gives up every copy on
// it and tells the master of each copy's own group (one message per group,
// split when full), once; block errors give up one copy, turn into a
// space error for a store of no global store and do nothing for a chunk
// no store holds; a node alone, or a system space, stops with status 3.
#include <gtest/gtest.h>

#include <map>

#include "runtime/sys_state.h"
#include "storage/chkpt/chkpt.h"
#include "storage/store/media_err.h"
#include "storage/store/store_drop.h"
#include "txn_env.h"
#include "wal_env.h"

using namespace wal_test;

namespace {

struct Notice {
  int node;
  std::vector<uint8_t> msg;
};
std::vector<Notice> &notices() {
  static std::vector<Notice> v;
  return v;
}
std::vector<std::vector<uint32_t>> &invalids() {
  static std::vector<std::vector<uint32_t>> v;
  return v;
}

// A cluster of two nodes and two master groups, masters 100 and 101;
// messages hold two pairs.
StoreCluIf fake_cluster() {
  StoreCluIf cif = {};
  cif.node_count = [] { return 2; };
  cif.master_grp_num = [] { return 2; };
  cif.group_master = [](int g) { return 100 + g; };
  cif.msg_room = [] { return NOTICE_HEAD + 2 * NOTICE_PAIR; };
  cif.post_msg = [](int node, const uint8_t *m, int len) { notices().push_back({node, {m, m + len}}); };
  cif.rnt_invalid_copy = [](uint32_t g, int node, uint32_t s) { invalids().push_back({g, (uint32_t)node, s}); };
  return cif;
}

uint32_t u32(const std::vector<uint8_t> &m, size_t off) {
  uint32_t v;
  memcpy(&v, m.data() + off, 4);
  return v;
}

class MediaErr : public ::testing::Test {
 protected:
  StorageEnv env_;
  WalEnv wal_;
  Tablespace *sys_ = nullptr, *d1_ = nullptr, *d2_ = nullptr;

  void SetUp() override {
    init_checkpoint();
    set_sys_clock();
    g_ctl_var.chkpt_xpos = 0;
    set_space_num(258);
    ZM_OK(sys_ = make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(d1_ = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 16, -1, 8));
    ZM_OK(d2_ = make_space("DATA2", "/DATA/DATA2.DBF", SPACE_DATA, 16, -1, 8));
    ZM_OK(init_stores());
    notices().clear();
    invalids().clear();
  }
  void TearDown() override { set_store_clu_if(StoreCluIf{}); }

  Store *make(Tablespace *ts, uint32_t gsto) {
    Store *s = nullptr;
    s = create_store(gsto, 0, STO_MAJOR, 0, 0, 0, ts->number);
    return s;
  }
  int first_blk(const Store *s) { return s->chunk_no * blks_per_chunk(); }
};

// Fault mended: every pair went to the master of the first pair's group.
TEST_F(MediaErr, SpaceError_GivesUpCopiesNoticePerGroupOnce) {
  std::vector<Store *> on1;
  for (uint32_t g : {1u, 2u, 3u, 4u, 5u, 0u}) on1.push_back(make(d1_, g));
  Store *other = make(d2_, 6);
  set_store_clu_if(fake_cluster());
  ZM_OK(on_space_error_batch(d1_->number, first_blk(on1[0]) + 3));
  EXPECT_TRUE(d1_->media_error);
  for (Store *s : on1) {
    EXPECT_EQ(store_state(s), STO_DROPPED) << s->store_no;
    EXPECT_TRUE(s->copy_flags & STO_C_MEDIA_ERR) << s->store_no;
  }
  EXPECT_EQ(store_state(other), STO_MAJOR);
  EXPECT_FALSE(other->copy_flags & STO_C_MEDIA_ERR);

  // Group 0 holds global stores 1, 3, 5 (master 100), group 1 holds 2, 4
  // (master 101); a full message is posted and another opened.
  std::map<int, std::vector<uint32_t>> got;
  for (const Notice &n : notices()) {
    ASSERT_GE(n.msg.size(), 40u);
    EXPECT_EQ(n.msg[2], 25);
    EXPECT_EQ(u32(n.msg, 16), n.msg.size());
    EXPECT_EQ(u32(n.msg, 24), 6u);
    EXPECT_EQ((n.msg.size() - 32) % 8, 0u);
    EXPECT_LE(n.msg.size(), 48u);
    for (size_t off = 32; off < n.msg.size(); off += 8) {
      uint32_t g = u32(n.msg, off), s = u32(n.msg, off + 4);
      EXPECT_EQ(n.node, 100 + (int)((g - 1) % 2)) << "global store " << g << " told to its own group's master";
      EXPECT_EQ(get_store(s) ? get_store(s)->gsto_no : g, g);
      got[n.node].push_back(g);
    }
  }
  EXPECT_EQ(notices().size(), 3u);
  EXPECT_EQ(got[100], (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(got[101], (std::vector<uint32_t>{2, 4}));

  notices().clear();
  ZM_OK(on_space_error_batch(d1_->number, 0));
  ZM_OK(on_space_error_batch(0, 0));
  ZM_OK(on_space_error_batch(1024, 0));
  EXPECT_TRUE(notices().empty()) << "a space is handled once; numbers outside 1..1023 are ignored";
}

TEST_F(MediaErr, BlockError_Cases) {
  set_store_clu_if(fake_cluster());
  Store *copy = make(d1_, 7);
  Store *spare = make(d1_, 8);
  ZM_OK(on_block_error(d1_->number, first_blk(copy) + 1));
  EXPECT_EQ(store_state(copy), STO_DROPPED);
  EXPECT_TRUE(copy->copy_flags & STO_C_MEDIA_ERR);
  ASSERT_EQ(invalids().size(), 1u);
  EXPECT_EQ(invalids()[0], (std::vector<uint32_t>{7, (uint32_t)my_node_id, copy->store_no}));
  EXPECT_FALSE(d1_->media_error) << "one copy only";
  EXPECT_EQ(store_state(spare), STO_MAJOR);

  // A chunk no store holds: nothing.
  int unused = (d1_->total_chunks - 1) * blks_per_chunk();
  ZM_OK(on_block_error(d1_->number, unused));
  EXPECT_EQ(invalids().size(), 1u);
  EXPECT_FALSE(d1_->media_error);

  // A store of no global store: the whole space.
  Store *local = make(d2_, 0);
  Store *neighbour = make(d2_, 9);
  ZM_OK(on_block_error(d2_->number, first_blk(local)));
  EXPECT_TRUE(d2_->media_error);
  EXPECT_EQ(store_state(neighbour), STO_DROPPED);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(u32(notices()[0].msg, 32), 9u);
}

// The stops end the process: run in a child of its own.
using MediaErrDeath = MediaErr;

TEST_F(MediaErrDeath, NodeAloneOrSystemSpaceStopsWithStatus3) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Store *s = make(d1_, 3);
  EXPECT_EXIT(on_space_error_batch(d1_->number, first_blk(s)), ::testing::ExitedWithCode(3), "")
      << "a node alone";
  EXPECT_EXIT(on_block_error(d1_->number, first_blk(s)), ::testing::ExitedWithCode(3), "")
      << "a node alone has no other copy";
  set_store_clu_if(fake_cluster());
  EXPECT_EXIT(on_space_error_batch(sys_->number, 0), ::testing::ExitedWithCode(3), "") << "system space";
  EXPECT_EXIT(on_block_error(sys_->number, 5), ::testing::ExitedWithCode(3), "") << "system space";
}

}  // namespace
