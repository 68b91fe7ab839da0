// The index-by table instructions on hand-assembled code: creation, the
// methods, reads and assignment by key, NULL tables and keys, stores
// through a member's address, and the global mode of a table cell.
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/values/pls_itab.h"
#include "pl_run_env.h"

namespace {

// Word code over local 0, an INTEGER-keyed table of INTEGER members.
struct ItabAsm : Asm {
  explicit ItabAsm(int32_t locals = 1, int32_t args = 0) {
    op(OP_ADJ_SP, {locals, args});
    if (!args) op(OP_INIT_ITAB, {0, TID_I4, TID_I4});
  }
  ItabAsm &set(int32_t k, int32_t v) {
    op(OP_LOAD_VAR, {0}).op(OP_CONST_I, {k}).op(OP_CONST_I, {v}).op(OP_SET_ITAB_MEMBER);
    return *this;
  }
  // t.method(k) pushed; `k` none for the methods without argument.
  ItabAsm &call(int32_t opcode, std::initializer_list<int32_t> keys = {}) {
    op(OP_LOAD_VAR, {0});
    for (int32_t k : keys) op(OP_CONST_I, {k});
    op(opcode);
    return *this;
  }
  ItabAsm &null_key(int32_t opcode) {
    op(OP_LOAD_VAR, {0}).op(OP_CONST_NULL).op(opcode);
    return *this;
  }
  Procedure done() {
    op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {1});
    return proc();
  }
};

// Cells holding objects are not read: the routine's return released what
// its locals owned.
std::string itab_cell_text(const ZMVar &c) {
  if (var_is_null(&c)) return "NULL";
  if (c.len & VF_OBJECT) return "OBJECT";
  if (c.len & VF_REF) return "REF";
  if (var_len(&c) == 1) return c.data.b[0] ? "TRUE" : "FALSE";
  return std::to_string(var_get<int32_t>(&c));
}

// The probe's cells above local 0, as text.
std::vector<std::string> itab_results() {
  std::vector<std::string> out;
  for (size_t i = 1; i < g_probe.cells.size(); ++i) out.push_back(itab_cell_text(g_probe.cells[i]));
  return out;
}


class PlItabOpsTest : public PlRunTest {};

// Keys 3, 1, 5 assigned: the methods walk them in key order.
TEST_F(PlItabOpsTest, Methods_OverThreeMembers) {
  ItabAsm a;
  a.set(3, 30).set(1, 10).set(5, 50);
  struct Case {
    const char *what;
    int32_t opcode;
    std::vector<int32_t> keys;
    const char *want;
  } cases[] = {
      {"COUNT", OP_ITAB_COUNT, {}, "3"},
      {"LIMIT", OP_ITAB_LIMIT, {}, "NULL"},
      {"FIRST", OP_ITAB_FIRST, {}, "1"},
      {"LAST", OP_ITAB_LAST, {}, "5"},
      {"NEXT(1)", OP_ITAB_NEXT, {1}, "3"},
      {"NEXT(5)", OP_ITAB_NEXT, {5}, "NULL"},
      {"NEXT(2)", OP_ITAB_NEXT, {2}, "NULL"},
      {"PRIOR(3)", OP_ITAB_PREV, {3}, "1"},
      {"PRIOR(1)", OP_ITAB_PREV, {1}, "NULL"},
      {"FIRST_AT(4)", OP_ITAB_FIRST_AT, {4}, "5"},
      {"EXISTS(3)", OP_ITAB_MEMBER_EXIST, {3}, "TRUE"},
      {"EXISTS(4)", OP_ITAB_MEMBER_EXIST, {4}, "FALSE"},
      {"t(5)", OP_GET_ITAB_MEMBER, {5}, "50"},
      {"t(4) of a user-defined member", OP_GET_ITAB_UDT_MEMBER, {4}, "NULL"},
  };
  for (const Case &c : cases) {
    a.op(OP_LOAD_VAR, {0});
    for (int32_t k : c.keys) a.op(OP_CONST_I, {k});
    a.op(c.opcode);
  }
  Procedure p = a.done();
  RunOut r = run_proc(p);
  ASSERT_EQ(r.raised, 0) << r.msg;
  std::vector<std::string> got = itab_results();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].what;
}

// NULL keys and tables: nothing assigned, deleted or found; COUNT of a
// variable never initialised is NULL, of an empty table 0.
TEST_F(PlItabOpsTest, NullKeysAndTables) {
  ItabAsm a(2);
  a.set(1, 10);
  a.op(OP_LOAD_VAR, {0}).op(OP_CONST_NULL).op(OP_CONST_I, {9}).op(OP_SET_ITAB_MEMBER);
  a.null_key(OP_DEL_ITAB_MEMBER1).op(OP_POP);
  a.null_key(OP_ITAB_MEMBER_EXIST).null_key(OP_ITAB_NEXT).null_key(OP_ITAB_PREV).null_key(OP_GET_ITAB_MEMBER);
  a.call(OP_ITAB_COUNT);
  a.op(OP_LOAD_VAR, {1}).op(OP_ITAB_COUNT);           // local 1: never initialised
  a.op(OP_LOAD_VAR, {1}).op(OP_ITAB_FIRST);
  a.op(OP_LOAD_VAR, {1}).op(OP_CONST_I, {1}).op(OP_GET_ITAB_MEMBER);
  a.op(OP_INIT_ITAB, {1, TID_I4, TID_I4}).op(OP_LOAD_VAR, {1}).op(OP_ITAB_COUNT);
  a.op(OP_LOAD_VAR, {1}).op(OP_ITAB_FIRST);
  Procedure p = a.done();
  RunOut r = run_proc(p);
  ASSERT_EQ(r.raised, 0) << r.msg;
  std::vector<std::string> got = itab_results();
  ASSERT_EQ(got.size(), 11u);
  got.erase(got.begin());  // local 1
  EXPECT_EQ(got, (std::vector<std::string>{"FALSE", "NULL", "NULL", "NULL", "1", "NULL", "NULL", "NULL", "0",
                                           "NULL"}));
}

// DELETE with no argument, one key and a range, then COUNT and FIRST.
TEST_F(PlItabOpsTest, Delete_Forms) {
  struct Case {
    const char *what;
    std::vector<int32_t> args;  // empty: all
    const char *count;
  } cases[] = {
      {"DELETE", {}, "0"},
      {"DELETE(2)", {2}, "3"},
      {"DELETE(4)", {4}, "4"},
      {"DELETE(2, 4)", {2, 4}, "2"},
      {"DELETE(4, 2)", {4, 2}, "4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_probe = ProbeSeen{};
    ItabAsm a;
    a.set(1, 1).set(2, 2).set(3, 3).set(5, 5);
    int32_t op = c.args.empty() ? OP_DEL_ITAB_MEMBER : c.args.size() == 1 ? OP_DEL_ITAB_MEMBER1 : OP_DEL_ITAB_MEMBER2;
    a.op(OP_LOAD_VAR, {0});
    for (int32_t k : c.args) a.op(OP_CONST_I, {k});
    a.op(op);  // leaves NULL
    a.call(OP_ITAB_COUNT);
    Procedure p = a.done();
    RunOut r = run_proc(p);
    ASSERT_EQ(r.raised, 0) << r.msg;
    EXPECT_EQ(itab_results(), (std::vector<std::string>{"NULL", c.count}));
  }
}

// The constructor: keys 1..n in argument order; no argument, an empty table.
TEST_F(PlItabOpsTest, Build_KeysFollowTheArguments) {
  ItabAsm a;
  a.op(OP_CONST_I, {7}).op(OP_CONST_I, {8}).op(OP_CONST_I, {9}).op(OP_BUILD_ITAB, {3, TID_I4, TID_I4});
  a.op(OP_STO_OBJ, {0});
  a.call(OP_ITAB_COUNT).call(OP_ITAB_FIRST).call(OP_ITAB_LAST).call(OP_GET_ITAB_MEMBER, {2});
  a.op(OP_BUILD_ITAB, {0, TID_I4, TID_I4}).op(OP_ITAB_COUNT);
  Procedure p = a.done();
  RunOut r = run_proc(p);
  ASSERT_EQ(r.raised, 0) << r.msg;
  EXPECT_EQ(itab_results(), (std::vector<std::string>{"3", "1", "3", "8", "0"}));
}

// A missing key read by t(k) raises 9 inside the read: it leaves the
// routine past an OTHERS handler of the enclosing block.
TEST_F(PlItabOpsTest, MissingKeyRead_PassesTheHandlers) {
  Asm a;
  a.op(OP_ADJ_SP, {1, 0}).op(OP_INIT_ITAB, {0, TID_I4, TID_I4});
  int32_t push_at = a.here();
  a.op(OP_PUSH_FRAME, {0});
  a.op(OP_LOAD_VAR, {0}).op(OP_CONST_I, {4}).op(OP_GET_ITAB_MEMBER).op(OP_RET_NULL, {2});
  int32_t tab = a.here();
  a.code.insert(a.code.end(), {1, EXCEPT_OTHERS, tab + 3});
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {2});
  a.code[push_at + 1] = tab;
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  EXPECT_EQ(r.raised, ERR_NO_DATA_FOUND);
  EXPECT_EQ(g_probe.calls, 0);
  EXPECT_EQ(r.depth_after, 0);
}

// t(k) := v through the member's address: a missing member is made, then
// the store writes into it.
TEST_F(PlItabOpsTest, MemberAddress_StoreThrough) {
  ItabAsm b(2);
  b.set(1, 10);
  b.op(OP_LOAD_VAR, {0}).op(OP_CONST_I, {6}).op(OP_GET_ITAB_MEMBER_PTR).op(OP_L_REF0).op(OP_STO, {1});
  b.op(OP_CONST_I, {600}).op(OP_STO, {1});
  b.call(OP_ITAB_COUNT).call(OP_GET_ITAB_MEMBER, {6}).call(OP_ITAB_LAST);
  Procedure q = b.done();
  RunOut r = run_proc(q);
  ASSERT_EQ(r.raised, 0) << r.msg;
  std::vector<std::string> got = itab_results();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), (std::vector<std::string>{"2", "600", "6"}));
}

// A table held in a cell with the global-memory flag: assigned values,
// members made on access and inner tables all live in proc_gmem.
TEST_F(PlItabOpsTest, GlobalCell_MakesEverythingInGlobalMemory) {
  PlsITab *t = make_pls_itab(TID_I4, true, TID_CHAR);
  ZMVar cell{};
  cell.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
  cell.cap = CF_GLOBAL;
  cell.data.ptr = t;
  Asm a;
  std::string text = "a value that needs its own buffer";
  int32_t item = a.text(text);
  a.op(OP_ADJ_SP, {0, 1});
  a.op(OP_LOAD_VAR, {0}).op(OP_CONST_I, {1}).op(OP_CONST_STR, {item}).op(OP_SET_ITAB_MEMBER);
  a.op(OP_LOAD_VAR, {0}).op(OP_CONST_I, {2}).op(OP_GET_ITAB_MEMBER_PTR).op(OP_POP);
  a.op(OP_LOAD_VAR, {0}).op(OP_CONST_I, {3}).op(OP_GET_ITAB_ITAB_MEMBER, {TID_I4, TID_CHAR}).op(OP_POP);
  a.op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p, {cell});
  ASSERT_EQ(r.raised, 0) << r.msg;
  ASSERT_EQ(t->count, 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mc_owner(t->items[i]), proc_gmem());
    EXPECT_NE(t->items[i]->value.cap & CF_GLOBAL, 0u);
  }
  ZMVar *v = &t->items[0]->value;
  EXPECT_EQ(mc_owner(v->buf), proc_gmem());
  EXPECT_EQ(std::string(var_ptr(v), var_len(v)), text);
  auto *inner = (PlsITab *)t->items[2]->value.data.ptr;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(mc_owner(inner), proc_gmem());
  EXPECT_EQ(inner->key_type, TID_CHAR);
  free_pls_itab(inner);
  t->items[2]->value = ZMVar{};
  free_pls_itab(t);
}

// A record field reached by reference that holds no table gets an empty
// one; the top cell becomes a view of it. The field lies outside the stack
// (the argument is a reference to it), so it outlives the routine.
TEST_F(PlItabOpsTest, UdtItabMember_MadeInTheField) {
  ZMVar field{}, ref{};
  ref.len = VF_NOT_NULL | VF_REF | VF_OUT_OF_LINE;
  ref.data.ref = &field;
  Asm a;
  a.op(OP_ADJ_SP, {0, 1}).op(OP_L_REF, {0}).op(OP_GET_UDT_ITAB_MEMBER, {TID_I4, TID_CHAR});
  a.op(OP_CONST_NULL).op(OP_GET_UDT_ITAB_MEMBER, {TID_I4, TID_CHAR});
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p, {ref});
  ASSERT_EQ(r.raised, 0) << r.msg;
  ASSERT_EQ(g_probe.cells.size(), 3u);
  const ZMVar &view = g_probe.cells[1];
  ASSERT_FALSE(var_is_null(&field));
  EXPECT_NE(field.cap & CF_OWNS_OBJECT, 0u);
  EXPECT_EQ(((PlsITab *)field.data.ptr)->key_type, TID_CHAR);
  EXPECT_EQ(view.data.ptr, field.data.ptr);
  EXPECT_EQ(view.cap & CF_OWNS_OBJECT, 0u);
  EXPECT_TRUE(var_is_null(&g_probe.cells[2]));
  var_release(&field);
}

}  // namespace

namespace {

// t(k).f reached for a missing k, or a NULL member, makes the member's
// composite (a record of FN(n) fields, a nested table, a varray); a
// present one is reached as it is. In a global cell it is made globally.
TEST_F(PlItabOpsTest, CompositeMembers_MadeOnAccess) {
  for (bool global : {false, true}) {
    SCOPED_TRACE(global ? "global" : "session");
    PlsITab *t = make_pls_itab(TID_I4, global, TID_RECORD);
    ZMVar k = int_cell(2), nul{};
    set_itab_member(t, &k, &nul, global ? ITAB_GLOBAL : ITAB_SESSION_COPY);
    ZMVar cell{};
    cell.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
    cell.cap = global ? CF_GLOBAL : 0;
    cell.data.ptr = t;
    Asm a;
    a.op(OP_ADJ_SP, {0, 1});
    for (int32_t key : {1, 2, 1}) a.op(OP_LOAD_VAR, {0}).op(OP_CONST_I, {key}).op(OP_GET_ITAB_REC_MEMBER, {3});
    a.op(OP_LOAD_VAR, {0}).op(OP_CONST_I, {7}).op(OP_GET_ITAB_TAB_MEMBER, {TID_I4});
    a.op(OP_LOAD_VAR, {0}).op(OP_CONST_I, {8}).op(OP_GET_ITAB_VARRAY_MEMBER, {4, TID_I4});
    a.op(OP_LOAD_VAR, {0}).op(OP_CONST_NULL).op(OP_GET_ITAB_REC_MEMBER, {3});
    a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {1});
    Procedure p = a.proc();
    RunOut r = run_proc(p, {cell});
    ASSERT_EQ(r.raised, 0) << r.msg;
    ASSERT_EQ(g_probe.cells.size(), 7u);
    EXPECT_EQ(t->count, 4);  // keys 1, 2, 7, 8
    const ZMVar *c = g_probe.cells.data();
    auto *r1 = (Record *)c[1].data.ptr;
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->col_num, 3);
    EXPECT_EQ(c[3].data.ptr, r1);  // the second read of key 1 finds it
    EXPECT_NE(c[2].data.ptr, nullptr);  // key 2 was NULL: a record now
    EXPECT_EQ(mc_owner(r1), global ? proc_gmem() : curr_mem());
    EXPECT_EQ(pls_kind(c[4].data.ptr), PLS_TAB);
    auto *va = (PlsVarray *)c[5].data.ptr;
    EXPECT_EQ(pls_kind(va), PLS_VARRAY);
    EXPECT_EQ(va->limit, 4);
    EXPECT_TRUE(var_is_null(&c[6]));
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(c[i].cap & CF_OWNS_OBJECT, 0u) << i;
    free_obj(t);
  }
}

}  // namespace
