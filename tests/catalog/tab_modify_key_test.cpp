// The change-record key's choice over the table's primary and unique
// indexes, and its fall-back to every comparable column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/table/tab_modify_key.h"
#include "catalog/table/table.h"
#include "cata_env.h"
#include "types/ttype.h"

using namespace cata_test;

namespace {

// One column of a test table: the type name goes to get_sys_type, and scale is stored unchanged in
// the field. For CHAR it is the length; the NUMERIC case packs 10 into the upper 16 bits and 2
// into the lower, so the raw value 655362 must not be compared as a length with CHAR's 20.
struct KeyCol {
  const char *type;
  int32_t scale;
};
// An index: kind letter ('P' primary, 'U' unique, 'N' plain) and its
// columns by number.
struct KeyIdx {
  char kind;
  std::vector<int32_t> cols;
};

// A table of those columns and indexes in memory of its own.
struct KeyTab {
  Table t{};
  KeyTab(const std::vector<KeyCol> &cols, const std::vector<KeyIdx> &idxs) {
    // A function-local static runs its initialiser once per process, so the type table is filled
    // before the first get_sys_type below and not again for later tables.
    static bool types = [] {
      init_dtype_tab();
      return true;
    }();
    (void)types;
    t.mem = (MemCtx *)create_link_mem(cata_mem, true);
    t.field_num = (int32_t)cols.size();
    t.fields = (FieldInfo *)mc_alloc0(t.mem, (uint32_t)(sizeof(FieldInfo) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      FieldInfo &f = t.fields[i];
      f.name = "C";
      f.type = get_sys_type(cols[i].type);
      f.type_id = f.type ? f.type->type_id : 0;
      f.scale = cols[i].scale;
    }
    t.idx_num = (int32_t)idxs.size();
    // The extra zeroed slot leaves a null pointer after the last index and keeps the request above
    // zero bytes for a table without indexes.
    t.indexes = (Index **)mc_alloc0(t.mem, (uint32_t)(sizeof(Index *) * (idxs.size() + 1)));
    for (size_t i = 0; i < idxs.size(); ++i) {
      auto *x = (Index *)mc_alloc0(t.mem, sizeof(Index));
      x->is_primary = idxs[i].kind == 'P';
      // A primary key counts as unique too: 'P' sets both flags, 'U' this one alone, 'N' neither.
      x->is_unique = idxs[i].kind != 'N';
      x->key_num = (int32_t)idxs[i].cols.size();
      x->keys = (IdxKey *)mc_alloc0(t.mem, (uint32_t)(sizeof(IdxKey) * idxs[i].cols.size()));
      for (size_t k = 0; k < idxs[i].cols.size(); ++k) {
        x->keys[k].field_no = idxs[i].cols[k];
        // Copied from the column, so the fields must be filled before the indexes; cols holds
        // zero-based positions in that array.
        x->keys[k].type_id = t.fields[idxs[i].cols[k]].type_id;
      }
      t.indexes[i] = x;
    }
  }
  ~KeyTab() {
    t.mem->clear(t.mem);
    mc_free(mc_owner(t.mem), t.mem);
  }
  std::vector<int32_t> key() const { return std::vector<int32_t>(t.modify_keys, t.modify_keys + t.modify_key_num); }
};

TEST(TabModifyKeyTest, Choice) {
  // Declared before any KeyTab, so it is destroyed after them, as their contexts hang under
  // cata_mem.
  CataEnv env;
  struct {
    const char *what;
    std::vector<KeyCol> cols;
    std::vector<KeyIdx> idxs;
    // Column numbers in key order; empty when no key can be formed.
    std::vector<int32_t> want;
  } cases[] = {
      {"a FLOAT primary key loses to a two-column unique key",
       {{"FLOAT", 0}, {"INTEGER", 0}, {"INTEGER", 0}},
       {{'P', {0}}, {'U', {1, 2}}},
       {1, 2}},
      {"fewer entries first", {{"INTEGER", 0}, {"INTEGER", 0}, {"CHAR", 200}}, {{'U', {0, 1}}, {'U', {2}}}, {2}},
      {"INTEGER (4) before CHAR(20)", {{"CHAR", 20}, {"INTEGER", 0}}, {{'U', {0}}, {'U', {1}}}, {1}},
      {"NUMERIC counts its precision", {{"CHAR", 20}, {"NUMERIC", 10 << 16 | 2}}, {{'U', {0}}, {'U', {1}}}, {1}},
      {"equal lengths keep the first", {{"INTEGER", 0}, {"INTEGER", 0}}, {{'U', {1}}, {'P', {0}}}, {1}},
      {"plain indexes do not count", {{"INTEGER", 0}, {"DOUBLE", 0}}, {{'N', {0}}}, {0}},
      {"no key: every comparable column but FLOAT and DOUBLE",
       {{"INTEGER", 0}, {"DOUBLE", 0}, {"BLOB", 0}, {"CHAR", 10}},
       {},
       {0, 3}},
      {"nothing comparable", {{"DOUBLE", 0}, {"BLOB", 0}}, {}, {}},
  };
  for (const auto &c : cases) {
    KeyTab kt(c.cols, c.idxs);
    ASSERT_NE(kt.t.fields[0].type, nullptr) << c.what;
    build_modify_key(&kt.t, false);
    EXPECT_EQ(kt.key(), c.want) << c.what;
    // The flag is expected on fall-back columns as well, such as 0 and 3 in the case without
    // indexes.
    for (int32_t col : c.want) EXPECT_EQ(kt.t.fields[col].indexed, 1) << c.what;
  }
}

// Chosen once unless forced: a new unique index takes over only when the
// choice is made again with force.
TEST(TabModifyKeyTest, ForceChoosesAgain) {
  CataEnv env;
  KeyTab kt({{"CHAR", 30}, {"INTEGER", 0}}, {{'U', {0}}, {'N', {1}}});
  build_modify_key(&kt.t, false);
  EXPECT_EQ(kt.key(), std::vector<int32_t>{0});
  // INTEGER's 4 now beats CHAR's 30, so a fresh choice would give column 1; the unforced call must
  // still keep column 0.
  kt.t.indexes[1]->is_unique = 1;
  build_modify_key(&kt.t, false);
  EXPECT_EQ(kt.key(), std::vector<int32_t>{0});
  build_modify_key(&kt.t, true);
  EXPECT_EQ(kt.key(), std::vector<int32_t>{1});
}

}  // namespace
