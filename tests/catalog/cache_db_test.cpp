// Cached databases and schemas: both keys reach one record, flags set by
// id are seen by name, adds of names already cached, uncached answers,
// deletes by id and by name with their listener calls, case folding.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "cata_env.h"
#include "catalog/core/cache_db.h"

using namespace cata_test;

namespace {

// Follows database and schema records from their add, through lookups by id and by name, to their
// delete, and compares the listener calls that the steps leave in listener_log. Records come
// zeroed from cata_mem and pass to the cache with the add; the tests free just the ones an add did
// not take. A log entry reads sign, database id, object id, with 0 in the last place for the
// database itself.
DBInfo *new_db(int id, const char *name) {
  DBInfo *d = new (mc_alloc0(cata_mem, sizeof(DBInfo))) DBInfo();
  d->db_id = id;
  strcpy(d->name, name);
  d->online = true;
  return d;
}

Schema *new_schema(int db, int id, int owner, const char *name) {
  Schema *s = (Schema *)mc_alloc0(cata_mem, sizeof(Schema));
  s->db_id = db;
  s->schema_id = id;
  s->user_id = owner;
  strcpy(s->name, name);
  return s;
}

}  // namespace

TEST(CacheDbTest, DbInfo_BothKeysOneRecord) {
  CataEnv env;
  cache_add_dbinfo("SALES", new_db(101, "SALES"));
  EXPECT_NE(cata_hash_get("T01|0|??|101"), nullptr) << "the id key of the scheme";
  // Equality alone would also hold for two nulls; the check of the id key before it rules that
  // out.
  EXPECT_EQ(cata_hash_get("T1|SALES||"), cata_hash_get("T01|0|??|101"));
  DBInfo by_id, by_name;
  ASSERT_TRUE(cache_get_dbinfo(101, by_id));
  ASSERT_TRUE(cache_get_dbinfo("sales", by_name)) << "folded name";
  EXPECT_EQ(by_id.db_id, 101);
  EXPECT_STREQ(by_name.name, "SALES");
  EXPECT_EQ(listener_log, std::vector<std::string>{"+101,0"});

  EXPECT_FALSE(cache_get_db_reg_modify(101));
  cache_set_db_reg_modify(101, true);
  cache_set_db_encry(101, 9);
  // by_name is the test's own copy, filled before the flags were set, so it has to be read again
  // to show them.
  ASSERT_TRUE(cache_get_dbinfo("SALES", by_name));
  EXPECT_TRUE(by_name.reg_modify) << "set by id, seen by name";
  EXPECT_EQ(by_name.encry_id, 9u);
  EXPECT_TRUE(cache_get_db_reg_modify(101));

  // Adding the name again keeps the cached record and registers again.
  DBInfo *other = new_db(101, "SALES");
  cache_add_dbinfo("SALES", other);
  ASSERT_TRUE(cache_get_dbinfo(101, by_id));
  // The second record was zeroed and never had reg_modify set, so a true flag can only come from
  // the first. As the cache did not take the second one, the test frees it.
  EXPECT_TRUE(by_id.reg_modify) << "the first record stays";
  EXPECT_EQ(listener_log.size(), 2u);
  mc_free(cata_mem, other);

  // Delete by id: both keys go, no listener call.
  listener_log.clear();
  cache_del_dbinfo(101);
  EXPECT_FALSE(cache_get_dbinfo("SALES", by_name));
  EXPECT_FALSE(cache_get_dbinfo(101, by_id));
  EXPECT_TRUE(listener_log.empty());

  // Delete by name unregisters.
  cache_add_dbinfo("HR", new_db(102, "HR"));
  // Drops the "+102,0" of the add, so that the comparison below sees the delete alone.
  listener_log.clear();
  cache_del_dbinfo("Hr");
  EXPECT_FALSE(cache_get_dbinfo(102, by_id));
  EXPECT_EQ(listener_log, std::vector<std::string>{"-102,0"});
}

TEST(CacheDbTest, Uncached_GiveFalseZeroNull) {
  CataEnv env;
  DBInfo out;
  out.db_id = 77;
  EXPECT_FALSE(cache_get_dbinfo(4040, out));
  EXPECT_FALSE(cache_get_dbinfo("NOPE", out));
  EXPECT_EQ(out.db_id, 77) << "out untouched";
  EXPECT_FALSE(cache_get_db_reg_modify(4040));
  cache_set_db_reg_modify(4040, true);   // nothing to set
  cache_set_db_encry(4040, 3);
  cache_del_dbinfo(4040);
  // A delete by name unregisters only when the name was cached; the empty log at the end covers
  // this call too.
  cache_del_dbinfo("NOPE");
  EXPECT_EQ(cache_get_schema_id(4040, "S"), 0);
  EXPECT_EQ(cache_get_schema_owner(4040, 5), 0);
  EXPECT_EQ(cache_get_schema_name(4040, 5), nullptr);
  EXPECT_FALSE(cache_get_schema_reg_modify(4040, 5));
  EXPECT_TRUE(listener_log.empty());
}

TEST(CacheDbTest, Schema_AddLookupsAndDeletes) {
  CataEnv env;
  ASSERT_TRUE(cache_add_schema(201, "SALES", new_schema(201, 7, 33, "SALES")));
  EXPECT_EQ(cata_hash_get("T2|201|SALES|"), cata_hash_get("T02|201|??|7"));
  EXPECT_EQ(cache_get_schema_id(201, "sales"), 7) << "folded in case-folding mode";
  EXPECT_EQ(cache_get_schema_owner(201, 7), 33);
  char *name = cache_get_schema_name(201, 7);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "SALES");
  EXPECT_EQ(mc_owner(name), curr_mem()) << "a copy in the caller's context";
  mc_free(mc_owner(name), name);
  cache_set_schema_reg_modify(201, 7, true);
  EXPECT_TRUE(cache_get_schema_reg_modify(201, 7));
  EXPECT_EQ(listener_log, std::vector<std::string>{"+201,7"});

  // A name cached already: false, no registration, the record stays.
  Schema *dup = new_schema(201, 8, 44, "SALES");
  // "Sales" folds to SALES, so the name decides although id 8 is new. Unlike cache_add_dbinfo, the
  // refused add logs nothing, and the caller still owns dup.
  EXPECT_FALSE(cache_add_schema(201, "Sales", dup));
  mc_free(cata_mem, dup);
  EXPECT_EQ(cache_get_schema_id(201, "SALES"), 7);
  EXPECT_EQ(listener_log.size(), 1u);

  listener_log.clear();
  cache_del_schema(201, 7);
  EXPECT_EQ(cache_get_schema_id(201, "SALES"), 0);
  EXPECT_TRUE(listener_log.empty()) << "delete by id unregisters nothing";

  ASSERT_TRUE(cache_add_schema(201, "HR", new_schema(201, 9, 1, "HR")));
  listener_log.clear();
  cache_del_schema(201, "hr");
  // The delete was given just a name; this lookup by id shows that the id key went too, and the
  // log entry still carries schema id 9.
  EXPECT_EQ(cache_get_schema_owner(201, 9), 0);
  EXPECT_EQ(listener_log, std::vector<std::string>{"-201,9"});
}

// With cata_case_sensitive on, names in another case are other keys.
TEST(CacheDbTest, Schema_CaseSensitive) {
  CataEnv env;
  // Has to come after CataEnv, whose constructor sets the flag to 1; its destructor puts the
  // earlier value back.
  g_cata_caps = 0;
  ASSERT_TRUE(cache_add_schema(202, "Mixed", new_schema(202, 3, 1, "Mixed")));
  EXPECT_EQ(cache_get_schema_id(202, "Mixed"), 3);
  EXPECT_EQ(cache_get_schema_id(202, "MIXED"), 0);
  EXPECT_TRUE(cache_add_schema(202, "MIXED", new_schema(202, 4, 1, "MIXED"))) << "another key";
  cache_del_schema(202, 3);
  cache_del_schema(202, 4);
  EXPECT_EQ(cache_get_schema_id(202, "MIXED"), 0);
}
