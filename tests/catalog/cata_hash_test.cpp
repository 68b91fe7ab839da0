// The catalog cache primitives: the exact bucket and stripe of a key, the
// id text of i8toa, duplicate keys found latest first, case folding in the
// key comparison, and add/find/remove from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cata_env.h"
#include "catalog/core/cata_hash.h"

using namespace cata_test;

TEST(CataHashTest, Bucket_ExactSchemeAndStripe) {
  struct Case {
    const char *key;
    uint32_t size, bucket;
  } cases[] = {
      {"T01|0|??|1", 8192, 3369},   // h = -1643912624, r = -783063
      {"", 8192, 0},
      {"\xFF", 8192, 8191},         // a high byte counts as -1, not 255
      {"\x80", 8192, 8064},         // -128
      {"A", 8192, 65},
      {"T01|0|??|1", 1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(cata_hash_bucket(c.key, c.size), c.bucket) << "key " << c.key << " size " << c.size;
  }
  EXPECT_EQ(cata_hash_bucket("T01|0|??|1", 8192) % CATA_STRIPES, 41u);
}

TEST(CataHashTest, I8toa_SignedDecimal) {
  struct Case {
    int64_t v;
    const char *text;
  } cases[] = {{0, "0"},
               {1, "1"},
               {-1, "-1"},
               {2147483647, "2147483647"},
               {-2147483648LL, "-2147483648"},
               {INT64_MAX, "9223372036854775807"},
               {INT64_MIN, "-9223372036854775808"}};
  for (const Case &c : cases) {
    char buf[21];
    memset(buf, 'x', sizeof buf);
    int n = i8toa(c.v, buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(n, (int)strlen(c.text));
  }
}

TEST(CataHashTest, Entries_DuplicatesAndMisses) {
  CataEnv env;
  int a = 1, b = 2;
  const char *k = "ZZ|dup|1";
  EXPECT_EQ(cata_hash_get(k), nullptr);
  EXPECT_EQ(cata_hash_remove(k), nullptr) << "a miss changes nothing";
  EXPECT_EQ(cata_hash_get(nullptr), nullptr);
  EXPECT_EQ(cata_hash_remove(nullptr), nullptr);
  cata_hash_add(k, &a);
  cata_hash_add(k, &b);
  EXPECT_EQ(cata_hash_get(k), &b) << "the later add is found first";
  EXPECT_EQ(cata_hash_remove(k), &b);
  EXPECT_EQ(cata_hash_get(k), &a);
  EXPECT_EQ(cata_hash_remove(k), &a);
  EXPECT_EQ(cata_hash_get(k), nullptr);
}

// Keys with bytes above 0x7F (a name in a multi-byte character set) and
// keys that differ only in letter case, with folding on and off.
TEST(CataHashTest, Compare_CaseFoldingAndHighBytes) {
  CataEnv env;
  int v = 7;
  const char *utf8 = "ZZ|\xE5\x90\x8D\xE5\xAD\x97|\xC3\xA9";   // 名字|é
  cata_hash_add(utf8, &v);
  EXPECT_EQ(cata_hash_get(utf8), &v);
  EXPECT_EQ(cata_hash_get("ZZ|\xE5\x90\x8D\xE5\xAD\x97|\xC3\x89"), nullptr) << "É is not é: only a-z fold";
  EXPECT_EQ(cata_hash_remove(utf8), &v);

  // Two keys that land in one bucket yet differ only in case: found as one
  // key with folding on, as two with it off. ("ZZ|a" and "ZZ|A" hash apart,
  // so search for a colliding pair of that shape.)
  std::string lo, up;
  for (int i = 0; i < 100000 && lo.empty(); ++i) {
    std::string l = "zz|k" + std::to_string(i), u = l;
    for (char &ch : u) ch = (char)toupper((unsigned char)ch);
    if (cata_hash_bucket(l.c_str(), 8192) == cata_hash_bucket(u.c_str(), 8192)) lo = l, up = u;
  }
  ASSERT_FALSE(lo.empty());
  cata_hash_add(up.c_str(), &v);
  g_cata_caps = 1;
  EXPECT_EQ(cata_hash_get(lo.c_str()), &v);
  g_cata_caps = 0;
  EXPECT_EQ(cata_hash_get(lo.c_str()), nullptr);
  EXPECT_EQ(cata_hash_remove(lo.c_str()), nullptr);
  EXPECT_EQ(cata_hash_remove(up.c_str()), &v);
}

// Eight threads add, find and remove keys of their own and read a shared
// set that never changes; every thread must always see its own and the
// shared values, and nothing may be left behind.
TEST(CataHashTest, Stress_ThreadsAddFindRemove) {
  CataEnv env;
  constexpr int SHARED = 200, THREADS = 8, ROUNDS = 3000;
  static int shared_vals[SHARED];
  std::vector<std::string> shared_keys;
  for (int i = 0; i < SHARED; ++i) {
    shared_keys.push_back("ZS|" + std::to_string(i));
    cata_hash_add(shared_keys.back().c_str(), &shared_vals[i]);
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; ++t) {
    ts.emplace_back([&, t] {
      ThdScope thd;
      int mine[16];
      for (int r = 0; r < ROUNDS; ++r) {
        char key[64];
        snprintf(key, sizeof key, "ZT|%d|%d", t, r % 16);
        int *val = &mine[r % 16];
        cata_hash_add(key, val);
        if (cata_hash_get(key) != val) ++bad;
        int s = (r * 7 + t) % SHARED;
        if (cata_hash_get(shared_keys[s].c_str()) != &shared_vals[s]) ++bad;
        if (cata_hash_remove(key) != val) ++bad;
        if (cata_hash_get(key) != nullptr) ++bad;
      }
    });
  }
  for (auto &th : ts) th.join();
  EXPECT_EQ(bad.load(), 0);
  for (int i = 0; i < SHARED; ++i) EXPECT_EQ(cata_hash_remove(shared_keys[i].c_str()), &shared_vals[i]);
}
