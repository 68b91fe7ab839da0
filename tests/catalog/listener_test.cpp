// The listener registry on one master: duplicates kept once, removal of
// one node's entry, keys that differ only in the database, temporary
// (negative) object ids, node-death cleanup across buckets, and local
// registration when this node holds the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cata_env.h"
#include "catalog/listen/listener.h"
#include "runtime/sys_state.h"

using namespace cata_test;

namespace {

std::vector<uint16_t> nodes(int db, int obj, uint16_t skip = 0) {
  std::vector<uint16_t> v;
  get_listen_tab(skip, db, obj, v);
  std::sort(v.begin(), v.end());
  return v;
}

using V = std::vector<uint16_t>;

}  // namespace

TEST(ListenerTest, RegistryEntries) {
  CataEnv env;
  init_listener_mgr(1024);
  sys_reg_listener(2, 5, 1048577);
  sys_reg_listener(2, 5, 1048577);  // duplicate
  sys_reg_listener(3, 5, 1048577);
  sys_reg_listener(3, 6, 1048577);  // same bucket, other database
  sys_reg_listener(2, 5, 1048577 + 1024);
  int tmp = (int)0xC0000001;
  sys_reg_listener(4, 5, tmp);
  EXPECT_EQ(nodes(5, 1048577), (V{2, 3}));
  EXPECT_EQ(nodes(5, 1048577, 3), (V{2}));
  EXPECT_EQ(nodes(6, 1048577), (V{3}));
  EXPECT_EQ(nodes(5, 1048577 + 1024), (V{2}));
  EXPECT_EQ(nodes(5, tmp), (V{4}));
  EXPECT_EQ(listen_key(5, tmp), 0xFFFFFFFFC0000001ull) << "a negative id fills the upper bits";
  EXPECT_EQ(listen_key(5, 7), 0x0000000500000007ull);

  sys_unreg_listener(2, 5, 1048577);
  sys_unreg_listener(2, 5, 1048577);  // missing: no error
  EXPECT_EQ(nodes(5, 1048577), (V{3}));

  sys_reg_listener(2, 5, 1048577);
  rnt_on_node_dead(2);
  EXPECT_EQ(nodes(5, 1048577), (V{3}));
  EXPECT_EQ(nodes(5, 1048577 + 1024), V{});
  EXPECT_EQ(nodes(5, tmp), (V{4}));
  EXPECT_EQ(nodes(6, 1048577), (V{3}));
}

TEST(ListenerTest, LocalRegistration) {
  CataEnv env;
  int saved = my_node_id;
  my_node_id = 1;
  init_listener_mgr(1024);
  reg_listener(7, 0);
  reg_listener(7, 0);
  reg_listener(7, 1048600);
  EXPECT_EQ(nodes(7, 0), (V{1}));
  EXPECT_EQ(nodes(7, 1048600), (V{1}));
  unreg_listener(7, 1048600);
  EXPECT_EQ(nodes(7, 1048600), V{});
  my_node_id = saved;
  reset_cata_if();
}
