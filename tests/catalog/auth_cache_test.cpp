// Authorisation caches: hashing and sizing, users with aliases, role lists,
// privilege masks, TRUST_IP texts and AuthNot payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cata_env.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_cache.h"
#include "text/md5.h"

namespace {

using cata_test::CataEnv;

// Each test that declares an AuthEnv starts from init_auth_mgr with 32 for all four sizes, and
// some then call it again with other sizes. The check is EXPECT_TRUE because gtest's ASSERT macros
// return from the function and cannot be used in a constructor.
struct AuthEnv : CataEnv {
  AuthEnv() { EXPECT_TRUE(init_auth_mgr(32, 32, 32, 32)); }
};

// Hashes strlen(pass) bytes, so the terminator is not part of the digest. Verifiers and login
// attempts both go through here, which makes them comparable.
std::vector<uint8_t> digest_of(const char *pass) {
  std::vector<uint8_t> d(MD5_DIGEST_LEN);
  str_md5(pass, strlen(pass), d.data());
  return d;
}

// The fixed 2 is the priority that the login test expects back in prio. The structure takes the
// pointers as given, so the verifier, areas and quota have to be alive when cache_add_user is
// called.
UserInfo info_of(const PassVerifier *v, int64_t until, const IpArea *areas = nullptr,
                 const QuotaCtl *q = nullptr) {
  return UserInfo{v, until, 2, areas, q};
}

// A fixed clock: cache_check_login takes the current time as an argument, so expiry can be tested
// one unit past this value without waiting.
constexpr int64_t NOW = 1000000;

TEST(AuthCacheTest, NameBuckets_FoldAsciiOnly) {
  AuthEnv env;
  EXPECT_EQ(auth_name_rem("SYSDBA"), 11684);
  EXPECT_EQ(auth_name_rem("sysdba"), 11684);
  EXPECT_EQ(user_bucket(1, "SYSDBA"), 0u);
  // Bytes above 0x7F can make the hash negative. The bucket must still be a valid index, here 14
  // of 32.
  EXPECT_EQ(auth_name_rem("ab\xE9"), -86710);
  EXPECT_EQ(user_bucket(1, "ab\xE9"), 14u);
  EXPECT_EQ(auth_name_rem(""), 0);
  ASSERT_TRUE(init_auth_mgr(1024, 1024, 1024, 32));
  // The larger table agrees with the smaller one: 416 is 13 * 32, so the same name falls in bucket
  // 0 when there are 32 buckets.
  EXPECT_EQ(user_bucket(1, "SYSDBA"), 416u);

  cache_add_user(1, "ab\xE9", nullptr, 20, info_of(nullptr, NOW), false);
  EXPECT_EQ(cache_find_user(1, "AB\xE9").user_id, 20);
  EXPECT_EQ(cache_find_user(1, "ab\xC9").user_id, 0) << "bytes above 0x7F do not fold";
  EXPECT_EQ(cache_find_user(1, "ab").user_id, 0) << "names match over their whole length";
}

// The bucket count never ends up below the partition count. With 48 partitions the request is 1024
// / 48 = 21 buckets and 48 are made; with 256 it is 4 and 256 are made. 256 partitions are
// accepted, 257 and 0 are refused.
TEST(AuthCacheTest, Sizing_PartitionsBoundBuckets) {
  AuthEnv env;
  struct Case {
    int parts;
    bool ok;
    uint32_t buckets;
  } cases[] = {{32, true, 32}, {48, true, 48}, {256, true, 256}, {257, false, 0}, {0, false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.parts);
    // The inner conditional only keeps the test itself from dividing by zero in the row with 0
    // partitions; init_auth_mgr still receives the 0.
    ASSERT_EQ(init_auth_mgr(1024 / (c.parts ? c.parts : 1), 1024 / (c.parts ? c.parts : 1), 1, c.parts), c.ok);
    if (c.ok) {
      EXPECT_EQ(user_tab_buckets(), c.buckets);
    }
  }
}

TEST(AuthCacheTest, UserWithAlias_FoundUnderBothAndDroppedWhole) {
  AuthEnv env;
  PassVerifier v = pass_make_verifier(digest_of("Secret#123").data(), 1);
  // This overload also files policy and encryption data: 3 and 0x21 come back as one word, 3 in
  // the bits from 48 up and 0x21 at the bottom, and 9 comes back as the encryption id.
  cache_add_user(1, "ALICE", "AL", 200, info_of(&v, NOW), 7, 3, 0x21, 9);
  // The same user filed under a third name (a rename not yet swept).
  cache_add_user(1, "OLD_ALICE", nullptr, 200, info_of(&v, NOW), false);
  cache_add_user(2, "ALICE", nullptr, 200, info_of(&v, NOW), false);
  EXPECT_EQ(cache_find_user(1, "alice").user_id, 200);
  EXPECT_EQ(cache_find_user(1, "al").user_id, 200);
  EXPECT_EQ(cache_get_usr_policy(1, "AL"), (3ull << 48) | 0x21);
  EXPECT_EQ(cache_get_usr_encry_id(1, "ALICE"), 9);
  // Both setters get name and alias, because the two are looked up separately and have to show the
  // same new values afterwards.
  cache_alt_user_policy(1, "ALICE", "AL", 7, (5ull << 48) | 0x3);
  cache_set_user_encry(1, "ALICE", "AL", 4);
  EXPECT_EQ(cache_get_usr_policy(1, "AL"), (5ull << 48) | 0x3);
  EXPECT_EQ(cache_get_usr_encry_id(1, "AL"), 4);

  cache_join_role(1, 200, 5);
  // With true as the last argument the drop cascades by user id. The call names only ALICE and AL,
  // yet OLD_ALICE goes too since it carries id 200, and so does the role list of 200.
  cache_del_user(1, "ALICE", "AL", true);
  EXPECT_EQ(cache_find_user(1, "ALICE").user_id, 0);
  EXPECT_EQ(cache_find_user(1, "AL").user_id, 0);
  EXPECT_EQ(cache_find_user(1, "OLD_ALICE").user_id, 0);
  // Mind the argument order: is_role_member takes the role before the user, while cache_join_role
  // and cache_check_circle take the user first.
  EXPECT_FALSE(is_role_member(1, 5, 200));
  EXPECT_EQ(cache_find_user(2, "ALICE").user_id, 200) << "other databases keep theirs";
  EXPECT_EQ(cache_get_usr_policy(1, "ALICE"), 0u);
}

TEST(AuthCacheTest, DroppedRole_LeavesEveryRoleList) {
  AuthEnv env;
  cache_add_user(1, "R1", nullptr, 50, info_of(nullptr, 0), true);
  cache_join_role(1, 200, 50);
  cache_join_role(1, 201, 50);
  cache_join_role(1, 201, 51);
  // Dropping role 50 with cascade removes it from the lists of its members. User 200 had nothing
  // else and ends with an empty list, user 201 keeps 51.
  cache_del_user(1, "R1", nullptr, true);
  int32_t *ids;
  EXPECT_EQ(get_user_roles(1, 200, &ids), 0);
  // For an empty list the count is 0 and the pointer is set to null, so callers must go by the
  // count before they read ids.
  EXPECT_EQ(ids, nullptr);
  ASSERT_EQ(get_user_roles(1, 201, &ids), 1);
  EXPECT_EQ(ids[0], 51);
}

TEST(AuthCacheTest, RoleLists_NoDuplicatesGrowAndEmpty) {
  AuthEnv env;
  for (int r = 1; r <= 25; r++) cache_join_role(1, 300, 1000 + r);
  // Role 1001 is already in the list, so this second join must leave the count at 25.
  cache_join_role(1, 300, 1001);
  int32_t *ids;
  ASSERT_EQ(get_user_roles(1, 300, &ids), 25);
  for (int i = 0; i < 25; i++) ASSERT_EQ(ids[i], 1001 + i) << i;
  // Role 1011 sits at index 1011 - 1001 = 10. Later entries move down by one and keep their order,
  // so 1012 takes that index.
  cache_disjoin_role(1, 300, 1011);
  ASSERT_EQ(get_user_roles(1, 300, &ids), 24);
  EXPECT_EQ(ids[10], 1012) << "the gap closes";
  // The loop meets 1011 again, which has already left; removing an absent role does nothing.
  // Afterwards the emptied list must accept a new role.
  for (int r = 1; r <= 25; r++) cache_disjoin_role(1, 300, 1000 + r);
  EXPECT_EQ(get_user_roles(1, 300, &ids), 0);
  cache_join_role(1, 300, 7);
  EXPECT_TRUE(is_role_member(1, 7, 300));
}

TEST(AuthCacheTest, CheckCircle_FollowsRoleListsTransitively) {
  AuthEnv env;
  // 10 <- 11 <- 12 (12 is granted to 11, 11 to 10), long lists on the way.
  for (int r = 0; r < 8; r++) cache_join_role(1, 11, 500 + r);
  // Role 12 is joined after the eight filler roles, so the walk from 10 has to get past them in
  // the list of 11 before it can reach 12 and then 13.
  cache_join_role(1, 11, 12);
  cache_join_role(1, 10, 11);
  cache_join_role(1, 12, 13);
  EXPECT_TRUE(cache_check_circle(1, 10, 11));
  EXPECT_TRUE(cache_check_circle(1, 10, 13));
  // The walk goes only from a member to its roles: 12 leads to 13 and never back up to 10.
  EXPECT_FALSE(cache_check_circle(1, 12, 10));
  EXPECT_FALSE(is_role_member(1, 12, 10)) << "membership is the own list only";
  EXPECT_FALSE(cache_check_circle(2, 10, 11));
}

TEST(AuthCacheTest, PrivilegeMasks_OrAndRevoke) {
  AuthEnv env;
  cache_add_auth(1, 200, 0, 0, 0x5);
  cache_add_auth(1, 200, 0, 0, 0x2);
  cache_add_auth(1, 200, -3, 0, 0x8);
  cache_add_auth(1, 200, 77, 1, 0x10);
  EXPECT_EQ(get_auth_mask(1, 200, 0, 0), 0x7u);
  EXPECT_EQ(get_auth_mask(1, 200, -3, 0), 0x8u);
  EXPECT_EQ(get_auth_mask(1, 200, 77, 2), 0u) << "the kind is part of the key";
  // Revoking bits that are not set changes nothing: 0x7 without 0x30 is still 0x7. Revoking 0x7
  // next leaves a mask of 0.
  cache_revoke_auth(1, 200, 0, 0, 0x30);
  EXPECT_EQ(get_auth_mask(1, 200, 0, 0), 0x7u);
  cache_revoke_auth(1, 200, 0, 0, 0x7);
  EXPECT_EQ(get_auth_mask(1, 200, 0, 0), 0u);
  cache_add_auth(1, 200, 0, 0, 0x40);
  EXPECT_EQ(get_auth_mask(1, 200, 0, 0), 0x40u) << "a removed item starts afresh";
  cache_add_auth(2, 200, 77, 1, 0x10);
  cache_join_role(1, 200, 5);
  cache_add_user(1, "BOB", nullptr, 200, info_of(nullptr, NOW), false);
  // Clears more than masks: the users and role lists of database 1 go as well, while database 2
  // keeps its entry under the same user, object and kind.
  cache_remove_all_auths(1);
  EXPECT_EQ(get_auth_mask(1, 200, 77, 1), 0u);
  EXPECT_EQ(cache_find_user(1, "BOB").user_id, 0);
  EXPECT_FALSE(is_role_member(1, 5, 200));
  EXPECT_EQ(get_auth_mask(2, 200, 77, 1), 0x10u);
}

TEST(AuthCacheTest, TrustIp_ParseAndCheck) {
  struct Case {
    const char *text;
    int ranges;
    IpArea a0, a1;
    bool valid;
  } cases[] = {
      {nullptr, 0, {}, {}, true},
      {"", 0, {}, {}, true},
      {"any", 0, {}, {}, true},
      {"10.0.0.1-10.0.0.9,192.168.1.7", 2, {0x0A000001, 0x0A000009}, {0xC0A80107, 0xC0A80107}, true},
      {"10.0.0.1,", 1, {0x0A000001, 0x0A000001}, {}, true},
      {"10.0.0.1,ab", 1, {0x0A000001, 0x0A000001}, {}, true},
      {"bad", 1, {0xFFFFFFFF, 0xFFFFFFFF}, {}, false},
      {"0.0.0.0-10.0.0.1", 1, {1, 0x0A000001}, {}, true},
      {"10.0.0.9-10.0.0.1", 1, {0x0A000009, 0x0A000001}, {}, false},
      {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4,5.5.5.5", 4, {0x01010101, 0x01010101}, {0x02020202, 0x02020202}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    IpArea a[4];
    parse_ip_areas(a, c.text);
    int set = 0;
    for (const IpArea &r : a) set += r.low != 0;
    EXPECT_EQ(set, c.ranges);
    EXPECT_EQ(a[0].low, c.a0.low);
    EXPECT_EQ(a[0].high, c.a0.high);
    EXPECT_EQ(a[1].low, c.a1.low);
    EXPECT_EQ(a[1].high, c.a1.high);
    EXPECT_EQ(check_ip_areas(c.text), c.valid);
  }
}

TEST(AuthCacheTest, CacheCheckLogin_DecisionsAndQuota) {
  AuthEnv env;
  auto d = digest_of("Secret#123");
  PassVerifier v = pass_make_verifier(d.data(), 1);
  IpArea areas[4] = {{0x0A000001, 0x0A000009}, {}, {}, {}};
  QuotaCtl q = quota_unlimited();
  q.limit[QUOTA_SESSIONS] = 2;
  cache_add_user(1, "CAROL", "CA", 210, info_of(&v, NOW, areas, &q), false);
  cache_add_user(1, "NOPASS", nullptr, 211, info_of(nullptr, NOW), false);
  auto wrong = digest_of("Secret#124");
  struct Case {
    const char *name;
    const uint8_t *digest;
    uint32_t ip;
    int64_t now;
    int32_t want;
  } cases[] = {
      {"CAROL", d.data(), 0x0A000005, NOW, 210},  {"ca", d.data(), 0, NOW, 210},
      {"CAROL", d.data(), 0x0A00000A, NOW, 0},    {"CAROL", wrong.data(), 0, NOW, 0},
      {"CAROL", d.data(), 0, NOW + 1, -2},        {"DAVE", d.data(), 0, NOW, -1},
      {"NOPASS", d.data(), 0, NOW, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int8_t prio = 0;
    QuotaCtl got{};
    EXPECT_EQ(cache_check_login(1, c.name, c.digest, c.ip, &prio, &got, c.now), c.want);
    if (c.want > 0) {
      EXPECT_EQ(prio, 2);
      EXPECT_EQ(got.limit[QUOTA_SESSIONS], 2);
    }
  }

  // Sessions count per user, by name or alias alike; a re-filed user keeps
  // its counts.
  int32_t lim, cnt;
  // Returns 1 when the session is counted, 0 when the limit of 2 is reached and -1 for an unknown
  // name.
  EXPECT_EQ(cache_count_session(1, "CAROL", &lim, &cnt), 1);
  EXPECT_EQ(cache_count_session(1, "CA", &lim, &cnt), 1);
  EXPECT_EQ(cache_count_session(1, "CA", &lim, &cnt), 0) << "the alias adds to the name's count";
  EXPECT_EQ(cache_count_session(1, "CAROL", &lim, &cnt), 0);
  EXPECT_EQ(cnt, 2);
  cache_add_user(1, "CAROL", "CA", 210, info_of(&v, NOW, areas, &q), false);
  EXPECT_EQ(cache_count_session(1, "CAROL", &lim, &cnt), 0);
  cache_uncount_session(1, "CA");
  EXPECT_EQ(cache_count_session(1, "CAROL", &lim, &cnt), 1) << "a logout by alias frees a place";
  EXPECT_EQ(cache_count_session(1, "NOBODY", &lim, &cnt), -1);
  // Two sessions are counted here, so five logouts would give -3 without the floor. The next call
  // reports cnt 0 although it counts one, so cnt is the number before the call.
  for (int i = 0; i < 5; i++) cache_uncount_session(1, "CA");
  EXPECT_EQ(cache_count_session(1, "CAROL", &lim, &cnt), 1);
  EXPECT_EQ(cnt, 0) << "never below 0";
  cache_del_user(1, "CAROL", nullptr, false);
  EXPECT_EQ(cache_count_session(1, "CA", &lim, &cnt), 1) << "the alias alone still counts";
}

TEST(AuthCacheTest, AuthNot_AppliesActions) {
  AuthEnv env;
  uint8_t buf[256];
  // Packs a payload for database 1 and hands it straight to the receiver. The returned length is
  // the head alone without a name, or the head plus the name and its terminator, 6 + 1 for ROLE_X.
  auto apply = [&](uint16_t act, int32_t id1, int32_t id2, int8_t kind, uint64_t mask, const char *name) {
    int n = auth_not_pack(buf, act, 1, id1, id2, kind, mask, name);
    on_auth_notify(buf, n);
    return n;
  };
  EXPECT_EQ(apply(AUTH_ROLE_CREATED, 0, 60, 0, 0, "ROLE_X"), AUTH_NOT_HEAD + 7);
  EXPECT_EQ(cache_find_user(1, "ROLE_X").user_id, 60);
  EXPECT_TRUE(cache_find_user(1, "ROLE_X").is_role);
  EXPECT_EQ(apply(AUTH_ROLE_JOINED, 200, 60, 0, 0, nullptr), AUTH_NOT_HEAD);
  EXPECT_TRUE(is_role_member(1, 60, 200));
  // The mask has bits on both sides of bit 32, so a payload that kept only 32 bits would fail
  // here.
  apply(AUTH_GRANTED, 60, 77, 1, 0x100000003ull, nullptr);
  EXPECT_EQ(get_auth_mask(1, 60, 77, 1), 0x100000003ull);
  apply(AUTH_REVOKED, 60, 77, 1, 0x1, nullptr);
  EXPECT_EQ(get_auth_mask(1, 60, 77, 1), 0x100000002ull);
  apply(AUTH_ROLE_LEFT, 200, 60, 0, 0, nullptr);
  EXPECT_FALSE(is_role_member(1, 60, 200));
  apply(AUTH_ROLE_JOINED, 200, 60, 0, 0, nullptr);
  // Actions 0 and 8 are unknown and must be ignored, so role 61 is not joined.
  apply(0, 200, 61, 0, 0, nullptr);
  apply(8, 200, 61, 0, 0, nullptr);
  EXPECT_FALSE(is_role_member(1, 61, 200));
  ASSERT_TRUE(init_audit_mgr(32, 32));
  cache_add_audit(1, 60, 0, 0x3);
  cache_add_audit(1, 61, 0, 0x3);
  // A role is dropped by the same action as a user, and its id travels in id1, whereas
  // AUTH_ROLE_CREATED carries it in id2.
  apply(AUTH_USER_DROPPED, 60, 0, 0, 0, "ROLE_X");
  EXPECT_EQ(cache_find_user(1, "ROLE_X").user_id, 0);
  EXPECT_EQ(cache_get_audit(1, 60, 0), 0u) << "its audit entries go, no rows are read";
  EXPECT_EQ(cache_get_audit(1, 61, 0), 0x3u);
  EXPECT_FALSE(is_role_member(1, 60, 200));

  cache_add_user(1, "ERIN", "ER", 220, info_of(nullptr, NOW), false);
  cache_join_role(1, 220, 5);
  apply(AUTH_USER_ALTERED, 0, 0, 0, 0, "ERIN");
  EXPECT_EQ(cache_find_user(1, "ERIN").user_id, 0);
  EXPECT_EQ(cache_find_user(1, "ER").user_id, 220) << "altered: no cascade";
  EXPECT_TRUE(is_role_member(1, 5, 220));

  // A name without its terminator inside the payload is not read.
  int n = auth_not_pack(buf, AUTH_ROLE_CREATED, 1, 0, 61, 0, 0, "ROLE_Y");
  // The length is one short, which cuts off only the terminator. The call after it is shorter than
  // the head and just has to return.
  on_auth_notify(buf, n - 1);
  EXPECT_EQ(cache_find_user(1, "ROLE_Y").user_id, 0);
  on_auth_notify(buf, AUTH_NOT_HEAD - 1);
}

TEST(AuthCacheTest, Concurrent_JoinsAndChecksOnSharedPartitions) {
  AuthEnv env;
  // Four users over two partitions means at least two of them share one, so the threads really
  // meet. Each thread changes only its own user and reads the role list of the next one.
  ASSERT_TRUE(init_auth_mgr(4, 4, 4, 2));
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([t] {
      ThdScope thd;
      for (int i = 0; i < 200; i++) {
        cache_join_role(1, 400 + t, 600 + i % 20);
        cache_add_auth(1, 400 + t, i, 1, 1);
        (void)cache_check_circle(1, 400 + (t + 1) % 4, 600);
        cache_disjoin_role(1, 400 + t, 600 + (i + 7) % 20);
      }
    });
  for (auto &t : ts) t.join();
  // Object 199 is the last one each thread grants on and nothing is revoked, so the bit must be
  // there whatever the interleaving.
  for (int t = 0; t < 4; t++) EXPECT_EQ(get_auth_mask(1, 400 + t, 199, 1), 1u);
}

}  // namespace
