// The per-database id counters over a fake SYS_DATABASES row: first ids,
// the package-id ceiling (1130), a missing row (284), the row released on
// every path, and error 245 while the catalog cursor is not there.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cata_env.h"
#include "catalog/core/db_counter.h"

using namespace cata_test;

namespace {

// db id -> column -> value; rows opened and not yet closed.
std::map<int, std::map<std::string, int64_t>> rows;
int open_rows = 0;

void fake_rows() {
  CataIf c{};
  c.db_row_open = [](int db) -> void * {
    auto it = rows.find(db);
    if (it == rows.end()) return nullptr;
    ++open_rows;
    return &it->second;
  };
  c.db_row_get = [](void *r, const char *col) { return (*(std::map<std::string, int64_t> *)r)[col]; };
  c.db_row_update = [](void *r, const char *col, int64_t v) { (*(std::map<std::string, int64_t> *)r)[col] = v; };
  c.db_row_close = [](void *) { --open_rows; };
  set_cata_if(c);
}

}  // namespace

TEST(DbCounterTest, Sequences_AndCeilings) {
  CataEnv env;
  fake_rows();
  rows.clear();
  open_rows = 0;
  rows[601] = {{"MAX_OBJ_ID", 0}, {"MAX_USER_ID", 5}, {"MAX_PACK_ID", 0}};
  EXPECT_EQ(alloc_oid(601), 0x100000);
  EXPECT_EQ(alloc_oid(601), 0x100001);
  EXPECT_EQ(rows[601]["MAX_OBJ_ID"], 0x100002);
  EXPECT_EQ(alloc_uid(601), 5);
  EXPECT_EQ(alloc_uid(601), 6);
  EXPECT_EQ(alloc_pack_id(601), 0x2000);
  EXPECT_EQ(alloc_pack_id(601), 0x2001);

  struct Case {
    const char *col;
    int64_t old;
    int want;       // id, or -error number
    int64_t after;
  } cases[] = {
      {"MAX_OBJ_ID", 0xFFFFF, 0x100000, 0x100001},
      {"MAX_OBJ_ID", 0x100000, 0x100000, 0x100001},
      {"MAX_OBJ_ID", 0x234567, 0x234567, 0x234568},
      {"MAX_PACK_ID", 0x1FFF, 0x2000, 0x2001},
      {"MAX_PACK_ID", 0xFFFFF, 0xFFFFF, 0x100000},
      {"MAX_PACK_ID", 0x100000, -1130, 0x100000},
  };
  for (const Case &c : cases) {
    rows[601][c.col] = c.old;
    int got;
    if (std::string(c.col) == "MAX_OBJ_ID") {
      got = alloc_oid(601);
    } else {
      int err = CATA_ERR(got = alloc_pack_id(601));
      if (err) got = -err;
    }
    EXPECT_EQ(got, c.want) << c.col << " from " << c.old;
    EXPECT_EQ(rows[601][c.col], c.after) << c.col << " from " << c.old;
  }
  EXPECT_EQ(open_rows, 0) << "the row is released on every path, errors too";

  EXPECT_EQ(CATA_ERR(alloc_oid(602)), OPEN_DB_ERR);
  EXPECT_EQ(CATA_ERR(alloc_uid(602)), OPEN_DB_ERR);
  EXPECT_EQ(CATA_ERR(alloc_pack_id(602)), OPEN_DB_ERR);
  EXPECT_EQ(env.thd()->err_level, 3);
}

TEST(DbCounterTest, NoCatalogCursor_NotSupported) {
  CataEnv env;
  EXPECT_EQ(CATA_ERR(alloc_oid(601)), ERR_NO_SUPPORT);
  EXPECT_EQ(CATA_ERR(alloc_pack_id(601)), ERR_NO_SUPPORT);
}
