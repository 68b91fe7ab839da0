// Eval constructors, the walker and tag_hash.
#include "exec_env.h"
#include "exec/tag_hash.h"

namespace {

using EvalTest = ExecTest;

// Eight bytes still fit inside the value itself and the ninth moves the text to a buffer. The
// empty string stays inline with length 0 and is a different thing from the NULL constant made at
// the end.
TEST_F(EvalTest, ConstNode_InlineUpTo8Bytes) {
  struct {
    const char *text;
    uint32_t len;
    bool out_of_line;
  } rows[] = {{"12345678", 8, false}, {"123456789", 9, true}, {"", 0, false}};
  for (auto &row : rows) {
    ZMVar src{};
    SetData(&src, row.text, row.len);
    auto *c = (EvConst *)make_const_node(plan_, &src, TID_CHAR);
    var_release(&src);  // the node keeps its own copy
    EXPECT_EQ(c->kind, EV_CONST);
    EXPECT_EQ(c->type, TID_CHAR);
    EXPECT_EQ(var_len(&c->val), row.len) << row.text;
    EXPECT_EQ(bool(c->val.len & VF_OUT_OF_LINE), row.out_of_line) << row.text;
    // The buffer is cut to the exact length and belongs to the plan's context, so the constant
    // lives as long as the plan and not as long as src.
    if (row.out_of_line) {
      EXPECT_EQ(var_cap(&c->val), row.len);
      EXPECT_EQ(mc_owner(c->val.buf), (MemCtx *)plan_);
    }
    EXPECT_EQ(std::string(var_ptr(&c->val), var_len(&c->val)), row.text);
  }
  auto *n = (EvConst *)make_const_node(plan_, nullptr, TID_I4);
  EXPECT_TRUE(var_is_null(&n->val));
}

TEST_F(EvalTest, FieldVal_PseudoColumns) {
  // Negative numbers are pseudo columns. No column array is passed, so the type follows from the
  // number alone: -1 is a row id and the others are i8. The 7 given for db_cs is not kept and
  // reads back as 0.
  for (int col : {-1, -2, -3, -4, -5}) {
    auto *f = (EvField *)make_field_val(plan_, nullptr, col, 7, 8);
    EXPECT_EQ(f->type, col == -1 ? TID_ROWID : TID_I8) << col;
    EXPECT_EQ(f->prec, -1);
    EXPECT_EQ(f->db_cs, 0);
    EXPECT_EQ(f->def, nullptr);
  }
  Eval *def = c_i4(1);
  EvColDesc cols[2] = {{TID_I4, 0, nullptr}, {TID_CHAR, 20, def}};
  auto *f = (EvField *)make_field_val(plan_, cols, 1, 7, 8);
  EXPECT_EQ(f->type, TID_CHAR);
  EXPECT_EQ(f->prec, 20);
  EXPECT_EQ(f->def, def);
  EXPECT_EQ(f->db_cs, 7);
  EXPECT_EQ(f->sess_cs, 8);
}

TEST_F(EvalTest, MakeIn_Buckets) {
  // There are as many buckets as values, NULLs included. A NULL sets has_null and enters no
  // bucket, so three NULLs leave three empty buckets.
  ZMVar vals[3]{};
  auto *all_null = (EvIn *)make_in(plan_, c_i4(1), TID_I4, SysTypeI4->cmp_func, vals, 3, false);
  EXPECT_EQ(all_null->has_null, 1);
  EXPECT_EQ(all_null->bucket_num, 3u);
  for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(all_null->buckets[b], nullptr);

  var_set_scalar<int32_t>(&vals[0], 10);
  var_set_scalar<int32_t>(&vals[2], 20);
  auto *in = (EvIn *)make_in(plan_, c_i4(1), TID_I4, SysTypeI4->cmp_func, vals, 3, true);
  EXPECT_EQ(in->has_null, 1);
  EXPECT_EQ(in->not_in, 1);
  int found = 0;
  for (int32_t v : {10, 20}) {
    // The hash can be negative, so it is made unsigned before the modulo; a signed remainder could
    // give an index below 0. The chain is walked because 10 and 20 may share a bucket.
    uint32_t b = (uint32_t)tag_hash(0, &v, 4) % 3;
    for (EvInCell *c = in->buckets[b]; c; c = c->next) found += var_get<int32_t>(&c->val) == v;
  }
  EXPECT_EQ(found, 2);
}

// The first argument is the starting value, and empty input returns it unchanged: 0 gives 0 and 5
// gives 5.
TEST_F(EvalTest, TagHash_WorkedValues) {
  struct {
    std::string bytes;
    int32_t want;
  } rows[] = {{"abc", 136320}, {"abcd", 368810938}, {"abcde", -792396025}, {"\xff", -1}, {"", 0}};
  for (auto &r : rows) EXPECT_EQ(tag_hash(0, r.bytes.data(), (int)r.bytes.size()), r.want) << r.bytes;
  EXPECT_EQ(tag_hash(5, "", 0), 5);
}

// Records each node the check function sees; stops on a target kind.
struct Seen {
  std::vector<int> kinds;
  int stop_kind = 0;
};
// Returning 1 ends the walk and becomes its result, while -1 lets it go on.
int8_t record_check(Eval *n, void *ctx, void *) {
  auto *s = (Seen *)ctx;
  s->kinds.push_back(n->kind);
  return n->kind == s->stop_kind ? 1 : -1;
}

TEST_F(EvalTest, TraverCheck_VisitsByKind) {
  EvColDesc cols[1] = {{TID_I4, 0, nullptr}};
  Eval *col = make_field_val(plan_, cols, 0, 0, 0);
  Eval *prior = make_prior_col(plan_, 0, TID_I4);
  ZMVar v{};
  var_set_scalar<int32_t>(&v, 1);
  Eval *in = make_in(plan_, make_cast_node(plan_, col, TID_I4, TID_I8, -1), TID_I8,
                     SysTypeI8->cmp_func, &v, 1, false);
  Eval *tree = make_bool_and(plan_, in, make_bool_or(plan_, prior, c_i4(3)));
  Seen s;
  EXPECT_EQ(traver_check_eval(tree, record_check, &s, nullptr), -1);
  // The IN node and the cast are walked through without a check; the
  // PRIOR column is never visited.
  EXPECT_EQ(s.kinds, (std::vector<int>{EV_AND, EV_FIELD, EV_OR, EV_CONST}));

  // The walk ends at the column, so the OR branch after it is not recorded.
  Seen stop;
  stop.stop_kind = EV_FIELD;
  EXPECT_EQ(traver_check_eval(tree, record_check, &stop, nullptr), 1);
  EXPECT_EQ(stop.kinds.back(), EV_FIELD);
  // Even as the root a PRIOR column is not checked, so looking for that kind finds nothing and
  // gives -1, as a null tree does.
  Seen never;
  never.stop_kind = EV_PRIOR_COL;
  EXPECT_EQ(traver_check_eval(prior, record_check, &never, nullptr), -1);
  EXPECT_TRUE(never.kinds.empty());
  EXPECT_EQ(traver_check_eval(nullptr, record_check, &never, nullptr), -1);

  // NVL: tested, third, then replacement; function arguments checked only.
  Seen nvl;
  Eval *a = c_i4(1), *b = c_i4(2), *c = c_i4(3);
  traver_check_eval(make_nvl_node(plan_, make_isnul(plan_, a), b, make_notnul(plan_, c)),
                    record_check, &nvl, nullptr);
  // The three constants are a, then c, then b, because the replacement comes last although it is
  // the second operand passed.
  EXPECT_EQ(nvl.kinds, (std::vector<int>{EV_NVL, EV_IS_NULL, EV_CONST, EV_NOT_NULL, EV_CONST, EV_CONST}));
  Seen call;
  Eval *args[1] = {make_isnul(plan_, a)};
  int fn = 0;
  traver_check_eval(make_funcall_node(plan_, &fn, args, 1, 1), record_check, &call, nullptr);
  // The IS NULL argument is seen but the constant below it is not, as the walk does not go down
  // into a function's arguments.
  EXPECT_EQ(call.kinds, (std::vector<int>{EV_FUNCALL, EV_IS_NULL}));
}

}  // namespace
