// Loading a table's partition fields from SYS_PARTIS and SYS_SUBPARTIS
// rows: names, bound Keys (markers, and expressions through the door's
// test double), online bits, store numbers by partition and sub-partition,
// and a partition number beyond the table's count refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/parti/parti_if.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_load.h"
#include "catalog/parti/parti_route.h"
#include "common/err_of.h"
#include "tests/catalog/tab_rows_env.h"

using tab_rows_test::TabRowsEnv;

namespace {

constexpr int32_t LOAD_TID = 0x100a01;
constexpr uint32_t LOAD_GSTO = 780;

struct PartiLoadEnv : TabRowsEnv {
  Table *t;
  PartiLoadEnv() : TabRowsEnv({"SYS_PARTIS", "SYS_SUBPARTIS"}, LOAD_GSTO) {
    PartiIf f{};
    // Integer bound lists "a, b" as INTEGER values.
    f.eval_bound = [](const Table *, MemCtx *mem, const int32_t *, int32_t n, Key *k, const char *text, bool) {
      const char *p = text;
      for (int32_t i = 0; i < n && *p; ++i) {
        k->ent[i].type_id = TID_I4;
        k->ent[i].bound = 0;
        int32_t v = (int32_t)strtol(p, const_cast<char **>(&p), 10);
        mcSetData(mem, &k->ent[i].val, &v, 4);
        while (*p == ',' || *p == ' ') ++p;
      }
    };
    set_parti_if(f);
    t = (Table *)mc_alloc0(curr_mem(), sizeof(Table));
    t->mem = curr_mem();
    t->db_id = 1;
    t->obj_id = LOAD_TID;
    static FieldInfo cols[2] = {};
    cols[0].type = cols[1].type = SysTypeI4;
    cols[0].type_id = cols[1].type_id = TID_I4;
    t->field_num = 2;
    t->fields = cols;
    static int32_t pk = 0, sk = 1;
    t->parti_type = PARTI_RANGE;
    t->parti_num = 3;
    t->parti_key_num = 1;
    t->parti_keys = &pk;
    t->subparti_key_num = 1;
    t->subparti_keys = &sk;
    t->subparti_num = 1;
  }
  ~PartiLoadEnv() { reset_parti_if(); }

  void parti(int32_t no, const char *name, const char *val, bool online, const void *stores, int len) {
    add("SYS_PARTIS", [&](Record *r, Table *st) {
      set_field_i4(r, st, "DB_ID", 1);
      set_field_i4(r, st, "TABLE_ID", LOAD_TID);
      set_field_i4(r, st, "PARTI_NO", no);
      set_field_str(r, st, "PARTI_NAME", name);
      if (val) set_field_str(r, st, "PARTI_VAL", val);
      set_field_bool(r, st, "ONLINE", online ? 1 : 0);
      if (len == 4)
        set_field_i4(r, st, "GSTO_NOS", *(const int32_t *)stores);
      else
        set_field_data(r, st, "GSTO_NOS", stores, len);
    });
  }
  void subparti(int32_t no, const char *name, const char *val) {
    add("SYS_SUBPARTIS", [&](Record *r, Table *st) {
      set_field_i4(r, st, "DB_ID", 1);
      set_field_i4(r, st, "TABLE_ID", LOAD_TID);
      set_field_i4(r, st, "SUBPARTI_NO", no);
      set_field_str(r, st, "SUBPARTI_NAME", name);
      if (val) set_field_str(r, st, "SUBPARTI_VAL", val);
    });
  }
};

TEST(PartiLoadTest, RangeTableFieldsFromRows) {
  PartiLoadEnv e;
  int32_t g[3] = {(int32_t)LOAD_GSTO, (int32_t)LOAD_GSTO + 1, (int32_t)LOAD_GSTO};
  // Rows in another order than their numbers.
  e.parti(2, "PMAX", "MAXVALUES", true, &g[2], 4);
  e.parti(0, "P10", "10", true, &g[0], 4);
  e.parti(1, "P20", "20", false, &g[1], 4);
  load_table_partis(e.t);
  EXPECT_STREQ(e.t->parti_names[0], "P10");
  EXPECT_STREQ(e.t->parti_names[2], "PMAX");
  EXPECT_EQ(e.t->parti_online[0], 0x05);
  EXPECT_EQ(e.t->gsto_nos[1], LOAD_GSTO + 1);
  EXPECT_EQ(((Key *)e.t->parti_vals[2])->ent[0].bound, KEY_ABOVE);
  // The loaded bounds route.
  ZMVar cells[2] = {};
  Record rec{2, cells};
  const std::pair<int32_t, int32_t> cases[] = {{9, 0}, {10, 1}, {20, 2}};
  for (auto [k, want] : cases) {
    var_set_scalar<int32_t>(&cells[0], k);
    EXPECT_EQ(get_parti_no(e.t, &rec), want) << k;
  }
}

TEST(PartiLoadTest, SubpartitionStoresAndTemplate) {
  PartiLoadEnv e;
  e.t->parti_num = 2;
  e.t->subparti_type = PARTI_LIST;
  e.t->subparti_num = 2;
  uint32_t s0[2] = {LOAD_GSTO, LOAD_GSTO + 1}, s1[2] = {LOAD_GSTO + 1, LOAD_GSTO};
  e.parti(0, "P0", "5", true, s0, 8);
  e.parti(1, "P1", "MAXVALUES", true, s1, 8);
  e.subparti(1, "S_OTHER", "othervalues");
  e.subparti(0, "S1", "1");
  load_table_partis(e.t);
  EXPECT_EQ(e.t->gsto_nos[0], LOAD_GSTO);
  EXPECT_EQ(e.t->gsto_nos[1], LOAD_GSTO + 1);
  EXPECT_EQ(e.t->gsto_nos[2], LOAD_GSTO + 1);
  EXPECT_EQ(e.t->gsto_nos[3], LOAD_GSTO);
  EXPECT_STREQ(e.t->subparti_names[1], "S_OTHER");
  EXPECT_EQ(((Key *)e.t->subparti_vals[1])->ent[0].bound, KEY_ABOVE);
  EXPECT_EQ(var_get<int32_t>(&((Key *)e.t->subparti_vals[0])->ent[0].val), 1);
}

TEST(PartiLoadTest, NumberBeyondTheCountIsRefused) {
  PartiLoadEnv e;
  int32_t g = (int32_t)LOAD_GSTO;
  e.parti(3, "P3", "30", true, &g, 4);
  EXPECT_EQ(err_of([&] { load_table_partis(e.t); }), ERR_TUP_DATA);
}

}  // namespace
