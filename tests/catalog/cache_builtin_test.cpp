// Cached built-in resolutions and notify items: the method key's own form
// (name folded, argument type names as given), operators added twice,
// conversions and aggregates, and notify items per database.
#include <gtest/gtest.h>

#include "cata_env.h"
#include "catalog/core/cache_builtin.h"
#include "types/ttype.h"

using namespace cata_test;

namespace {

// Checks the cached built-ins twice over: through the cache_* calls, and by reading the raw key
// with cata_hash_get, so that a change of key form fails even when add and get still agree. The
// statics serve as addresses to compare; their values are not read. The cache outlives each test,
// so every test takes out what it added. named gives a descriptor that is zero except for its name
// pointer.
TType named(const char *name) {
  TType t{};
  t.name = name;
  return t;
}

}  // namespace

TEST(CacheBuiltinTest, Method_KeyFormAndFolding) {
  CataEnv env;
  static int length_rec, now_rec, many_rec;
  TType vc = named("VARCHAR"), anon = named(nullptr), vc_lower = named("varchar");
  const TType *one[] = {&vc};
  cache_add_method("length", one, 1, &length_rec);
  EXPECT_EQ(cata_hash_get("T5|LENGTH(VARCHAR,)"), &length_rec);
  EXPECT_EQ(cache_get_method("LENGTH", one, 1), &length_rec) << "name folded";
  const TType *lower[] = {&vc_lower};
  // CataEnv turns folding on, so the key comparison itself would match varchar with VARCHAR. The
  // miss comes from the bucket, which is computed from the bytes as given; another type name tried
  // here must not share a bucket with its upper-case form.
  EXPECT_EQ(cache_get_method("LENGTH", lower, 1), nullptr) << "type names are not folded";
  static int other;
  cache_add_method("LENGTH", one, 1, &other);   // mapped already: kept
  EXPECT_EQ(cache_get_method("LENGTH", one, 1), &length_rec);

  cache_add_method("NOW", nullptr, 0, &now_rec);
  EXPECT_EQ(cata_hash_get("T5|NOW()"), &now_rec);

  // A descriptor without a name adds only its ","; a long list still works.
  const TType *six[] = {&vc, &anon, &vc, &vc, &vc, &vc};
  // Five named descriptors and one nameless give "VARCHAR," five times and one bare ",", so the
  // second argument still holds its place as two commas in a row.
  cache_add_method("F", six, 6, &many_rec);
  EXPECT_EQ(cata_hash_get("T5|F(VARCHAR,,VARCHAR,VARCHAR,VARCHAR,VARCHAR,)"), &many_rec);
  cache_del_method("F", six, 6);
  cache_del_method("length", one, 1);
  cache_del_method("NOW", nullptr, 0);
  EXPECT_EQ(cache_get_method("LENGTH", one, 1), nullptr);
  EXPECT_EQ(cache_get_method("F", six, 6), nullptr);
}

TEST(CacheBuiltinTest, OperatorConvertAggr_Keys) {
  CataEnv env;
  static int op1, op2, conv, agg;
  cache_add_operator(nullptr, "-", "INT", &op1);
  EXPECT_EQ(cata_hash_get("T6||-|INT"), &op1) << "a missing left operand is an empty field";
  cache_add_operator("", "-", "int", &op2);      // no presence test: two entries
  // Null and "" build the same key, and the hash finds the latest add first, so op2 hides op1
  // until one delete takes it off. Each add therefore needs its own delete.
  EXPECT_EQ(cache_get_operator("", "-", "INT"), &op2);
  cache_del_operator("", "-", "INT");
  EXPECT_EQ(cache_get_operator("", "-", "INT"), &op1);
  cache_del_operator("", "-", "INT");
  EXPECT_EQ(cache_get_operator("", "-", "INT"), nullptr);

  cache_add_convert("char", "int", &conv);
  EXPECT_EQ(cata_hash_get("T7|CHAR|INT|"), &conv);
  EXPECT_EQ(cache_get_convert("CHAR", "INT"), &conv);
  cache_del_convert("CHAR", "INT");
  EXPECT_EQ(cache_get_convert("CHAR", "INT"), nullptr);

  cache_add_aggr("sum", "bigint", &agg);
  EXPECT_EQ(cata_hash_get("T8|SUM|BIGINT|"), &agg);
  EXPECT_EQ(cache_get_aggr("SUM", "BIGINT"), &agg);
  cache_del_aggr("SUM", "BIGINT");
  EXPECT_EQ(cache_get_aggr("SUM", "BIGINT"), nullptr);
}

TEST(CacheBuiltinTest, NotifyItems_PerDatabase) {
  CataEnv env;
  env.thd()->db_id = 401;
  EXPECT_TRUE(add_notify_item("alert", "one", "first"));
  EXPECT_FALSE(add_notify_item("ALERT", "ONE", "second")) << "names hold a text already";
  ASSERT_NE(find_notify_item("alert", "one"), nullptr);
  EXPECT_STREQ(find_notify_item("alert", "one"), "first");
  EXPECT_NE(cata_hash_get("T9|401|ALERT|ONE"), nullptr);

  env.thd()->db_id = 402;
  EXPECT_EQ(find_notify_item("alert", "one"), nullptr) << "another database, another item";
  EXPECT_TRUE(add_notify_item("alert", "one", "other db"));
  EXPECT_TRUE(remove_notify_item("alert", "one"));
  EXPECT_FALSE(remove_notify_item("alert", "one"));

  env.thd()->db_id = 401;
  EXPECT_STREQ(find_notify_item("alert", "one"), "first");
  EXPECT_TRUE(remove_notify_item("alert", "one"));

  // A null text counts as absent: another add adds another entry.
  EXPECT_TRUE(add_notify_item("n", nullptr, nullptr));
  EXPECT_EQ(find_notify_item("n", nullptr), nullptr);
  EXPECT_FALSE(remove_notify_item("n", nullptr));
  // Null and "" as second name share the key T9|401|N|, so this entry is found before the
  // null-text one and is the one removed. For the null text remove_notify_item answers false,
  // hence the raw remove at the end.
  EXPECT_TRUE(add_notify_item("n", "", "now"));
  EXPECT_STREQ(find_notify_item("n", nullptr), "now");
  EXPECT_TRUE(remove_notify_item("n", nullptr));
  cata_hash_remove("T9|401|N|");   // the entry with the null text
}
