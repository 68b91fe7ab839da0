// Constraint loading: the column-list tokenizer and the foreign-key text
// reader, the choice of a parent index, and loading from both sides of a
// foreign key over real SYS_CONSTRAINTS rows (one descriptor per side in
// either order, self-reference, a parent that cannot be opened), and the
// cleanup when a table closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "catalog/cons/cons.h"
#include "catalog/cons/cons_check.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/cons/cons_fk_act.h"
#include "catalog/cons/cons_load.h"
#include "catalog/cons/cons_rows.h"
#include "catalog/core/cache_obj.h"
#include "catalog/seq/seq_int.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "storage/txn/glock_if.h"
#include "tests/catalog/cata_env.h"
#include "tests/catalog/tab_rows_env.h"

using namespace tab_rows_test;

namespace {

// Exercises the constraint loader against in-memory tables and seeded catalog rows, without a real
// table store for the user tables themselves. LoadEnv supplies the SYS_CONSTRAINTS rows and the
// hooks, ConsTab builds the Table structures, and of_kind pulls the resulting descriptors out of a
// table's list. The loading tests seed rows first, then create cached tables, then call
// load_constraints, because the loader reaches the other side of a key through the object cache.
// Tests of the parsing, index choice and default helpers pass uncached tables directly. Hooks are
// process-wide, so whatever a test installs has to be put back before the next one runs.
constexpr int32_t CONS_SCHEMA = 1;
constexpr int32_t PARENT_ID = 0x100301, CHILD_ID = 0x100302, SELF_ID = 0x100303, ORPHAN_ID = 0x100304;

// A cached heap table of INTEGER columns with plain B-tree indexes.
struct ConsTab {
  Table t{};
  // t.indexes points into this vector's buffer, so it must not grow once the constructor has
  // finished.
  std::vector<Index *> idx;
  // keys holds one list per index, made of zero-based positions in cols: {{1, 0}} is one index on
  // the second column and then the first. Pass cache = false when the test hands the Table over
  // itself and no lookup by id has to find it.
  ConsTab(int32_t id, const char *name, std::vector<const char *> cols, std::vector<std::vector<int>> keys,
          bool cache = true)
      : cached_(cache) {
    // The type table has to be filled before get_sys_type below can answer. The static initializer
    // runs it once per process, however many tables are built.
    static bool types = [] {
      init_dtype_tab();
      return true;
    }();
    (void)types;
    t.db_id = 1;
    t.obj_id = id;
    t.schema_id = CONS_SCHEMA;
    t.name = (char *)name;
    t.obj_type = OBJ_TYPE_TABLE;
    t.table_type = TAB_HEAP;
    // Fields, column names and indexes are allocated from this context, so the destructor can
    // release them together instead of one by one.
    t.mem = (MemCtx *)create_link_mem(cata_mem, true);
    t.field_num = (int)cols.size();
    t.fields = (FieldInfo *)mc_alloc0(t.mem, (uint32_t)(sizeof(FieldInfo) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      FieldInfo &f = t.fields[i];
      f.name = mc_strdup(t.mem, cols[i]);
      f.type = get_sys_type("INTEGER");
      f.type_id = f.type->type_id;
    }
    for (auto &k : keys) {
      auto *x = (Index *)mc_alloc0(t.mem, sizeof(Index));
      x->table = &t;
      x->db_id = 1;
      x->key_num = (int)k.size();
      x->key_cols = (int32_t *)mc_alloc0(t.mem, (uint32_t)(sizeof(int32_t) * k.size()));
      for (size_t j = 0; j < k.size(); ++j) x->key_cols[j] = k[j];
      idx.push_back(x);
    }
    // Taken after the loop because push_back may move the buffer; a pointer saved earlier could
    // dangle. With no keys, idx_num is 0 and the pointer is not to be read.
    t.indexes = idx.data();
    t.idx_num = (int)idx.size();
    // Registered last, so that a lookup finds the fields and indexes already in place.
    if (cache) cache_add_obj(1, CONS_SCHEMA, name, &t);
  }
  // The cache entry goes first, while the table it refers to is still intact, and the memory
  // behind fields and indexes follows.
  ~ConsTab() {
    if (cached_) cache_remove_obj(1, t.obj_id);
    MemCtx *m = t.mem;
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
  // The indexes and the cache refer to the address of t, which a copy would not share; a copy
  // would also release the same memory context twice.
  ConsTab(const ConsTab &) = delete;
  ConsTab &operator=(const ConsTab &) = delete;

 private:
  bool cached_;
};

struct LoadEnv : cata_test::CataEnv, TabRowsEnv {
  LoadEnv() : TabRowsEnv({"SYS_CONSTRAINTS"}, 790) {
    reset_cons_expr_if();
    // A table that is not cached does not exist.
    TabOpenIf f{};
    f.obj_info_by_id = [](int32_t, int32_t, ObjInfo &) { return false; };
    set_tab_open_if(f);
  }
  // The open hook outlives this object unless it is reset, and would make tables look missing in
  // later tests.
  ~LoadEnv() { reset_tab_open_if(); }
  // Adds an enabled foreign-key row with a cascading delete. define lists the child columns first
  // and the parent columns second, paired by position. No update action is set, which leaves that
  // column NULL and lets a test see how the loader reads it.
  void fkey(int32_t child, int32_t parent, const char *name, const char *define, bool valid = true) {
    add("SYS_CONSTRAINTS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", child);
      set_field_i4(r, t, "REF_TABLE_ID", parent);
      set_field_str(r, t, "CONS_NAME", name);
      set_field_str(r, t, "CONS_TYPE", "F");
      set_field_str(r, t, "DEFINE", define);
      set_field_str(r, t, "MATCH_TYPE", "F");
      set_field_str(r, t, "DELETE_ACTION", "c");
      set_field_bool(r, t, "ENABLE", 1);
      set_field_bool(r, t, "VALID", valid);
    });
  }
  // Adds a check row stored as valid and without a referenced table. The stored VALID = 1 matters
  // to the test that compares it with the loaded descriptor.
  void check(int32_t table, const char *name, const char *define) {
    add("SYS_CONSTRAINTS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", table);
      set_field_str(r, t, "CONS_NAME", name);
      set_field_str(r, t, "CONS_TYPE", "C");
      set_field_str(r, t, "DEFINE", define);
      set_field_bool(r, t, "ENABLE", 1);
      set_field_bool(r, t, "VALID", 1);
    });
  }
};

// Returns the descriptors of one kind in list order; a table without a list gives an empty result.
// The pointers still belong to the table's list, so don't use them after that list has been
// released.
std::vector<Constraint *> of_kind(const Table &t, int32_t kind) {
  std::vector<Constraint *> out;
  const ConsList *l = cons_list(&t);
  for (int32_t i = 0; l && i < l->n; ++i)
    if (l->items[i]->kind == kind) out.push_back(l->items[i]);
  return out;
}

std::vector<int32_t> arr(const int32_t *a, int n) { return std::vector<int32_t>(a, a + n); }

}  // namespace

TEST(ConsLoadTest, NextTokenReadsQuotedAndPlainNames) {
  struct {
    const char *text;
    std::vector<std::string> tokens;  // "" for a null token
  } cases[] = {
      {"\"A\"\"B\",C", {"A\"B", "C", ""}},
      {"(\"X\",\"Y\")(\"P\")", {"(", "X", "Y", ")", "(", "P", ")", ""}},
      {"\"Q\" DESC", {"Q", " DESC", ""}},
      {",,", {"", ""}},
  };
  for (auto &c : cases) {
    int pos = 0;
    std::string buf;
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      int before = pos;
      // pos carries the read position from one call to the next, so the calls must run in order.
      // For the first text they give A"B, then C, then null at the end; the doubled quote inside
      // the quoted name comes back as one.
      const char *t = next_token(c.text, &pos, buf);
      EXPECT_EQ(t ? std::string(t) : std::string(), c.tokens[i]) << c.text << " token " << i;
      if (!t) {
        EXPECT_LE(pos - before, 1) << "an empty token does not move past text";
      }
    }
  }
}

TEST(ConsLoadTest, ParseFkFieldsLooksUpBothLists) {
  LoadEnv env;
  ConsTab child(CHILD_ID, "CH", {"ID", "PA", "PB"}, {}, false);
  ConsTab parent(PARENT_ID, "PA", {"X", "Y"}, {}, false);
  MemCtx *mem = curr_mem();
  int32_t *cc = nullptr, *pc = nullptr;
  // Names become field positions and keep their pairing: PB is child field 2 and goes with Y,
  // parent field 1; PA is 1 and goes with X, 0.
  ASSERT_EQ(parse_fk_fields(mem, &child.t, &parent.t, "(\"PB\",\"PA\")(\"Y\",\"X\")", &cc, &pc), 2);
  EXPECT_EQ(arr(cc, 2), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(arr(pc, 2), (std::vector<int32_t>{1, 0}));
  // Without a parent the parent array stays zero.
  ASSERT_EQ(parse_fk_fields(mem, &child.t, nullptr, "(\"PB\")(\"Y\")", &cc, &pc), 1);
  EXPECT_EQ(pc[0], 0);
  // In turn: an unknown child column, an unknown parent column, lists of unequal length, and two
  // empty lists. cc and pc still hold arrays from the successful call above, so the null checks
  // show that a failure resets both.
  for (const char *bad : {"(\"NOPE\")(\"X\")", "(\"PA\")(\"NOPE\")", "(\"PA\",\"PB\")(\"X\")", "()()"}) {
    EXPECT_EQ(parse_fk_fields(mem, &child.t, &parent.t, bad, &cc, &pc), 0) << bad;
    EXPECT_EQ(cc, nullptr);
    EXPECT_EQ(pc, nullptr);
  }
}

TEST(ConsLoadTest, PickFkIndexTakesFirstIndexLeadingWithTheColumns) {
  LoadEnv env;
  // Index 0 is on (Z) only, index 1 on (Y, X, Z), index 2 on (X, Y).
  ConsTab parent(PARENT_ID, "PA", {"X", "Y", "Z"}, {{2}, {1, 0, 2}, {0, 1}}, false);
  // The arrays are parallel: child 10 pairs with parent column 0, child 11 with 1. The values 10
  // and 11 are mere markers that make a reordering visible. Index 1 starts with columns 1, 0, the
  // same set in another order, so the pairs are swapped together to 11 with 1 and 10 with 0.
  int32_t cc[2] = {10, 11}, pc[2] = {0, 1};
  EXPECT_EQ(pick_fk_index(&parent.t, cc, pc, 2), parent.idx[1]) << "a longer, earlier index serves";
  EXPECT_EQ(arr(pc, 2), (std::vector<int32_t>{1, 0})) << "rewritten into key order";
  EXPECT_EQ(arr(cc, 2), (std::vector<int32_t>{11, 10}));

  // Index 0 has Z but is one column short, while indexes 1 and 2 both lead with X and Y in some
  // order. On a miss the parent array keeps its order.
  int32_t c1[2] = {5, 6}, p1[2] = {0, 2};
  EXPECT_EQ(pick_fk_index(&parent.t, c1, p1, 2), nullptr) << "no index leads with X and Z";
  EXPECT_EQ(arr(p1, 2), (std::vector<int32_t>{0, 2}));

  // Index 1 would still match first by position, so getting index 2 shows that an index-organized
  // table answers with iot_index alone.
  parent.t.table_type = TAB_IOT;
  parent.t.iot_index = parent.idx[2];
  int32_t c2[2] = {1, 2}, p2[2] = {1, 0};
  EXPECT_EQ(pick_fk_index(&parent.t, c2, p2, 2), parent.idx[2]) << "only the table's own index";
  parent.t.table_type = TAB_VIRTUAL;
  EXPECT_EQ(pick_fk_index(&parent.t, c2, p2, 2), nullptr);
}

TEST(ConsLoadTest, EitherSideFirstGivesOneDescriptorPerSide) {
  for (bool child_first : {true, false}) {
    // Rebuilt for both orders, so the second round starts with a fresh row store and finds no
    // descriptors from the first.
    LoadEnv env;
    env.fkey(CHILD_ID, PARENT_ID, "FK1", "(\"PB\",\"PA\")(\"Y\",\"X\")");
    ConsTab parent(PARENT_ID, "PA", {"X", "Y"}, {{0, 1}});
    ConsTab child(CHILD_ID, "CH", {"ID", "PA", "PB"}, {});
    load_constraints(child_first ? &child.t : &parent.t);
    load_constraints(child_first ? &parent.t : &child.t);
    auto ck = of_kind(child.t, CONS_CHECK_FKEY);
    auto fk = of_kind(parent.t, CONS_FKEY);
    ASSERT_EQ(ck.size(), 1u) << child_first;
    ASSERT_EQ(fk.size(), 1u) << child_first;
    EXPECT_TRUE(of_kind(child.t, CONS_FKEY).empty());
    auto *k = (CheckFKey *)ck[0];
    FkTarget *t = k->target.load();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->index, parent.idx[0]);
    // The text pairs PB with Y and PA with X, but the parent's key is (X, Y). Reordered to that
    // key, the child columns are PA = 1, PB = 2 and the parent columns 0, 1.
    EXPECT_EQ(arr(t->cols, 2), (std::vector<int32_t>{1, 2})) << "in the parent key's order";
    EXPECT_EQ(arr(t->ref_cols, 2), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(k->match, 'F');
    auto *f = (FkeyCons *)fk[0];
    EXPECT_EQ(f->child.load(), &child.t);
    EXPECT_EQ(f->del_act, 'c');
    EXPECT_EQ(f->upd_act, 'n') << "NULL action reads as no action";
    // The child has no index at all, so these flags come from loading the key: they are set for
    // its two columns and not for ID.
    EXPECT_TRUE(child.t.fields[1].indexed && child.t.fields[2].indexed);
    EXPECT_FALSE(child.t.fields[0].indexed);

    // Closing the parent leaves the child's side to complete itself
    // again; closing the child leaves the parent's side to open it again.
    unload_constraints(&parent.t);
    // k sits in the child's list, so it is examined before the child is unloaded on the next line.
    EXPECT_EQ(k->target.load(), nullptr);
    unload_constraints(&child.t);
    // Unloading the parent did not drop its own descriptor. f stays listed with a cleared child
    // pointer, which is what a reopened child attaches to; a second entry here would make the
    // delete action run twice.
    ASSERT_EQ(of_kind(parent.t, CONS_FKEY).size(), 1u);
    EXPECT_EQ(f->child.load(), nullptr);
    child.t.constraints = nullptr;  // as a fresh record of the reopened table
    load_constraints(&child.t);
    EXPECT_EQ(f->child.load(), &child.t) << "the reopened child re-attaches";
    EXPECT_EQ(of_kind(parent.t, CONS_FKEY).size(), 1u);
  }
}

TEST(ConsLoadTest, SelfReferenceAndUnopenableParent) {
  LoadEnv env;
  env.fkey(SELF_ID, SELF_ID, "BOSS", "(\"MGR\")(\"ID\")");
  env.fkey(ORPHAN_ID, 0x1003FF, "LOST", "(\"P\")(\"ID\")");
  env.fkey(0x100305, PARENT_ID, "BAD", "(\"P\")(\"X\")", false);
  ConsTab self(SELF_ID, "EMP", {"ID", "MGR"}, {{0}});
  // One call has to produce both sides, since child and parent are the same table.
  load_constraints(&self.t);
  EXPECT_EQ(of_kind(self.t, CONS_CHECK_FKEY).size(), 1u);
  EXPECT_EQ(of_kind(self.t, CONS_FKEY).size(), 1u);

  // The parent is not there: the key is kept without a target, so its
  // checks refuse (977) rather than pass.
  ConsTab orphan(ORPHAN_ID, "ORPH", {"ID", "P"}, {});
  load_constraints(&orphan.t);
  auto ck = of_kind(orphan.t, CONS_CHECK_FKEY);
  ASSERT_EQ(ck.size(), 1u);
  EXPECT_EQ(((CheckFKey *)ck[0])->target.load(), nullptr);
  // A later attempt to complete the key also fails, because the open hook still reports the parent
  // as missing.
  EXPECT_FALSE(load_check_fkey(&orphan.t, (CheckFKey *)ck[0]));

  // An invalid key is not loaded from the parent's side alone.
  ConsTab parent(PARENT_ID, "PA", {"X"}, {{0}});
  load_constraints(&parent.t);
  EXPECT_TRUE(of_kind(parent.t, CONS_FKEY).empty());
}

TEST(ConsLoadTest, CheckWithoutCompilerLoadsInvalidRowUntouched) {
  LoadEnv env;
  env.check(PARENT_ID, "CK1", "\"X\" > 0");
  ConsTab tab(PARENT_ID, "PA", {"X"}, {});
  load_constraints(&tab.t);
  auto cs = of_kind(tab.t, CONS_CHECK);
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0]->valid, 0);
  EXPECT_STREQ(cs[0]->name, "CK1");
  // Starts at -1 so that a row the scan fails to find can't be mistaken for a stored 0 or 1.
  int valid = -1;
  TabRowsEnv::rows("SYS_CONSTRAINTS", "TABLE_ID", PARENT_ID,
                   [&](CScan *c) { valid = get_field_bool(c, "VALID"); });
  EXPECT_EQ(valid, 1) << "no compiler judged the text";
}

TEST(ConsLoadTest, RenameRewritesOneListOfTheText) {
  LoadEnv env;
  struct {
    const char *text;
    bool fk_side;  // replace_fk_str: the parent list
    const char *want;
  } cases[] = {
      {"\"A\",\"B\"", false, "\"A\",\"NEW\""},
      {"\"b\" DESC,\"C\"", false, "\"NEW\" DESC,\"C\""},
      {"(\"B\",\"X\")(\"B\",\"Y\")", false, "(\"NEW\",\"X\")(\"B\",\"Y\")"},
      {"(\"B\",\"X\")(\"B\",\"Y\")", true, "(\"B\",\"X\")(\"NEW\",\"Y\")"},
      {"(\"Q\"\"T\")(\"Q\"\"T\")", true, "(\"Q\"\"T\")(\"Q\"\"T\")"},
  };
  // B is replaced by NEW, matching without regard to case, as "b" shows. replace_pk_str touches
  // the first list and leaves a same-named parent column alone; replace_fk_str does the reverse.
  // Text around the name, such as DESC, survives, and a text without the name comes back
  // unchanged.
  for (auto &c : cases) {
    std::string got = c.fk_side ? replace_fk_str(c.text, "B", "NEW") : replace_pk_str(c.text, "B", "NEW");
    EXPECT_EQ(got, c.want) << c.text;
  }
  // A name holding a double quote stays readable: doubled again.
  EXPECT_EQ(replace_fk_str("(\"X\")(\"Q\"\"T\")", "Q\"T", "R\"S"), "(\"X\")(\"R\"\"S\")");
  // The stored "Q""T" is read as Q"T, which equals the old name, and R"S is written back as
  // "R""S".
  EXPECT_EQ(replace_pk_str("\"Q\"\"T\"", "Q\"T", "R\"S"), "\"R\"\"S\"");
}

TEST(ConsLoadTest, DuplicateConstraintsAreRefused) {
  LoadEnv env;
  env.fkey(CHILD_ID, PARENT_ID, "FK1", "(\"P\")(\"X\")");
  env.check(CHILD_ID, "CK1", "\"P\" > 0");
  struct {
    const char *name;
    char type;
    int32_t ref;
    const char *define;
    int want;
  } cases[] = {
      {"fk1", 'F', PARENT_ID, "(\"Q\")(\"X\")", 333},      // same name, any case
      {"FK2", 'F', PARENT_ID, "(\"P\")(\"X\")", 975},      // same definition
      {"FK2", 'F', PARENT_ID + 9, "(\"P\")(\"X\")", 0},    // another parent
      {"FK1", 'C', 0, "\"P\" < 9", 0},                     // a check may share the name
      {"CK2", 'C', 0, "\"P\" > 0", 975},
  };
  // got stays 0 when nothing is thrown, so 0 in the table means accepted. The calls only check and
  // add no row, which keeps the cases independent: the compared rows are FK1 and CK1 throughout.
  for (auto &c : cases) {
    int got = 0;
    try {
      check_exist_cons(1, CHILD_ID, c.ref, c.name, c.type, c.define);
    } catch (ZMEx &e) {
      got = e.no;
    }
    EXPECT_EQ(got, c.want) << c.name << " " << c.type;
  }
  EXPECT_EQ(fk_action_letter(8), 'd');
  int got = 0;
  try {
    fk_action_letter(3);
  } catch (ZMEx &e) {
    got = e.no;
  }
  EXPECT_EQ(got, 229);
}

TEST(ConsLoadTest, DefaultOrderOfAMissingColumn) {
  LoadEnv env;
  ConsExprIf d{};
  d.compute_default = [](void *, ZMVar *cell) { var_set_scalar<int32_t>(cell, 42); };
  set_cons_expr_if(d);
  ConsTab tab(PARENT_ID, "PA", {"GONE", "DEF", "TS", "NN", "PLAIN"}, {}, false);
  FieldInfo *f = tab.t.fields;
  f[0].deleted = 1;
  // The double ignores its first argument, so a non-null pointer is enough to mark the column as
  // having a default.
  f[1].def_val = (void *)&tab;  // any compiled default: the double computes it
  f[1].ts_kind = 'i';           // a default expression wins over the timestamp
  f[2].ts_kind = 'i';
  f[3].not_null = 1;
  // Zeroed field memory leaves ts_kind at 0, so columns without a timestamp get 'n' explicitly.
  for (int i = 0; i < 5; ++i)
    if (f[i].ts_kind == 0) f[i].ts_kind = 'n';
  std::vector<ZMVar> cells(5, ZMVar{});
  Record rec{5, cells.data()};
  // PLAIN begins with a real value; otherwise a NULL afterwards would not show that the default
  // had replaced anything.
  var_set_scalar<int32_t>(&cells[4], 7);  // released and cleared to NULL
  for (int c = 0; c < 5; ++c) get_default_val(&tab.t, &rec, c);
  EXPECT_TRUE((cells[0].cap & CF_CHANGED) && var_is_null(&cells[0]));
  EXPECT_EQ(var_get<int32_t>(&cells[1]), 42);
  EXPECT_EQ(var_len(&cells[2]), 8u) << "the clock as a DATETIME";
  // A NOT NULL column without a default gets no value and no change mark, unlike the nullable
  // PLAIN, which is marked as changed to NULL.
  EXPECT_EQ(cells[3].cap & CF_CHANGED, 0u) << "left for the row layer's NOT NULL refusal";
  EXPECT_TRUE(var_is_null(&cells[3]));
  EXPECT_TRUE((cells[4].cap & CF_CHANGED) && var_is_null(&cells[4]));
  for (ZMVar &v : cells) var_release(&v);
  reset_cons_expr_if();
}

// Serial columns: the next value in 4 bytes for INTEGER, 8 for BIGINT; a
// value beyond INTEGER's range is refused (73), never cut to 4 bytes.
TEST(ConsLoadTest, SerialDefaultKeepsItsValueOrRefuses) {
  LoadEnv env;
  ConsTab tab(PARENT_ID, "PA", {"I4", "I8"}, {}, false);
  Sequence *seq = new_sequence(curr_mem());
  seq->mem_only = 1;
  seq->step_val = 1;
  {
    MutexLock g(seq->mutex);
    // The first value drawn is exactly the largest an INTEGER holds, and the next one is the first
    // that does not fit. The guard's block ends before any value is drawn.
    seq->curr_val = INT32_MAX;
  }
  FieldInfo *f = tab.t.fields;
  f[0].type_id = TID_I4;
  f[1].type_id = TID_I8;
  for (int i = 0; i < 2; ++i) {
    f[i].ts_kind = 'n';
    f[i].is_serial = 1;
    f[i].not_null = 1;
    f[i].serial = seq;
  }
  std::vector<ZMVar> cells(2, ZMVar{});
  Record rec{2, cells.data()};
  get_default_val(&tab.t, &rec, 0);
  EXPECT_EQ(var_len(&cells[0]), 4u);
  EXPECT_EQ(var_get<int32_t>(&cells[0]), INT32_MAX);
  EXPECT_TRUE(cells[0].cap & CF_CHANGED);
  int got = 0;
  try {
    get_default_val(&tab.t, &rec, 0);
  } catch (ZMEx &e) {
    got = e.no;
  }
  EXPECT_EQ(got, 73) << "INT32_MAX + 1 in an INTEGER column";
  get_default_val(&tab.t, &rec, 1);
  EXPECT_EQ(var_len(&cells[1]), 8u);
  // The refused call had already used up INT32_MAX + 1, and the sequence does not hand it out
  // again, so the BIGINT column receives INT32_MAX + 2.
  EXPECT_EQ(var_get<int64_t>(&cells[1]), (int64_t)INT32_MAX + 2);
  for (ZMVar &v : cells) var_release(&v);
  free_sequence(seq);
}

// The child's table lock refused (the global lock answers 0 with no time
// limit): a cascade, a SET NULL and a NO ACTION test raise 900, asking for
// the child's lock in IX and IS mode without a limit, and leave the action depth as it
// was (the next refusal is 900 again, never 266).
std::vector<std::pair<uint64_t, LockT>> *g_fk_locks = nullptr;

TEST(ConsLoadTest, ChildLockRefusedRaises900) {
  LoadEnv env;
  ConsTab parent(PARENT_ID, "PA", {"ID"}, {}, false);
  ConsTab child(CHILD_ID, "CH", {"PID"}, {}, false);
  int32_t pcol = 0, ccol = 0;
  // The descriptor is built by hand on local variables, with the child already attached, so
  // neither catalog rows nor a load step takes part. One column is compared: parent field 0 with
  // child field 0.
  FkeyCons k{};
  k.child_id = child.t.obj_id;
  k.col_num = 1;
  k.cols = &pcol;
  k.child_cols = &ccol;
  k.child.store(&child.t, std::memory_order_relaxed);
  ZMVar v{};
  var_set_scalar<int32_t>(&v, 5);
  Record old_rec{1, &v};
  std::vector<std::pair<uint64_t, LockT>> seen;
  g_fk_locks = &seen;
  GLockIf gif{};
  // The lambda captures nothing and records through the global pointer instead. Returning 0 is the
  // refusal.
  gif.glock = [](uint64_t id, LockT mode, int wait) {
    EXPECT_EQ(wait, -1);
    g_fk_locks->push_back({id, mode});
    return 0;
  };
  set_glock_if(gif);
  // Runs on an early return from ASSERT_EQ too. Being declared after seen, it is destroyed first,
  // so the global pointer is cleared while the vector still exists.
  struct Reset {
    ~Reset() {
      set_glock_if(GLockIf{});
      g_fk_locks = nullptr;
    }
  } reset;
  struct Case {
    char del_act;
    // Cascade and SET NULL would change child rows and need IX; the NO ACTION test just looks for
    // them, so IS is enough.
    LockT mode;
  } cases[] = {{'c', LOCK_IX}, {'u', LOCK_IX}, {'n', LOCK_IS}};
  // One round more than the depth limit: if even one of the three actions failed to give its level
  // back on refusal, the later rounds would run into the limit and raise another error than 900.
  for (int round = 0; round <= FK_ACTION_DEPTH; ++round) {
    for (const Case &c : cases) {
      k.del_act = c.del_act;
      seen.clear();
      int got = 0;
      try {
        // A delete of the parent row with ID 5: there is no new record, hence the null.
        on_fk_chged(&k, &parent.t, nullptr, &old_rec, 'd');
      } catch (ZMEx &e) {
        got = e.no;
      }
      EXPECT_EQ(got, 900) << c.del_act;
      // Exactly one request shows that the refusal is not retried, and the assertion protects the
      // reads of seen[0] below.
      ASSERT_EQ(seen.size(), 1u) << c.del_act;
      EXPECT_EQ(seen[0].first, tab_lock_id(child.t.db_id, child.t.obj_id));
      EXPECT_EQ(seen[0].second, c.mode) << c.del_act;
    }
  }
}
