// Sealed link passwords: the key file made once with mode 0600, a seal
// that opens only under the key of the home that made it, and a changed
// or foreign row that does not open.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "catalog/table/link_secret.h"
#include "common/test_dir.h"
#include "runtime/sys_state.h"

namespace {

// Runs `f` with the working directory at a fresh home holding SETUP/.
template <class F>
void in_home(const TempDir &d, F f) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(mkdir((d.path() + "/SETUP").c_str(), 0700) == 0 || errno == EEXIST, true);
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  link_key_reset();
  f();
  link_key_reset();
  ASSERT_EQ(chdir(old), 0);
}

TEST(LinkSecret, SealOpensOnlyUnderItsHomesKey) {
  ThdScope thd;
  TempDir a(false), b(false);
  std::string sealed, other;
  in_home(a, [&] {
    sealed = link_seal("L", "p@ss'w0rd");
    EXPECT_EQ(sealed.find("p@ss"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat("SETUP/dblink.key", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    std::string out;
    EXPECT_TRUE(link_unseal(sealed.c_str(), out));
    EXPECT_EQ(out, "p@ss'w0rd");
    // Two seals of one password differ (a fresh nonce each).
    EXPECT_NE(link_seal("L", "p@ss'w0rd"), sealed);
    std::string changed = sealed;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(link_unseal(changed.c_str(), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(link_unseal("", out));
    EXPECT_FALSE(link_unseal("c2hvcnQ=", out));
  });
  in_home(b, [&] {
    std::string out;
    // No key file here yet: nothing opens, and none is made by trying.
    EXPECT_FALSE(link_unseal(sealed.c_str(), out));
    EXPECT_NE(access("SETUP/dblink.key", F_OK), 0);
    other = link_seal("L", "x");
    EXPECT_FALSE(link_unseal(sealed.c_str(), out));
  });
  in_home(a, [&] {
    std::string out;
    EXPECT_TRUE(link_unseal(sealed.c_str(), out));  // the key file is read back
    EXPECT_FALSE(link_unseal(other.c_str(), out));
  });
}

// A cluster's nodes open one another's rows: none makes a key of its own
// (a seal only it could open), and a key the operator gives every node
// opens on one node what another sealed.
TEST(LinkSecret, ClusterNodesNeedTheSharedKey) {
  ThdScope thd;
  struct NodeNum {
    int32_t old = max_node_num;
    NodeNum() { max_node_num = 3; }
    ~NodeNum() { max_node_num = old; }
  } nodes;
  TempDir a(false), b(false);
  in_home(a, [&] {
    int no = 0;
    try {
      link_seal("L", "pw");
    } catch (ZMEx &e) {
      no = e.no;
    }
    EXPECT_EQ(no, 1167);
    EXPECT_NE(access("SETUP/dblink.key", F_OK), 0);
  });
  const std::string key(32, '\x5a');
  for (const TempDir *d : {&a, &b}) {
    mkdir((d->path() + "/SETUP").c_str(), 0700);
    std::ofstream(d->path() + "/SETUP/dblink.key", std::ios::binary) << key;
  }
  std::string sealed;
  in_home(a, [&] { sealed = link_seal("L", "pw"); });
  in_home(b, [&] {
    std::string out;
    EXPECT_TRUE(link_unseal(sealed.c_str(), out));
    EXPECT_EQ(out, "pw");
  });
}

}  // namespace
