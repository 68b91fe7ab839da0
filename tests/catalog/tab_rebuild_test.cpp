// Table rebuild building blocks that need no catalog rows: the deep copy
// of partition bound keys, the scratch descriptor of a table's old
// definition (independent of the source's memory, every partition online,
// no hash bounds), and the column lists of the internal copy statement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/table/tab_rebuild.h"
#include "catalog/table/table.h"
#include "cata_env.h"
#include "storage/btree/bt_search.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"
#include "types/zm_var.h"

using namespace cata_test;

namespace tab_rebuild_test {

// The type is given by name only, so a column list can be written before the type table exists;
// TabFix looks the name up.
struct Col {
  const char *name;
  const char *type;
  int scale;
};

// A table whose name, field array and field names all live in a memory context of its own, so the
// destructor can release everything at once. The context hangs under cata_mem, so a test must set
// up CataEnv first.
struct TabFix {
  Table t{};
  explicit TabFix(const std::vector<Col> &cols, const char *name = "T") {
    // The function-local static builds the type and conversion tables once per process, before the
    // first get_sys_type below.
    static bool types = [] {
      init_dtype_tab();
      init_converts_map();
      return true;
    }();
    (void)types;
    t.mem = (MemCtx *)create_link_mem(cata_mem, true);
    t.name = mc_strdup(t.mem, name);
    t.db_id = 1;
    t.obj_id = 0x100123;
    t.schema_id = 7;
    t.obj_type = 5;
    t.field_num = (int)cols.size();
    t.fields = (FieldInfo *)mc_alloc0(t.mem, (uint32_t)(sizeof(FieldInfo) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      FieldInfo &f = t.fields[i];
      f.name = mc_strdup(t.mem, cols[i].name);
      f.type = get_sys_type(cols[i].type);
      // A type name that is not found gives type id 0 instead of a read through null.
      f.type_id = f.type ? f.type->type_id : 0;
      f.scale = cols[i].scale;
    }
    t.gsto_no = 301;
    // An unpartitioned table has no separate store list: the pointer leads to its own gsto_no. A
    // plain copy of the struct would therefore still point into the source.
    t.gsto_nos = &t.gsto_no;
  }
  ~TabFix() {
    // The context is cleared while it is still valid, and only then is its own block given back to
    // its owner.
    t.mem->clear(t.mem);
    mc_free(mc_owner(t.mem), t.mem);
  }
};

Key *make_key(MemCtx *m, const std::vector<KeyEntry> &ents) {
  auto *k = (Key *)mc_alloc0(m, sizeof(Key));
  k->count = (int32_t)ents.size();
  // An empty list still allocates one entry, so ent never comes from a request for zero bytes.
  k->ent = (KeyEntry *)mc_alloc0(m, (uint32_t)(sizeof(KeyEntry) * (ents.empty() ? 1 : ents.size())));
  for (size_t i = 0; i < ents.size(); ++i) k->ent[i] = ents[i];
  return k;
}

TEST(TabRebuildTest, CloneKeyCopiesBoundsAndOwnsLongBytes) {
  CataEnv env;
  MemCtx *src_mem = (MemCtx *)create_link_mem(cata_mem, true);
  const std::string long_text = "a bound longer than eight bytes";
  KeyEntry exact{};
  exact.type_id = 5;
  var_set_scalar<int32_t>(&exact.val, 42);
  KeyEntry text{};
  text.type_id = 30;
  mcSetData(src_mem, &text.val, long_text.data(), (uint32_t)long_text.size());
  KeyEntry above{};
  above.type_id = 5;
  // An open bound carries no value: val stays null and the sign of bound alone tells above from
  // below.
  above.bound = 1;
  KeyEntry below{};
  below.type_id = 5;
  below.bound = -1;
  Key *src = make_key(src_mem, {exact, text, above, below});

  Key *copy = clone_key(src);
  ASSERT_EQ(copy->count, 4);
  EXPECT_EQ(var_get<int32_t>(&copy->ent[0].val), 42);
  EXPECT_EQ(copy->ent[2].bound, 1);
  EXPECT_EQ(copy->ent[3].bound, -1);
  EXPECT_TRUE(var_is_null(&copy->ent[2].val));
  // The copy's bytes are its own: freeing the source's memory keeps them.
  EXPECT_NE(var_ptr(&copy->ent[1].val), var_ptr(&src->ent[1].val));
  // This comes after the pointer comparison because src and its entries live in src_mem too; from
  // here on only the copy may be read.
  src_mem->clear(src_mem);
  mc_free(mc_owner(src_mem), src_mem);
  ASSERT_EQ(var_len(&copy->ent[1].val), long_text.size());
  EXPECT_EQ(std::string(var_ptr(&copy->ent[1].val), long_text.size()), long_text);

  // An empty key still gets one slot.
  Key empty{};
  // The source has a count of 0 and a null ent, so the clone has to size its array without reading
  // the source's.
  Key *e = clone_key(&empty);
  EXPECT_EQ(e->count, 0);
  EXPECT_NE(e->ent, nullptr);
}

TEST(TabRebuildTest, ScratchCopyOutlivesTheSourceMemory) {
  CataEnv env;
  // Declared outside the block, so the checks run after the source's destructor has released its
  // memory.
  Table *scratch = nullptr;
  {
    TabFix src({{"A", "INTEGER", 0}, {"B", "VARCHAR", 20}}, "SRC");
    src.t.parti_type = 1;  // range
    src.t.parti_num = 3;
    src.t.parti_key_num = 1;
    src.t.parti_keys = (int32_t *)mc_alloc0(src.t.mem, 4);
    src.t.parti_names = (char **)mc_alloc0(src.t.mem, 3 * sizeof(char *));
    src.t.parti_vals = (void **)mc_alloc0(src.t.mem, 3 * sizeof(void *));
    // Replaces the pointer to the single gsto_no that TabFix set, since three partitions need
    // three store numbers.
    src.t.gsto_nos = (uint32_t *)mc_alloc0(src.t.mem, 3 * 4);
    src.t.parti_online = (uint8_t *)mc_alloc0(src.t.mem, 1);  // every partition offline
    for (int p = 0; p < 3; ++p) {
      src.t.parti_names[p] = mc_strdup(src.t.mem, ("P" + std::to_string(p)).c_str());
      KeyEntry b{};
      b.type_id = 5;
      // The upper bounds become 100, 200 and 300, so a mixed-up partition shows in the checks
      // below.
      var_set_scalar<int32_t>(&b.val, (p + 1) * 100);
      src.t.parti_vals[p] = make_key(src.t.mem, {b});
      src.t.gsto_nos[p] = 400 + (uint32_t)p;
    }
    scratch = dup_temp_table(&src.t, "ALT_TMP__S1231");
    // Changes to the source after the copy do not reach it.
    src.t.fields[1].name = "CHANGED";
    // If the copy shared this array, it would show 999 where 400 is expected.
    src.t.gsto_nos[0] = 999;
  }
  EXPECT_STREQ(scratch->name, "ALT_TMP__S1231");
  EXPECT_EQ(scratch->obj_id, 0x100123);
  EXPECT_EQ(scratch->temp_type, 0);
  EXPECT_TRUE(scratch->rebuild_copy);
  EXPECT_EQ(scratch->idx_num, 0);
  ASSERT_EQ(scratch->field_num, 2);
  EXPECT_STREQ(scratch->fields[1].name, "B");
  ASSERT_EQ(scratch->parti_num, 3);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(scratch->gsto_nos[p], 400u + (uint32_t)p);
    EXPECT_EQ(std::string(scratch->parti_names[p]), "P" + std::to_string(p));
    EXPECT_EQ(var_get<int32_t>(&((Key *)scratch->parti_vals[p])->ent[0].val), (p + 1) * 100);
    // Partition p is bit p of the first byte, giving masks 1, 2 and 4. The source byte was 0, so
    // these bits cannot have been copied from it.
    EXPECT_TRUE(scratch->parti_online[0] & (1u << p)) << p;
  }
}

TEST(TabRebuildTest, HashPartitionsCarryNoBoundsAndSingleStoreStaysOwn) {
  CataEnv env;
  TabFix src({{"A", "INTEGER", 0}});
  Table *plain = dup_temp_table(&src.t, "S0");
  EXPECT_EQ(plain->gsto_no, 301u);
  // The pointer must lead into the new table, not to the source's gsto_no, which holds the same
  // 301.
  EXPECT_EQ(plain->gsto_nos, &plain->gsto_no);
  src.t.parti_type = 3;  // hash
  src.t.parti_num = 2;
  // The source gets a real array with null entries, so the null expected below shows that the copy
  // drops the array itself.
  src.t.parti_vals = (void **)mc_alloc0(src.t.mem, 2 * sizeof(void *));
  src.t.gsto_nos = (uint32_t *)mc_alloc0(src.t.mem, 8);
  Table *hashed = dup_temp_table(&src.t, "S1");
  EXPECT_EQ(hashed->parti_vals, nullptr);
}

TEST(TabRebuildTest, TransferListsByNameWithNullWhereTypesDoNotConvert) {
  CataEnv env;
  TabFix old_t({{"A", "INTEGER", 0}, {"GONE", "INTEGER", 0}, {"C", "CHAR", 20}, {"Q\"T", "INTEGER", 0},
                {"G", "POINT", 0}});
  TabFix new_t({{"A", "BIGINT", 0}, {"C", "INTEGER", 0}, {"Q\"T", "INTEGER", 0}, {"G", "DATE", 0}});
  // GONE has no partner in the new table and appears in neither list. C is kept although CHAR
  // becomes INTEGER, because that conversion exists.
  TransferLists l = transfer_lists(&old_t.t, &new_t.t);
  // A point never becomes a date: the column is copied as NULL; inner
  // quotes are doubled.
  EXPECT_EQ(l.targets, "\"A\",\"C\",\"Q\"\"T\",\"G\"");
  // The null holds the fourth place, so that each selected value still lines up with its target
  // column.
  EXPECT_EQ(l.selects, "\"A\",\"C\",\"Q\"\"T\",null");
}

}  // namespace tab_rebuild_test
