// Partition restraints (sql/opt/parti_restr.h) as tables of cases: which
// key ranges a WHERE clause gives the levels of a table's or an index's
// partitioning; the visited-row estimate they give a sequential scan; and
// the scan bound lists the planner makes of them (plan_parti.h). A filter
// that restrains nothing gives no restraint: the scan reads every
// partition.
#include <string>

#include <gtest/gtest.h>

#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/table.h"
#include "exec/scan/parti_keys.h"
#include "plan_env.h"
#include "sql/opt/opt.h"
#include "sql/opt/parti_restr.h"
#include "sql/plan/plan_parti.h"
#include "sql/plan/plan_util.h"
#include "types/str_type.h"
#include "text/charset.h"

namespace {

// A bound as text: integers and texts (up to the first byte that is not
// printable: the range routine's fill), "?" a parameter, max(..)/min(..)
// the run-time choice.
std::string bound_text(const Expr *e) {
  if (!e) return "";
  switch ((int)e->tag) {
    case T_ExprParam: return "?";
    case T_ExprCast: return bound_text(((const ExprCast *)e)->arg);
    case T_ExprMax2:
    case T_ExprMin2: {
      auto *m = (const ExprMax2 *)e;
      return std::string(e->tag == T_ExprMax2 ? "max(" : "min(") + bound_text(m->left) + "," +
             bound_text(m->right) + ")";
    }
    case T_ExprConst: {
      const ZMVar *v = &((const ExprConst *)e)->val;
      if (var_is_null(v)) return "null";
      switch (e->type->type_id) {
        case TID_I1: return std::to_string(var_get<int8_t>(v));
        case TID_I2: return std::to_string(var_get<int16_t>(v));
        case TID_I4: return std::to_string(var_get<int32_t>(v));
        case TID_I8: return std::to_string(var_get<int64_t>(v));
        case TID_CHAR: {
          std::string s;
          for (uint32_t i = 0; i < var_len(v) && var_ptr(v)[i] > 0x20 && var_ptr(v)[i] < 0x7f; ++i)
            s += var_ptr(v)[i];
          return "'" + s + "'";
        }
        default: return "const";
      }
    }
    default: return "expr";
  }
}

// "lo..hi" per bound column, comma-separated, per restraint blank-
// separated; "-" and "+" open ends.
std::string restr_text(List *l) {
  std::string out;
  for (List *c = l; c; c = c->next) {
    auto *r = (const PartiRestr *)lfirst(c);
    if (!out.empty()) out += " ";
    for (int32_t i = 0; i < r->count; ++i) {
      const BKeyBound &b = r->bounds[i];
      out += (i ? "," : "") + (b.low ? bound_text(b.low) : "-") + ".." + (b.high ? bound_text(b.high) : "+");
    }
  }
  return out;
}

class OptPartiTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    TType *types[4] = {SysTypeI4, SysTypeI4, SysTypeChar, SysTypeNum};
    for (int i = 0; i < 4; ++i) {
      fields_[i].type = types[i];
      fields_[i].type_id = types[i]->type_id;
    }
    tab_.field_num = 4;
    tab_.fields = fields_;
    tab_.charset_id = str_sess_cs()->id;
    scheme({0});
    fake_catalog()->tables["T"]->handle = &tab_;
  }
  void TearDown() override {
    fake_catalog()->tables["T"]->handle = nullptr;
    tab_.fields = nullptr;
    tab_.parti_keys = tab_.subparti_keys = nullptr;
    tab_.parti_vals = nullptr;
    tab_.parti_row_nums = nullptr;
    PlanTest::TearDown();
  }
  void scheme(std::initializer_list<int32_t> cols) {
    keys_.assign(cols);
    tab_.parti_type = PARTI_RANGE;
    tab_.parti_key_num = (int32_t)keys_.size();
    tab_.parti_keys = keys_.data();
  }
  // The restraints `where` gives relation `rel_no` of its FROM list.
  List *restr(const char *where, bool sub = false, const Index *ix = nullptr, int rel_no = 0,
              const char *from = "t") {
    std::string sql = std::string("SELECT 1 FROM ") + from + " WHERE " + where;
    // As a prepared statement: parameters without values.
    Query *q = parse_select(nullptr, parse_one(sql.c_str()), 1, nullptr);
    auto *rel = (RTable *)nth(rel_no, q->from);
    if (ix) return sub ? pick_subparti_restrains(rel, ix, q->where) : pick_parti_restrains(rel, ix, q->where);
    return sub ? pick_subparti_restrains(rel, &tab_, q->where) : pick_parti_restrains(rel, &tab_, q->where);
  }
  std::string text(const char *where) {
    try {
      return restr_text(restr(where));
    } catch (ZMEx &e) {
      return "error " + std::to_string(e.no);
    }
  }

  FieldInfo fields_[4]{};
  std::vector<int32_t> keys_;
  Table tab_{};
};

TEST_F(OptPartiTest, RestraintsFromTheFilter) {
  struct Case {
    const char *where, *want;
  } cases[] = {
      {"a >= 5 AND a < 10", "5..10"},
      {"a = 7", "7..7"},
      {"5 > a", "-..5"},
      {"a > 3 AND a > 8", "8..+"},
      {"a < 3 AND 8 > a", "-..3"},
      {"a BETWEEN 2 AND 4", "2..4"},
      {"a IN (1, 5, 9)", "1..1 5..5 9..9"},
      {"a IN (1, NULL)", "1..1"},
      {"a = 1 OR a > 8", "1..1 8..+"},
      {"b = 2 AND a < 4", "-..4"},
      {"(a = 1 OR a = 2) AND b = 3", "1..1 2..2"},
      {"a = 1 AND (b = 2 OR c = 'x')", "1..1"},
      // Parameters are bounds; with a constant on the same side the
      // tighter one is chosen when the statement runs.
      {"a = ?", "?..?"},
      {"a >= ? AND a >= 3 AND a < ?", "max(?,3)..?"},
      {"a IN (?, 4)", "4..4 ?..?"},
      // Nothing to restrain by: every partition is read.
      {"a = 1 OR b = 2", ""},
      {"b = 2", ""},
      {"a + 1 = 3", ""},
      {"a NOT IN (1, 2)", ""},
      {"a <> 3", ""},
      {"a = NULL", ""},
      {"a IS NULL", ""},
      {"a = b", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(text(c.where), c.want) << c.where;
}

// Several key columns: bound leading columns only; a restraint on a later
// column alone restrains nothing.
TEST_F(OptPartiTest, LeadingKeyColumnsOfATwoColumnKey) {
  scheme({0, 1});
  struct Case {
    const char *where, *want;
  } cases[] = {
      {"a = 1 AND b >= 2", "1..1,2..+"},
      {"b = 2 AND a BETWEEN 1 AND 3", "1..3,2..2"},
      {"a = 1", "1..1"},
      {"b = 2", ""},
      {"b IN (1, 2)", ""},
      {"a IN (1, 2) AND b = 5", "1..1 2..2"},
  };
  for (const Case &c : cases) EXPECT_EQ(text(c.where), c.want) << c.where;
}

// LIKE on a text key: the range of texts the pattern matches, read with
// the comparison's own escape; none for a leading wildcard, or where the
// session collation is not the table's.
TEST_F(OptPartiTest, LikeRangesOnATextKey) {
  scheme({2});
  struct Case {
    const char *where, *want;
  } cases[] = {
      {"c LIKE 'ab%'", "'ab'..'ab'"},
      {"c LIKE 'ab'", "'ab'..'ab'"},
      {"c LIKE 'a_c'", "'a'..'a'"},
      {"c LIKE '%ab'", ""},
      {"c LIKE '_b'", ""},
      {"c LIKE ''", ""},
      // Without ESCAPE a backslash is a plain character; with it, the next
      // wildcard is one.
      {"c LIKE 'a\\_b%'", "'a\\'..'a\\'"},
      {"c LIKE 'a\\_b%' ESCAPE '\\'", "'a_b'..'a_b'"},
      {"c LIKE 'a#%b%' ESCAPE '#'", "'a%b'..'a%b'"},
      {"c LIKE 'b%' AND c >= 'a'", "'b'..'b'"},
      {"c NOT LIKE 'ab%'", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(text(c.where), c.want) << c.where;
  tab_.charset_id = str_sess_cs()->id + 1;
  EXPECT_EQ(text("c LIKE 'ab%'"), "");
}

// Only the relation's own columns restrain it: in a self-join the other
// occurrence's conditions do not.
TEST_F(OptPartiTest, OnlyTheRelationsOwnColumns) {
  EXPECT_EQ(restr_text(restr("t2.a = 5 AND t1.b = 1", false, nullptr, 0, "t t1, t t2")), "");
  EXPECT_EQ(restr_text(restr("t2.a = 5 AND t1.b = 1", false, nullptr, 1, "t t1, t t2")), "5..5");
}

// The four levels read their own key columns: sub-partitions, a local
// index (its table's), an index with a scheme of its own, and none.
TEST_F(OptPartiTest, LevelsReadTheirOwnKeys) {
  int32_t sub_keys[1] = {1};
  tab_.subparti_type = PARTI_HASH;
  tab_.subparti_key_num = 1;
  tab_.subparti_keys = sub_keys;
  Index local{}, global{}, plain{};
  local.parti_type = global.parti_type = PARTI_RANGE;
  local.is_local = 1;
  global.parti_key_num = 1;
  global.parti_keys = sub_keys;
  global.subparti_type = PARTI_LIST;
  global.subparti_key_num = 1;
  global.subparti_keys = keys_.data();
  struct Case {
    bool sub;
    const Index *ix;
    const char *where, *want;
  } cases[] = {
      {false, nullptr, "a = 3 AND b = 9", "3..3"}, {true, nullptr, "a = 3 AND b = 9", "9..9"},
      {true, nullptr, "a = 3", ""},                {false, &local, "a = 3 AND b = 9", "3..3"},
      {true, &local, "b IN (1, 4)", "1..1 4..4"},  {false, &global, "a = 3 AND b = 9", "9..9"},
      {true, &global, "a = 3 AND b = 9", "3..3"},  {false, &global, "a = 3", ""},
      {false, &plain, "a = 3 AND b = 9", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(restr_text(restr(c.where, c.sub, c.ix)), c.want) << c.where << (c.sub ? " (sub)" : "");
}

// Narrowing one restraint condition by condition.
TEST_F(OptPartiTest, NarrowingOneRestraint) {
  Query *q = analyse("SELECT 1 FROM t WHERE a > 2 AND a < 9 AND a >= 4 AND b = 1");
  auto *rel = (RTable *)lfirst(q->from);
  PartiRestr *r = make_parti_restr(1);
  for (List *c = expand_and_expr(q->where); c; c = c->next) pick_parti_restrain(rel, &tab_, (Expr *)lfirst(c), r);
  r->count = parti_restr_count(r);
  EXPECT_EQ(restr_text(lappend(nullptr, r)), "4..9");
}

// The rows a pruned sequential scan visits: the selected partitions'
// share of the table's rows; a restraint waiting for a parameter counts
// as one average partition.
TEST_F(OptPartiTest, VisitedRowsOfTheSelectedPartitions) {
  // Three range partitions: below 10, below 20, the rest.
  void *bounds[3];
  for (int i = 0; i < 3; ++i) {
    Key *k = key_alloc(curr_mem(), 1);
    k->count = 1;
    k->ent[0].type_id = TID_I4;
    if (i < 2)
      var_set_scalar<int32_t>(&k->ent[0].val, 10 * (i + 1));
    else
      k->ent[0].bound = KEY_ABOVE;
    bounds[i] = k;
  }
  int64_t counts[3] = {10, 20, 30};
  tab_.parti_num = 3;
  tab_.parti_vals = bounds;
  tab_.parti_row_nums = counts;
  struct Case {
    const char *where;
    int64_t rows;  // the table's current count
    int64_t want;
  } cases[] = {
      {"a = 15", 60, 20},
      {"a < 5", 60, 10},
      {"a >= 10", 60, 50},
      {"a = 5 OR a = 25", 60, 40},
      {"a = ?", 60, 20},
      {"a IN (?, 15)", 60, 40},
      {"a >= ?", 60, 60},
      // Filled since the partitions were last counted.
      {"a = 15", 120, 40},
  };
  for (const Case &c : cases) {
    tab_.row_num = c.rows;
    try {
      EXPECT_EQ(count_visit_parti_rown(&tab_, restr(c.where), nullptr), c.want) << c.where;
    } catch (ZMEx &e) {
      ADD_FAILURE() << c.where << ": error " << e.no;
    }
  }
  // Never counted: an even share per partition.
  counts[0] = counts[1] = counts[2] = 0;
  tab_.row_num = 60;
  EXPECT_EQ(count_visit_parti_rown(&tab_, restr("a = 15"), nullptr), 20);
}

// The planner's bound lists: per restraint a low and a high key as wide as
// the level's key, the columns after the bound ones open.
TEST_F(OptPartiTest, ScanBoundListsOfTheRestraints) {
  scheme({0, 1});
  auto key_text = [](IKey *k) {
    std::string s;
    for (int32_t i = 0; i < k->num; ++i) {
      Eval *v = k->vals()[i];
      s += i ? "," : "";
      if (v == IKEY_BELOW || v == IKEY_ABOVE) {
        s += v == IKEY_BELOW ? "-" : "+";
        continue;
      }
      ZMVar z{};
      compute_expr(v, &z, nullptr);
      s += var_is_null(&z) ? "null" : std::to_string(z.data.i4);
      var_release(&z);
    }
    return s;
  };
  struct Case {
    const char *where, *want;
  } cases[] = {
      {"a = 1", "1,-..1,+"},
      {"a = 1 AND b > 4", "1,4..1,+"},
      {"a IN (2, 3)", "2,-..2,+ 3,-..3,+"},
      {"b = 1", ""},
  };
  for (const Case &c : cases) {
    PartiRanges pr = plan_parti_ranges(ctx_, restr(c.where));
    std::string out;
    for (int32_t i = 0; i < pr.num; ++i)
      out += (i ? " " : "") + key_text(pr.lows[i]) + ".." + key_text(pr.highs[i]);
    EXPECT_EQ(out, c.want) << c.where;
  }
  // A parameter's bound is the value of each run: the tighter of it and
  // the constant on the same side.
  PartiRanges pr = plan_parti_ranges(ctx_, restr("a >= ? AND a >= 3"));
  ASSERT_EQ(pr.num, 1);
  ParamEntry param{TID_I4, 0, nullptr, 4, {}};
  void *saved = curr_thd->params;
  int32_t saved_num = curr_thd->param_num;
  curr_thd->params = &param;
  curr_thd->param_num = 1;
  for (int32_t v : {7, 1}) {
    var_set_scalar<int32_t>(&param.val, v);
    EXPECT_EQ(key_text(pr.lows[0]), v == 7 ? "7,-" : "3,-") << v;
  }
  curr_thd->params = saved;
  curr_thd->param_num = saved_num;
  // An index scan's lists come from the index's own scheme.
  int32_t b_key[1] = {1};
  Index global{};
  global.parti_type = PARTI_LIST;
  global.parti_key_num = 1;
  global.parti_keys = b_key;
  Query *q = analyse("SELECT 1 FROM t WHERE a = 3 AND b = 9");
  pr = plan_index_parti_ranges(ctx_, (RTable *)lfirst(q->from), q->where, &global);
  ASSERT_EQ(pr.num, 1);
  EXPECT_EQ(key_text(pr.lows[0]) + ".." + key_text(pr.highs[0]), "9..9");
}

}  // namespace
