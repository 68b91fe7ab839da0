// The registries of built-in operators, methods and aggregates: counts,
// sorted order and ordinals, links, overload scoring, placeholders of
// families not built yet, and the width of what every built routine writes.
#include <map>
#include <set>
#include <vector>

#include "types/geo_image.h"
#include "types/int_type.h"
#include "types/ni_funcs.h"
#include "types/not_impl.h"
#include "types/reg_sort.h"
#include "types/udt_ops.h"
#include "types_env.h"

namespace {

class RegistryTest : public TypesTest {};

// A null left operand asks for the prefix form of an operator. An empty left_name and a null one
// are different expectations: "" wants a prefix record, which stores an empty name on its left,
// while nullptr wants the lookup to give no record at all.
struct OpCase {
  const char *id;
  const char *text;
  TType *left, *right;
  const char *left_name;  // of the expected record; nullptr: none found
  const char *right_name;
};

}  // namespace

TEST_F(RegistryTest, Counts_MatchTheListings) {
  std::map<std::string, int> ops, mthds;
  // The tally is by text alone, so prefix and infix records of one operator fall together: the 46
  // of "+" include its prefix forms.
  for (Operator *o : buildin_ops) ++ops[o->text];
  for (Method *m : buildin_mthds) ++mthds[m->name];
  struct {
    const char *text;
    int n;
  } op_counts[] = {{"%", 3},   {"*", 31},  {"+", 46},       {"-", 50},         {"/", 44},
                   {"<", 28},  {"<=", 28}, {"<>", 33},      {"=", 33},         {">", 28},
                   {">=", 28}, {"@<", 1},  {"^>=", 1},      {"||", 1},         {"~1", 1},
                   {"LIKE", 1}, {"CONTAINS", 10}, {"DISJOINT", 12}, {"TOUCHES", 11}, {"WITHIN", 7}};
  // A listed text without a record reads as 0 from the map and fails against n; nothing is
  // dereferenced.
  for (auto &c : op_counts) EXPECT_EQ(ops[c.text], c.n) << c.text;
  struct {
    const char *name;
    int n;
  } m_counts[] = {{"ABS", 6},       {"BETWEEN00", 27}, {"BETWEEN11", 27}, {"TO_CHAR", 36},
                  {"STROF", 32},    {"TO_NCHAR", 32},  {"ROUND", 14},     {"TRUNC", 15},
                  {"EXTRACT_HOUR", 10}, {"POWER", 5},  {"SIGN", 6},       {"SQLERRM", 2},
                  {"RAND", 1}};
  for (auto &c : m_counts) EXPECT_EQ(mthds[c.name], c.n) << c.name;
  // This counts distinct names, not overloads. It is read after the loop above, whose lookups
  // insert a zero entry for a listed name that is absent, so such a name disturbs this figure as
  // well.
  EXPECT_EQ(mthds.size(), 196u);
  int boolean_ops = 0, prefix_ops = 0;
  for (Operator *o : buildin_ops) {
    boolean_ops += strcmp(o->result_name, "BOOLEAN") == 0;
    // A prefix record is known by its empty left_name. The string itself must not be null, since
    // its first character is read here.
    prefix_ops += o->left_name[0] == 0;
  }
  EXPECT_EQ(boolean_ops, 350);
  EXPECT_EQ(prefix_ops, 12);
}

TEST_F(RegistryTest, Sort_OrdersByNameAndNumbersFromOne) {
  for (int i = 0; i < BUILDIN_OP_NUM; ++i) {
    // The place in the array and the ordinal are tied: index i holds ordinal i + 1, which leaves 0
    // free to mean "not numbered".
    EXPECT_EQ(buildin_ops[i]->ordinal, i + 1);
    if (i) {
      // Overloads share one text, so neighbours may compare equal and the check is "not greater"
      // rather than "less". Operators are compared with the registry's own reg_name_cmp, methods
      // below with plain strcmp.
      EXPECT_LE(reg_name_cmp(buildin_ops[i - 1]->text, buildin_ops[i]->text, true), 0) << i;
    }
  }
  for (int i = 0; i < BUILDIN_MTHD_NUM; ++i) {
    EXPECT_EQ(buildin_mthds[i]->ordinal, i + 1);
    if (i) {
      EXPECT_LE(strcmp(buildin_mthds[i - 1]->name, buildin_mthds[i]->name), 0) << i;
    }
  }
  for (int i = 0; i < BUILDIN_AGGR_NUM; ++i) EXPECT_EQ(buildin_aggrs[i]->ordinal, i + 1);
}

// Ordinals name records between nodes: these are pinned so that a change
// of the tables or of the sort shows up here.
TEST_F(RegistryTest, Ordinals_OfNamedRecords) {
  // The pinned places agree with the counts tested above: 3 records of "%" and 31 of "*" make 34,
  // a place where "*" still stands, and "+" has begun by 44.
  struct {
    int ord;
    const char *text, *left, *right;
  } ops[] = {{1, "%", "BIGINT", "BIGINT"},   {34, "*", "INTEGER", "INTEGER"},
             {44, "+", "INTEGER", "INTEGER"}, {265, "=", "INTEGER", "INTEGER"},
             {295, "=", "CHAR", "CHAR"},      {526, "~2", "CHAR", "CHAR"}};
  for (auto &c : ops) {
    Operator *o = get_operator(c.ord);
    // ASSERT stops the test on a missing record, because the lines below dereference it.
    ASSERT_NE(o, nullptr) << c.ord;
    EXPECT_STREQ(o->text, c.text) << c.ord;
    EXPECT_STREQ(o->left_name, c.left) << c.ord;
    EXPECT_STREQ(o->right_name, c.right) << c.ord;
  }
  Method *m = get_method(1);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, "ABS");
  EXPECT_STREQ(m->result_name, "NUMERIC");
  // Wrapping one side in std::string makes EXPECT_EQ compare the characters; two plain char
  // pointers would be compared as addresses.
  EXPECT_EQ(get_method(BUILDIN_MTHD_NUM)->name, std::string("WRITE_MSG"));
  EXPECT_STREQ(get_aggregate(1)->name, "COUNT");
  EXPECT_STREQ(get_aggregate(BUILDIN_AGGR_NUM)->name, "WM_CONCAT");
  // Ordinals run from 1 to the table size. Both neighbours of that range must give nullptr rather
  // than read outside the array.
  EXPECT_EQ(get_operator(0), nullptr);
  EXPECT_EQ(get_operator(BUILDIN_OP_NUM + 1), nullptr);
  EXPECT_EQ(get_method(0), nullptr);
  EXPECT_EQ(get_aggregate(BUILDIN_AGGR_NUM + 1), nullptr);
}

TEST_F(RegistryTest, Ordinals_SameAfterAnotherStart) {
  // The copies hold pointers, not records. Comparing them after the second start shows that
  // overloads with equal names also keep their places, which a comparison by name would miss.
  std::vector<Operator *> ops(buildin_ops, buildin_ops + BUILDIN_OP_NUM);
  std::vector<Method *> ms(buildin_mthds, buildin_mthds + BUILDIN_MTHD_NUM);
  // The tables are already sorted and linked at this point, so this checks that initialising on
  // top of an earlier initialisation gives the same order.
  init_buildin_ops();
  init_buildin_mthds();
  init_buildin_aggrs();
  for (int i = 0; i < BUILDIN_OP_NUM; ++i) EXPECT_EQ(buildin_ops[i], ops[i]) << i;
  for (int i = 0; i < BUILDIN_MTHD_NUM; ++i) EXPECT_EQ(buildin_mthds[i], ms[i]) << i;
}

TEST_F(RegistryTest, Links_SwappedAndNegated) {
  // The swapped operator gives the same answer with the operands exchanged, and the negated one
  // the opposite answer on the same operands: 1 < 2 equals 2 > 1, and it is the opposite of 1 >=
  // 2. A null name here expects that the record has no such link.
  struct {
    const char *text, *type, *swapped, *negated;
  } cases[] = {{"=", "INTEGER", "=", "<>"}, {"<", "DOUBLE", ">", ">="},  {">=", "DATE", "<=", "<"},
               {"<>", "BOOLEAN", "<>", "="}, {"~1", "CHAR", "~1", nullptr},
               // Mended: the CHAR ">" swaps to "<", not to its negation.
               {">", "CHAR", "<", "<="},     {"<=", "CHAR", ">=", ">"},
               {"LIKE", "CHAR", nullptr, nullptr}, {"+", "INTEGER", nullptr, nullptr}};
  for (auto &c : cases) {
    TType *t = get_sys_type(c.type);
    // Both operands have the same type in this table, so the check of swapped->left can't tell an
    // exchange of types. The spatial cases further down do that with BOX and POINT.
    Operator *o = get_operator(c.text, t, t);
    ASSERT_NE(o, nullptr) << c.text << c.type;
    if (c.swapped) {
      ASSERT_NE(o->swapped, nullptr) << c.text << c.type;
      EXPECT_STREQ(o->swapped->text, c.swapped);
      EXPECT_EQ(o->swapped->left, t);
    } else {
      EXPECT_EQ(o->swapped, nullptr) << c.text << c.type;
    }
    if (c.negated) {
      ASSERT_NE(o->negated, nullptr) << c.text << c.type;
      EXPECT_STREQ(o->negated->text, c.negated);
    } else {
      EXPECT_EQ(o->negated, nullptr) << c.text << c.type;
    }
  }
  // Spatial: commutators exchange the operand types (ABOVE <-> UOVERLAPS),
  // with the stored exceptions.
  TType *box = get_sys_type("BOX"), *pt = get_sys_type("POINT"), *geo = get_sys_type("GEOMETRY");
  Operator *o = get_operator("ABOVE", box, pt);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->swapped->text, "UOVERLAPS");
  EXPECT_EQ(o->swapped->left, pt);
  EXPECT_EQ(o->swapped->right, box);
  EXPECT_EQ(o->rtree_class, 3);
  EXPECT_EQ(get_operator("ABOVE", box, box)->swapped, nullptr);
  Operator *bi = get_operator("BINTERSECTS", pt, pt);
  // One of the exceptions: the record is for two POINTs, yet the right operand of its commutator
  // is a GEOMETRY.
  EXPECT_EQ(bi->swapped->right, geo);
  EXPECT_EQ(get_operator("DISJOINT", box, box)->negated->text, std::string("INTERSECTS"));
  EXPECT_EQ(get_operator("DISJOINT", box, box)->rtree_class, 0);
  // A POLYLINE left operand finds no operator; the records exist as links.
  TType *pl = get_sys_type("POLYLINE"), *pn = get_sys_type("POLYGON");
  EXPECT_EQ(get_operator("CROSSES", pl, pn), nullptr);
  // The lookup in the other direction, POLYGON on the left, does succeed, and its swapped link is
  // the way to the record that has POLYLINE on the left.
  Operator *cr = get_operator("CROSSES", pn, pl);
  ASSERT_NE(cr, nullptr);
  ASSERT_NE(cr->swapped, nullptr);
  EXPECT_EQ(cr->swapped->left, pl);
  // Ordinal 0 marks a record that is reachable through a link but not numbered, so get_operator by
  // ordinal can't return it.
  EXPECT_EQ(cr->swapped->ordinal, 0);
}

TEST_F(RegistryTest, GetOperator_ScoresOverloads) {
  TType *ch = SysTypeChar, *d = SysTypeDate;
  // An exact overload isn't required: SMALLINT-sized operands take the INTEGER record, and BIGINT
  // with INTEGER takes BIGINT on both sides. CHAR against INTEGER is compared as INTEGER. Prefix
  // minus on BIGINT goes to NUMERIC. Text is matched without regard to letter case. BOOLEAN has
  // "<>" but no "<", so that lookup gives nullptr.
  OpCase cases[] = {
      {"int+int", "+", SysTypeI4, SysTypeI4, "INTEGER", "INTEGER"},
      {"short+short", "+", SysTypeI2, SysTypeI2, "INTEGER", "INTEGER"},
      {"bigint+int", "+", SysTypeI8, SysTypeI4, "BIGINT", "BIGINT"},
      {"-int", "-", nullptr, SysTypeI4, "", "INTEGER"},
      {"-bigint", "-", nullptr, SysTypeI8, "", "NUMERIC"},
      {"+tiny", "+", nullptr, SysTypeI1, "", "TINYINT"},
      {"char=int", "=", ch, SysTypeI4, "INTEGER", "INTEGER"},
      {"char=char", "=", ch, ch, "CHAR", "CHAR"},
      {"int/int", "/", SysTypeI4, SysTypeI4, "INTEGER", "INTEGER"},
      {"float*float", "*", SysTypeR4, SysTypeR4, "FLOAT", "FLOAT"},
      {"date-date", "-", d, d, "DATE", "DATE"},
      {"lower case", "like", ch, ch, "CHAR", "CHAR"},
      {"unknown text", "=>", SysTypeI4, SysTypeI4, nullptr, nullptr},
      {"bool<bool", "<", SysTypeBool, SysTypeBool, nullptr, nullptr},
  };
  for (auto &c : cases) {
    Operator *o = get_operator(c.text, c.left, c.right);
    // Cases that expect no record end here, before the fields of o are read.
    if (!c.left_name) {
      EXPECT_EQ(o, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(o, nullptr) << c.id;
    EXPECT_STREQ(o->left_name, c.left_name) << c.id;
    EXPECT_STREQ(o->right_name, c.right_name) << c.id;
  }
}

TEST_F(RegistryTest, GetOperator_UserDefinedTypes) {
  // Two separate descriptors with the same udt_id stand for the same type, so the match can't rest
  // on the descriptor's address.
  TObjectType a = {}, b = {};
  a.type_id = b.type_id = TID_OBJECT;
  a.udt_id = b.udt_id = 2001;
  Operator *eq = get_operator("=", &a, &b);
  ASSERT_NE(eq, nullptr);
  EXPECT_STREQ(eq->left_name, "UDT_TYPE_NAME");
  EXPECT_STREQ(get_operator("<>", &a, &b)->text, "<>");
  // Only equality and inequality are found for these operands; an ordering operator gives nullptr.
  EXPECT_EQ(get_operator("<", &a, &b), nullptr);
  // Nothing but the id changes between this lookup and the first one, so the id alone decides that
  // "=" is no longer found.
  b.udt_id = 2002;
  EXPECT_EQ(get_operator("=", &a, &b), nullptr);
}

TEST_F(RegistryTest, GetMethod_ScoresAndAmbiguity) {
  TType *int_arg[] = {SysTypeI4}, *big_arg[] = {SysTypeI8}, *null_arg[] = {SysTypeNull};
  Method *m = get_method("ABS", int_arg, 1, false);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, int_abs);
  // The name is given in lower case and still matches. ABS of a BIGINT resolves to a record that
  // returns NUMERIC.
  EXPECT_STREQ(get_method("abs", big_arg, 1, false)->result_name, "NUMERIC");
  // A NULL constant fits all six ABS records equally.
  EXPECT_EQ(raised([&] { get_method("ABS", null_arg, 1, false); }), 976);
  // The last argument decides what happens on a tie. With false the call above raises 976; with
  // true the first record in sorted order is taken, which is ordinal 1.
  EXPECT_EQ(get_method("ABS", null_arg, 1, true), get_method(1));
  EXPECT_NE(get_method("RAND", nullptr, 0, false), nullptr);
  // The number of arguments must fit as well as the types. RAND takes none, so one argument finds
  // nothing, while SQLERRM has a record for each of the two counts.
  EXPECT_EQ(get_method("RAND", int_arg, 1, false), nullptr);
  EXPECT_EQ(get_method("SQLERRM", nullptr, 0, false)->param_num, 0);
  EXPECT_EQ(get_method("SQLERRM", int_arg, 1, false)->param_num, 1);
  // An unknown name gives nullptr and raises nothing; the caller has to test for it.
  EXPECT_EQ(get_method("NO_SUCH_FUNCTION", nullptr, 0, false), nullptr);
  TType *two[] = {SysTypeI4, SysTypeI4};
  EXPECT_EQ(get_method("ABS", two, 2, false), nullptr);
}

TEST_F(RegistryTest, GetMethod_PropertyBits) {
  struct {
    const char *name;
    int32_t props;
  } cases[] = {{"SYSDATE", MP_VARYING | MP_PRECOMPUTE},
               {"CURRENT_USER", MP_CONTEXT | MP_SESSION},
               {"SQLCODE", MP_CONTEXT | MP_VARYING},
               {"SLEEP", MP_NO_FOLD},
               {"TO_DATE", MP_PRECOMPUTE},
               {"ABS", 0}};
  for (auto &c : cases) {
    for (Method *m : buildin_mthds) {
      if (strcmp(m->name, c.name) == 0) {
        // The whole mask is compared, not single bits, so an extra property fails too. The loop
        // visits the full table, since overloads of one name must carry the same mask.
        EXPECT_EQ(m->props, c.props) << c.name;
      }
    }
  }
}

TEST_F(RegistryTest, GetAggregate_CountSumAndConversions) {
  // COUNT takes a CHAR argument through record 1, and the name is matched without regard to letter
  // case.
  EXPECT_EQ(get_aggregate("count", SysTypeChar), get_aggregate(1));
  Aggre *sum = get_aggregate("SUM", SysTypeI4);
  ASSERT_NE(sum, nullptr);
  // SUM of an INTEGER works on NUMERIC, so the argument has to be converted, whereas MIN and MAX
  // below keep the type they are given.
  EXPECT_STREQ(sum->arg_name, "NUMERIC");
  EXPECT_STREQ(get_aggregate("MIN", SysTypeI4)->arg_name, "INTEGER");
  EXPECT_STREQ(get_aggregate("MAX", SysTypeR8)->arg_name, "DOUBLE");
  EXPECT_EQ(get_aggregate("MEDIAN", SysTypeNum)->median, 1);
  EXPECT_EQ(get_aggregate("MEDIAN", SysTypeNum)->keep_sorted, 1);
  // A missing argument type gives nullptr just as an unknown name or an unsuitable type does.
  EXPECT_EQ(get_aggregate("SUM", nullptr), nullptr);
  EXPECT_EQ(get_aggregate("NO_SUCH", SysTypeI4), nullptr);
  EXPECT_EQ(get_aggregate("SUM", SysTypeBool), nullptr);
}

TEST_F(RegistryTest, Placeholders_RaiseNotImplementedWithName) {
  ZMVar args[2] = {cell<int64_t>(1), cell<int64_t>(1)}, r = {};
  EXPECT_EQ(raised([&] { udt_e_cmp(args, &r); }), ERR_NO_SUPPORT);
  // The message is read after raised() has returned, so this also relies on the session keeping
  // its error text until it is cleared.
  EXPECT_NE(strstr(thd_->err_msg, "udt_e_cmp"), nullptr) << thd_->err_msg;
  EXPECT_EQ(thd_->err_level, ERROR);
}

// Mend: every registered routine writes a cell of its declared result type
// and width. Each built routine is called with operands of its declared
// types holding 1 (or the text "1"); placeholders are skipped.
TEST_F(RegistryTest, EveryBuiltRoutine_WritesDeclaredWidth) {
  // Builds a cell in the representation the routine's declared type calls for. Scalars are set at
  // their own width; a wrong width here would make the routine read a malformed operand. The
  // default branch serves the remaining types as one character of text.
  auto operand = [](const TType *t) {
    ZMVar c = {};
    switch (t->type_id) {
      case TID_BOOL: var_set_bool(&c, 1); break;
      case TID_I1: var_set_scalar<int8_t>(&c, 1); break;
      case TID_I2: var_set_scalar<int16_t>(&c, 1); break;
      case TID_I4: var_set_scalar<int32_t>(&c, 1); break;
      case TID_I8: var_set_scalar<int64_t>(&c, 1); break;
      case TID_R4: var_set_scalar<float>(&c, 1); break;
      case TID_R8: var_set_scalar<double>(&c, 1); break;
      case TID_NUM: SetData(&c, "\0\1", 2); break;  // the decimal image of 1
      case TID_POINT: geo_set_point(&c, 1, 1); break;
      case TID_BOX: geo_set_box(&c, {0, 0, 1, 1}); break;
      case TID_GEOM:
      case TID_POLYLINE:
      case TID_POLYGON: {
        // The box (0, 0, 1, 1), one part of the points (0, 0) and (1, 1).
        const double box[4] = {0, 0, 1, 1};
        const int64_t parts = 1, points = 2;
        // The image is 82 bytes: a box of 32, the part count of 8, 2 zero bytes, the point count
        // of 8, and two points of 16. The box bytes serve again as the point list because (0, 0,
        // 1, 1) reads as the points (0, 0) and (1, 1).
        std::string b((const char *)box, 32);
        b += std::string((const char *)&parts, 8) + std::string(2, '\0');
        b += std::string((const char *)&points, 8) + std::string((const char *)box, 32);
        geo_set_image(&c, b.data(), (uint32_t)b.size());
        break;
      }
      default: SetData(&c, "1", 1);
    }
    return c;
  };
  int checked = 0;
  auto check = [&](const char *what, OpFunc f, std::vector<TType *> params, TType *res) {
    std::vector<ZMVar> args;
    for (TType *p : params) args.push_back(operand(p));
    // A spare zeroed cell follows the operands. For a routine without parameters, such as RAND,
    // the vector would otherwise be empty and data() could be null.
    args.push_back(ZMVar{});
    ZMVar r = {};
    int no = raised([&] { f(args.data(), &r); });
    // Placeholders, USERENV refusing the parameter "1", TO_CHAR /
    // TO_NUMBER refusing "1" as a format model (387), and CONVERT refusing
    // "1" as a character-set name (860); RAISE_APPLICATION_ERROR raises
    // its user error by design; the server-file functions refuse a caller
    // who is not the administrator (168); TO_DATE and its kin find that
    // the text "1" does not match the format "1" (608).
    if (no == ERR_NO_SUPPORT || no == 1223 || no == 387 || no == 860 || no == ERR_NO_AUTH ||
        no == 608)
      return;
    // The raising label tests ^> and ^< refuse two equal labels (348).
    if (no == 348 && what[0] == '^') return;
    if (!strcmp(what, "RAISE_APPLICATION_ERROR")) return;
    // POINT(CHAR) and BOX(CHAR) refuse the text "1" (no comma).
    if (no == ERR_DATA_FORMAT && (!strcmp(what, "POINT") || !strcmp(what, "BOX"))) return;
    // Any error that is not exempted above lands here and fails with the routine's name.
    EXPECT_EQ(no, 0) << what;
    ++checked;
    // A NUMERIC cell holds its image cut after the highest non-zero
    // magnitude byte: 2 to 17 bytes whatever the descriptor's length.
    if (!var_is_null(&r) && res && res->type_id == TID_NUM) {
      EXPECT_TRUE(var_len(&r) >= 2 && var_len(&r) <= 17) << what << " -> " << res->name;
    } else if (!var_is_null(&r) && res && res->fixed_len > 0) {
      // Types without a fixed length and NULL results have no width to hold to. For the others the
      // length must match exactly, for example 1 byte for a BOOLEAN.
      EXPECT_EQ((int)var_len(&r), res->fixed_len) << what << " -> " << res->name;
    }
  };
  for (Operator *o : buildin_ops) {
    // Records with a named operand but no resolved type are passed over. A prefix record has an
    // empty left_name, so its null left is accepted and it is called with one operand.
    if (!o->right || (o->left_name[0] && !o->left)) continue;
    std::vector<TType *> ps;
    if (o->left) ps.push_back(o->left);
    ps.push_back(o->right);
    check(o->text, o->func, ps, o->result);
  }
  thd_->db_id = 0;  // functions that would need the catalog give NULL
  for (Method *m : buildin_mthds) {
    std::vector<TType *> ps;
    // Parameters are kept as a linked list of type names, so each is resolved by name and in
    // order.
    for (MethodParam *p = m->params; p; p = p->next) ps.push_back(get_sys_type(p->type_name));
    check(m->name, m->func, ps, get_sys_type(m->result_name));
  }
  // The exemptions return without a word, so a registry full of placeholders would pass unnoticed.
  // This lower bound on the routines that got through prevents that.
  EXPECT_GE(checked, 140);  // every routine of the families built here
}
