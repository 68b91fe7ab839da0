// Growing varrays and nested tables at their end: the record, object and
// copy forms of EXTEND, the chunk growth of nested tables, the one-value
// appends of bulk fetches, append_set_new_rec over the three kinds, and
// the EXTEND instructions' checks (which PL handlers see) against the
// routines' errors (which leave the routine).
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/values/coll_append.h"
#include "pl/values/pls_itab.h"
#include "pl_run_env.h"

namespace {

int app_raised(void (*f)()) {
  try {
    f();
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

// A record of one long text field.
Record *app_rec(const std::string &text) {
  Record *r = make_record(1, false);
  SetStr(&r->vals[0], text.data(), (uint32_t)text.size());
  return r;
}

std::string app_field(const ZMVar *slot) {
  auto *r = (Record *)slot->data.ptr;
  return std::string(var_ptr(&r->vals[0]), var_len(&r->vals[0]));
}

class PlAppendTest : public PlRunTest {};

// A nested table grows by whole chunks; a jump far past the chunk array's
// bound takes it to the next hundred above the need.
TEST_F(PlAppendTest, NestedTable_ChunkGrowth) {
  PlsTab *t = make_pls_tab(-1, false, TID_I4);
  tab_append(t, 1000, false);
  EXPECT_EQ(t->capacity, 1000);
  tab_append(t, 1, false);
  EXPECT_EQ(t->capacity, 2000);
  EXPECT_NE(t->chunks[1], nullptr);
  free_obj(t);

  PlsTab *big = make_pls_tab(-1, false, TID_I4);
  tab_append(big, 250000, false);
  EXPECT_EQ(big->capacity, 250000);
  EXPECT_EQ(big->chunk_slots, 300);
  EXPECT_EQ(big->extent, 250000);
  EXPECT_EQ(big->count, 250000);
  free_obj(big);

  // One value appended to a full table adds one chunk.
  PlsTab *full = make_pls_tab(-1, false, TID_I4);
  tab_append(full, 1000, false);
  ZMVar v = int_cell(7);
  append_tab_with_data(full, &v, false);
  EXPECT_EQ(full->capacity, 2000);
  EXPECT_EQ(full->extent, 1001);
  EXPECT_EQ(tab_slot(full, 1001)->data.i4, 7);
  free_obj(full);
}

// EXTEND(3, 1) of a record element makes three deep copies; of a NULL
// element, three NULL elements.
TEST_F(PlAppendTest, CopyForms_RecordAndNullSources) {
  const std::string text = "a field long enough for a buffer";
  PlsTab *t = make_pls_tab(-1, false, TID_RECORD);
  tab_append(t, 2, false);
  set_obj_cell(tab_slot(t, 1), app_rec(text), false);
  tab_append_r_copy(t, 1, 3, 1, false);
  ASSERT_EQ(t->extent, 5);
  for (int32_t s = 3; s <= 5; ++s) {
    SCOPED_TRACE(s);
    ZMVar *slot = tab_slot(t, s);
    ASSERT_FALSE(var_is_null(slot));
    EXPECT_NE(slot->data.ptr, tab_slot(t, 1)->data.ptr);
    EXPECT_NE(slot->cap & CF_OWNS_OBJECT, 0u);
    EXPECT_EQ(app_field(slot), text);
  }
  EXPECT_NE(((Record *)tab_slot(t, 3)->data.ptr)->vals[0].buf, ((Record *)tab_slot(t, 4)->data.ptr)->vals[0].buf);
  tab_append_r_copy(t, 1, 3, 2, false);  // element 2 is NULL
  for (int32_t s = 6; s <= 8; ++s) EXPECT_TRUE(var_is_null(tab_slot(t, s))) << s;
  free_obj(t);

  PlsVarray *v = make_pls_varray(5, false, TID_CHAR);
  ZMVar val{};
  SetStr(&val, text.data(), (uint32_t)text.size());
  append_varray_with_data(v, &val, false);
  varray_append_copy(v, 2, 1, false);
  EXPECT_EQ(v->extent, 3);
  EXPECT_EQ(std::string(var_ptr(varray_slot(v, 3)), var_len(varray_slot(v, 3))), text);
  EXPECT_NE(varray_slot(v, 3)->buf, varray_slot(v, 1)->buf);
  var_release(&val);
  free_obj(v);
}

// A deleted source element is refused before anything grows; a full
// varray refuses one more element.
TEST_F(PlAppendTest, Refusals_DeletedSourceAndFullVarray) {
  static PlsTab *t;
  static PlsVarray *v;
  t = make_pls_tab(-1, false, TID_I4);
  tab_append(t, 2, false);
  tab_slot(t, 2)->cap |= CF_DELETED;
  --t->count;
  v = make_pls_varray(3, false, TID_I4);
  varray_append(v, 2, false);
  varray_slot(v, 1)->cap |= CF_DELETED;
  --v->count;
  EXPECT_EQ(app_raised([] { tab_append_copy(t, 2, 2, false); }), 806);
  EXPECT_EQ(t->extent, 2);
  EXPECT_EQ(app_raised([] { varray_append_copy(v, 1, 1, false); }), 807);
  EXPECT_EQ(v->extent, 2);
  EXPECT_EQ(app_raised([] { varray_append_r(v, 1, 2, false); }), 810);
  EXPECT_EQ(v->extent, 2);
  static ZMVar one;
  one = int_cell(1);
  append_varray_with_data(v, &one, false);
  EXPECT_EQ(app_raised([] { append_varray_with_data(v, &one, false); }), 810);
  EXPECT_EQ(app_raised([] { append_tab_with_data(nullptr, &one, false); }), ERR_FUNC_10119);
  free_obj(t);
  free_obj(v);
}

// The record append over each kind hands back the record the new element
// holds; index-by tables take the next integer key.
TEST_F(PlAppendTest, NewRecord_EachKind) {
  PlsTab *t = make_pls_tab(-1, false, TID_RECORD);
  tab_append(t, 3, false);
  tab_slot(t, 3)->cap |= CF_DELETED;
  --t->count;
  Record *r = append_set_new_rec(t, PLS_TAB, 4, false);
  EXPECT_EQ(t->extent, 4);
  EXPECT_EQ(r, tab_slot(t, 4)->data.ptr);
  EXPECT_EQ(r->col_num, 4);

  PlsVarray *v = make_pls_varray(2, false, TID_RECORD);
  r = append_set_new_rec(v, PLS_VARRAY, 2, false);
  EXPECT_EQ(r, varray_slot(v, 1)->data.ptr);

  PlsITab *it = make_pls_itab(TID_I4, false, TID_RECORD);
  ZMVar k = int_cell(10), n{};
  set_itab_member(it, &k, &n, ITAB_SESSION_COPY);
  r = append_set_new_rec(it, PLS_ITAB, 3, false);
  ASSERT_EQ(it->count, 2);
  EXPECT_EQ(it->items[1]->key.data.i4, 11);
  EXPECT_EQ(r, it->items[1]->value.data.ptr);
  EXPECT_EQ(r->col_num, 3);
  EXPECT_EQ(append_set_new_rec(it, PLS_OBJECT, 3, false), nullptr);
  free_obj(t);
  free_obj(v);
  free_obj(it);
}

// What the EXTEND instructions check goes to the handlers: the OTHERS
// handler runs the probe. What the routines raise leaves the routine.
TEST_F(PlAppendTest, Instructions_ChecksAndRoutineErrors) {
  PlsVarray *v = make_pls_varray(3, false, TID_I4);
  varray_append(v, 2, false);
  PlsTab *t = make_pls_tab(-1, false, TID_I4);
  tab_append(t, 2, false);
  auto view = [](void *obj) {
    ZMVar c{};
    c.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
    c.data.ptr = obj;
    return c;
  };
  struct Case {
    const char *what;
    int32_t opcode;
    std::vector<int32_t> words;
    std::vector<int32_t> args;  // n, i
    bool on_varray;
    int caught;                 // 0: none
    int raised;                 // 0: none
  } cases[] = {
      {"EXTEND(-1)", OP_APPEND_TAB_N, {}, {-1}, false, 1, 0},
      {"EXTEND(0)", OP_APPEND_TAB_N, {}, {0}, false, 0, 0},
      {"EXTEND(2) past the varray's limit", OP_APPEND_VARRAY_N, {}, {2}, true, 1, 0},
      {"EXTEND(2, 0)", OP_APPEND_TAB_N_COPY, {}, {2, 0}, false, 1, 0},
      {"EXTEND(2, extent + 1)", OP_APPEND_TAB_N_COPY, {}, {2, 3}, false, 1, 0},
      {"varray EXTEND(1, 3)", OP_APPEND_VARRAY_N_COPY, {0}, {1, 3}, true, 1, 0},
      {"EXTEND", OP_APPEND_VARRAY, {}, {}, true, 0, 0},
      {"EXTEND again on the full varray", OP_APPEND_VARRAY, {}, {}, true, 0, 810},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_probe = ProbeSeen{};
    Asm a;
    a.op(OP_ADJ_SP, {0, 1});
    int32_t push_at = a.here();
    a.op(OP_PUSH_FRAME, {0}).op(OP_LOAD_VAR, {0});
    for (int32_t x : c.args) a.op(OP_CONST_I, {x});
    a.code.push_back(c.opcode);
    a.code.insert(a.code.end(), c.words.begin(), c.words.end());
    a.op(OP_POP).op(OP_RET_NULL, {2});
    int32_t tab = a.here();
    a.code.insert(a.code.end(), {1, EXCEPT_OTHERS, tab + 3});
    a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {2});
    a.code[push_at + 1] = tab;
    Procedure p = a.proc();
    int32_t extent0 = c.on_varray ? v->extent : t->extent;
    RunOut r = run_proc(p, {view(c.on_varray ? (void *)v : (void *)t)});
    EXPECT_EQ(r.raised, c.raised) << r.msg;
    EXPECT_EQ(g_probe.calls, c.caught);
    if (c.caught || c.raised) {
      EXPECT_EQ(c.on_varray ? v->extent : t->extent, extent0);
    }
  }
  EXPECT_EQ(v->extent, 3);
  free_obj(v);
  free_obj(t);
}

// A NULL collection, or a NULL count, appends nothing and raises nothing;
// a cell that holds no collection is 1258, through the handlers.
TEST_F(PlAppendTest, Instructions_NullAndNonCollections) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    g_probe = ProbeSeen{};
    Asm a;
    a.op(OP_ADJ_SP, {0, 1});
    int32_t push_at = a.here();
    a.op(OP_PUSH_FRAME, {0}).op(OP_LOAD_VAR, {0});
    if (kind == 1) {
      a.op(OP_CONST_NULL).op(OP_APPEND_TAB_N);
    } else {
      a.op(OP_APPEND_TAB);
    }
    a.op(OP_POP).op(OP_RET_NULL, {2});
    int32_t tab = a.here();
    a.code.insert(a.code.end(), {1, EXCEPT_OTHERS, tab + 3});
    a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {2});
    a.code[push_at + 1] = tab;
    Procedure p = a.proc();
    PlsTab *t = make_pls_tab(-1, false, TID_I4);
    ZMVar arg{};
    if (kind == 1) {
      arg.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
      arg.data.ptr = t;
    }
    if (kind == 2) arg = int_cell(5);
    RunOut r = run_proc(p, {arg});
    EXPECT_EQ(r.raised, 0) << r.msg;
    EXPECT_EQ(g_probe.calls, kind == 2 ? 1 : 0);
    EXPECT_EQ(t->extent, 0);
    free_obj(t);
  }
}

}  // namespace
