// Sealed link passwords: the key file made once with mode 0600, a seal
// that opens only under the key of the home that made it, and a changed
// or foreign row that does not open.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "catalog/table/link_secret.h"
#include "common/test_dir.h"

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

}  // namespace
