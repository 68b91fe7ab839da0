// Composite values as compiled routines run them: constructors and
// declarations, collection methods and element access, record fields and
// object attributes, with the errors PL handlers can and cannot take.
#include <string>
#include <vector>

#include "base/setup.h"
#include "pl/values/pls_obj.h"
#include "pl_run_env.h"

namespace {

class PlCollRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    clear_error();
  }
  // Order matters: stacks_ is built from thd_, so thd_ has to be declared first, and as members
  // are destroyed in reverse, the stacks go while the thread still exists.
  ThdScope thd_;
  PlStacksScope stacks_{thd_.get()};
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
};

// Put in front of the declarations of every RunCase. The rows rely on the limit of 10 in vt: LIMIT
// must return it, and the EXTEND errors are counted against it.
constexpr const char *kTypes =
    "TYPE tt IS TABLE OF INTEGER; TYPE st IS TABLE OF VARCHAR(20); TYPE vt IS VARRAY(10) OF INTEGER; "
    "TYPE rt IS RECORD (f INTEGER, g VARCHAR(20)); TYPE trt IS TABLE OF rt; ";

// A function of INTEGER result: its declarations, its statements and what
// it returns; `ret` INT32_MIN for NULL, `raised` an error that leaves the
// call (no handler sees it), `caught` one a WHEN OTHERS handler took (the
// function then returns -1).
struct RunCase {
  const char *what;
  const char *decls;
  const char *body;
  // Compared only when neither `raised` nor `caught` is set; rows that expect an error write 0
  // here as a filler.
  int32_t ret;
  int raised = 0;
  int caught = 0;
  bool boolean = false;  // a BOOLEAN function, run without the handler: ret 1 or 0
};
// Stands for NULL in the `ret` column, so a row cannot expect INT32_MIN as a real result.
constexpr int32_t kNull = INT32_MIN;

// Wraps the row's declarations and statements into one CREATE FUNCTION, compiles it and runs it.
// The compiled routine goes out through `fn` because the caller lists its code in failure messages
// after the run.
RunOut run_body(const RunCase &k, bool handler, Runnable *fn) {
  clear_error();
  std::string text = std::string("CREATE FUNCTION f RETURN ") + (k.boolean ? "BOOLEAN" : "INTEGER") + " IS " + kTypes +
                     k.decls + " BEGIN " + k.body +
                     (handler ? " EXCEPTION WHEN OTHERS THEN RETURN -1; END" : " END");
  *fn = compile_runnable(text.c_str());
  return run_proc(fn->p);
}

// Each row takes one path, tested in this order: boolean, raised, caught, plain result. A row with
// `boolean` set therefore never has its `raised` or `caught` looked at.
void run_int_cases(const RunCase *cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const RunCase &k = cases[i];
    SCOPED_TRACE(k.what);
    Runnable fn;
    // BOOLEAN functions run without the handler, whose RETURN -1 is meant for an INTEGER result.
    RunOut r = run_body(k, !k.boolean, &fn);
    if (k.boolean) {
      EXPECT_EQ(r.raised, 0) << r.msg;
      EXPECT_EQ(r.result.data.i1, k.ret) << listing_of(fn.p);
      continue;
    }
    // For a `caught` row this expects 0, since the handler ends the error inside the function.
    EXPECT_EQ(r.raised, k.raised) << r.msg << "\n" << listing_of(fn.p);
    // Checked before the error rows leave the loop, so a call that ends by an error must leave the
    // stack empty too.
    EXPECT_EQ(r.top_after, 0);
    if (k.raised) {
      EXPECT_EQ(r.code, code_of(k.raised));
      continue;
    }
    // The -1 tells only that some error was handled. The second run, without the handler, shows
    // which one it was.
    if (k.caught) {
      EXPECT_EQ(r.result.data.i4, -1) << listing_of(fn.p);
      // Without the handler the same error leaves the call.
      RunOut bare = run_body(k, false, &fn);
      EXPECT_EQ(bare.raised, k.caught) << bare.msg;
      continue;
    }
    // In the other branch a NULL result is turned into kNull before the comparison, so that a
    // leftover i4 under a NULL cannot match by chance.
    if (k.ret == kNull)
      EXPECT_TRUE(var_is_null(&r.result)) << r.result.data.i4 << "\n" << listing_of(fn.p);
    else
      EXPECT_EQ(var_is_null(&r.result) ? kNull : r.result.data.i4, k.ret) << listing_of(fn.p);
    var_release(&r.result);
  }
}

// Deleting an element keeps its slot: the extent stays 5 while COUNT falls. After DELETE(5),
// PRIOR(15) starts above the extent and finds 4, the last live slot; after DELETE(2, 4), NEXT(1)
// steps over three slots to 5. A range that runs past the end is cut, so DELETE(2, 4) on three
// elements removes slots 2 and 3.
TEST_F(PlCollRunTest, NavigationOverLiveSlots) {
  // Five elements, so the extent is 5: subscript 6 is the first one beyond it and 15 lies well
  // above.
  const char *three = "t tt := tt(10, 20, 30, 40, 50);";
  const RunCase cases[] = {
      {"NEXT of a negative subscript is FIRST", three, "t.DELETE(1); RETURN t.NEXT(-5);", 2},
      {"NEXT of the extent is NULL", three, "RETURN t.NEXT(5);", kNull},
      {"PRIOR above the extent is LAST", three, "t.DELETE(5); RETURN t.PRIOR(15);", 4},
      {"PRIOR(1) is NULL", three, "RETURN t.PRIOR(1);", kNull},
      {"NEXT skips deleted slots", three, "t.DELETE(2, 4); RETURN t.NEXT(1);", 5},
      {"FIRST skips deleted slots", three, "t.DELETE(1); RETURN t.FIRST;", 2},
      {"LAST skips deleted slots", three, "t.DELETE(5); t.DELETE(4); RETURN t.LAST;", 3},
      {"FIRST of an emptied table is NULL", three, "t.DELETE; RETURN t.FIRST;", kNull},
      {"COUNT after DELETE(0) and DELETE(extent + 1)", three, "t.DELETE(0); t.DELETE(6); RETURN t.COUNT;", 5},
      {"DELETE(2, 4) on three elements keeps one", "t tt := tt(1, 2, 3);", "t.DELETE(2, 4); RETURN t.COUNT;", 1},
      {"DELETE(4, 2) deletes nothing", "t tt := tt(1, 2, 3);", "t.DELETE(4, 2); RETURN t.COUNT;", 3},
      {"an element read back", three, "RETURN t(4);", 40},
      {"an assignment revives a deleted element", three, "t.DELETE(3); t(3) := 7; RETURN t(3);", 7},
      {"and COUNT grows again", three, "t.DELETE(3); t(3) := 7; RETURN t.COUNT;", 5},
      {"COUNT of a NULL varray is NULL", "v vt;", "v := NULL; RETURN v.COUNT;", kNull},
      {"LIMIT of a varray", "v vt;", "RETURN v.LIMIT;", 10},
      {"LIMIT of a nested table is NULL", "t tt;", "RETURN t.LIMIT;", kNull},
  };
  run_int_cases(cases, std::size(cases));
}

// The place of the number in a row decides its meaning: `0, 806` fills `raised`, an error that
// passes WHEN OTHERS, and `0, 0, 1042` fills `caught`. Records differ by direction: assigning a
// field of a NULL record is an error, reading one gives NULL.
TEST_F(PlCollRunTest, ErrorsAndWhoSeesThem) {
  const RunCase cases[] = {
      {"reading a deleted nested-table element leaves the call", "t tt := tt(1, 2, 3);", "t.DELETE(3); RETURN t(3);",
       0, 806},
      {"a subscript beyond the extent is caught", "t tt := tt(1, 2, 3);", "RETURN t(4);", 0, 0, 1042},
      {"COUNT of a NULL nested table is caught", "t tt;", "t := NULL; RETURN t.COUNT;", 0, 0, 1258},
      {"an element of a NULL nested table is refused", "t tt;", "t := NULL; t(1) := 5; RETURN 0;", 0, 0, 1258},
      {"a field of a NULL record is refused", "r rt;", "r := NULL; r.f := 5; RETURN 0;", 0, 0, 1258},
      {"a field of a NULL record reads NULL", "r rt;", "r := NULL; RETURN r.f;", kNull},
  };
  run_int_cases(cases, std::size(cases));
}

// TRIM counts slots, not live elements: with slot 4 deleted, TRIM(2) drops slots 4 and 5 and COUNT
// goes from 4 to 3. The same number 1042 leaves the call for a plain TRIM on an empty collection,
// but is caught for TRIM(6) on five elements.
TEST_F(PlCollRunTest, ExtendTrimAndDeleteCounts) {
  const char *five = "t tt := tt(10, 20, 30, 40, 50);";
  // Five of at most ten elements. DELETE keeps the slots, so EXTEND(2) afterwards adds slots 6 and
  // 7 while COUNT is 2. EXTEND(6) would need 5 + 6 = 11 slots and is refused.
  const char *varr = "v vt := vt(1, 2, 3, 4, 5);";
  const RunCase cases[] = {
      {"TRIM on an empty nested table leaves the call", "t tt;", "t.TRIM; RETURN 0;", 0, 1042},
      {"TRIM on an empty varray leaves the call", "v vt;", "v.TRIM; RETURN 0;", 0, 1042},
      {"TRIM(-1) is caught", five, "t.TRIM(-1); RETURN 0;", 0, 0, 73},
      {"TRIM(extent + 1) is caught", five, "t.TRIM(6); RETURN 0;", 0, 0, 1042},
      {"TRIM(0) changes nothing", five, "t.TRIM(0); RETURN t.COUNT;", 5},
      {"TRIM(2) over a deleted element: COUNT", five, "t.DELETE(4); t.TRIM(2); RETURN t.COUNT;", 3},
      {"then EXTEND gives a live NULL element", five, "t.DELETE(4); t.TRIM(2); t.EXTEND; RETURN t(4);", kNull},
      {"EXTEND(2, 1) appends copies of element 1", five, "t.EXTEND(2, 1); RETURN t(7);", 10},
      {"an extended element assigned", five, "t.EXTEND; t(6) := 60; RETURN t(6);", 60},
      {"EXTEND(-1) is caught", five, "t.EXTEND(-1); RETURN 0;", 0, 0, 73},
      {"a varray after DELETE and EXTEND(2): COUNT", varr, "v.DELETE; v.EXTEND(2); RETURN v.COUNT;", 2},
      {"and v(6) reads NULL", varr, "v.DELETE; v.EXTEND(2); RETURN v(6);", kNull},
      {"and EXISTS(6) compares with COUNT", varr, "v.DELETE; v.EXTEND(2); RETURN v.EXISTS(6);", 0, 0, 0, true},
      {"EXISTS(2) of a live varray element", varr, "RETURN v.EXISTS(2);", 1, 0, 0, true},
      {"a varray extended past its limit", "v vt := vt(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);", "v.DELETE; v.EXTEND; RETURN 0;",
       0, 810},
      {"EXTEND(n) past the limit is caught", varr, "v.EXTEND(6); RETURN 0;", 0, 0, 1042},
      {"EXISTS(3) after DELETE(3)", five, "t.DELETE(3); RETURN t.EXISTS(3);", 0, 0, 0, true},
  };
  run_int_cases(cases, std::size(cases));
}

// In the last row an element is assigned to itself and then copied over its neighbour, so a copy
// that released its target before reading the source would lose the text. That text has exactly 20
// characters, the most field g can hold.
TEST_F(PlCollRunTest, RecordsAndTablesOfRecords) {
  const RunCase cases[] = {
      {"a record field assigned and read", "r rt;", "r.f := 42; RETURN r.f;", 42},
      {"a record constructor's element read through a path", "tr trt := trt(rt(1, 'a'), rt(2, 'b'));",
       "RETURN tr(2).f;", 2},
      {"a field assigned through an element", "tr trt := trt(rt(1, 'a'), rt(2, 'b'));", "tr(1).f := 9; RETURN tr(1).f;",
       9},
      {"an element assigned its own value", "tr trt := trt(rt(1, 'a text longer than 8'), rt(2, 'b'));",
       "tr(1) := tr(1); tr(2) := tr(1); RETURN tr(2).f;", 1},
  };
  run_int_cases(cases, std::size(cases));
}

// What a capture built-in saw of the record on the stack top: its
// fields' changed marks and values, read while the record is alive.
struct RecSeen {
  // Both are indexed by field number.
  std::vector<bool> changed, null;
};
// A global, because the built-in's two ZMVar parameters leave no room to pass a place for the
// results.
RecSeen g_rec_seen;
// Reads the record directly from the executor's stack, so the calling code must push it last, just
// before the call. It copies marks and NULL flags and keeps no pointer, since the record may be
// gone once the run ends.
void capture_record(ZMVar *, ZMVar *) {
  Executor *ex = pl_executor();
  auto *r = (Record *)ex->stack[ex->top - 1].data.ptr;
  g_rec_seen = RecSeen{};
  for (int i = 0; i < r->col_num; ++i) {
    g_rec_seen.changed.push_back(r->vals[i].cap & CF_CHANGED);
    g_rec_seen.null.push_back(var_is_null(&r->vals[i]));
  }
}

// Field 0 is assigned NULL, field 1 is left alone and field 2 gets a text. Fields 0 and 1 both
// read NULL afterwards, so only the changed mark tells them apart.
TEST_F(PlCollRunTest, RecordFieldAssignmentSetsTheChangedMarkAlsoForNull) {
  Asm a;
  int32_t txt = a.text("some text value");
  a.op(OP_ADJ_SP, {1, 0}).op(OP_INIT_REC, {0, 3});
  a.op(OP_LOAD_VAR, {0}).op(OP_CONST_NULL).op(OP_SET_REC_MEMBER, {0});
  a.op(OP_LOAD_VAR, {0}).op(OP_CONST_STR, {txt}).op(OP_SET_REC_MEMBER, {2});
  a.op(OP_LOAD_VAR, {0}).op_ptr(OP_SYS_CALL, (void *)capture_record, {0, 0});
  a.op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  ASSERT_EQ(r.raised, 0) << r.msg;
  EXPECT_EQ(g_rec_seen.changed, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(g_rec_seen.null, (std::vector<bool>{true, true, false}));
}

// An attribute of an object its constructor built is checked against its
// declared type; one made empty (type ids 0) is not.
TEST_F(PlCollRunTest, ObjectAttributesCheckedOnlyWithTheirTypes) {
  struct Case {
    const char *what;
    // Picks how the object is made: by the constructor, which is given a type id for each
    // attribute, or empty by OP_NEW_OBJ.
    bool built;
    bool warn;
    int raised;
    // Null where the run ends by an error: the probe call is then not reached and there is nothing
    // to compare.
    const char *value;
  } cases[] = {
      {"built, truncation a warning", true, true, 0, "abc"},
      {"built, truncation an error", true, false, 963, nullptr},
      {"made empty: stored unchecked", false, false, 0, "abcdef"},
  };
  // The setting outlives the test, so it is kept here and put back after the loop.
  uint8_t saved = str_trunc_warning;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    str_trunc_warning = k.warn;
    clear_error();
    Asm a;
    int32_t x = a.text("x"), long_text = a.text("abcdef");
    a.op(OP_ADJ_SP, {1, 0});
    if (k.built)
      a.op(OP_CONST_I, {1}).op(OP_CONST_STR, {x}).op(OP_CONST_I, {TID_I4}).op(OP_CONST_I, {TID_CHAR}).op(
          OP_BUILD_OBJCET, {2});
    else
      a.op(OP_NEW_OBJ, {2});
    a.op(OP_STO_OBJ, {0});
    // Attribute 1, counted from 0, is the CHAR one. The second operand, 3, is the length it is
    // held to: "abcdef" becomes "abc" in the built object and stays whole in the empty one.
    a.op(OP_LOAD_VAR, {0}).op(OP_CONST_STR, {long_text}).op(OP_SET_OBJ_MEMBER, {1, 3});
    a.op(OP_LOAD_VAR, {0}).op(OP_GET_OBJ_MEMBER, {1}).op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0});
    a.op(OP_RET_NULL, {1});
    Procedure p = a.proc();
    RunOut r = run_proc(p);
    EXPECT_EQ(r.raised, k.raised) << r.msg;
    if (!k.value) continue;
    ASSERT_FALSE(g_probe.bytes.empty());
    EXPECT_EQ(g_probe.bytes.back(), k.value);
    // A truncation taken as a warning lets the run end normally, with `raised` 0, yet its code can
    // still be read from the result.
    if (k.warn) {
      EXPECT_EQ(r.code, code_of(963));
    }
  }
  str_trunc_warning = saved;
}

// A declaration run again (a loop body) gives a new value and releases the
// old one; the frame's end releases the last.
TEST_F(PlCollRunTest, InitAgainReleasesThePreviousValue) {
  // Counts what the run allocates and releases: it replaces the thread's memory context for the
  // run and must be taken out before the ASSERT, which may return while the thread still points to
  // this local.
  CountMem mem;
  MemCtx *saved = thd_->curr_mem;
  thd_->curr_mem = &mem;
  Asm a;
  a.op(OP_ADJ_SP, {2, 0});
  // Slots 0 and 1 are each initialised three times. The second and third time replace a live
  // value, and the third value is left to the end of the frame; `live` is 0 only if all of them
  // were released.
  for (int i = 0; i < 3; ++i) a.op(OP_INIT_TAB, {0, TID_I4}).op(OP_INIT_VARRAY, {1, 5, TID_I4});
  a.op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  thd_->curr_mem = saved;
  ASSERT_EQ(r.raised, 0) << r.msg;
  EXPECT_EQ(mem.live, 0);
}

// An object read from a column is its packed image: GET_OBJ_MEMBER reads
// the attribute out of the image.
TEST_F(PlCollRunTest, ObjectMemberReadFromAPackedImage) {
  // (1, 'abcdefghij'): header, count 2, offsets {total, 4}, the values.
  std::string img = std::string("\x01\x02\x00", 3) + std::string(1, (char)19) + std::string(1, 4) +
                    std::string("\x01\x00\x00\x00", 4) + "abcdefghij";
  // 3 header bytes, 2 offsets, 4 bytes of integer and 10 of text make 19, the total that the image
  // itself carries as its first offset.
  ASSERT_EQ(img.size(), 19u);
  for (int32_t member : {0, 1, 2}) {
    SCOPED_TRACE(member);
    Asm a;
    int32_t item = a.text(img);
    a.op(OP_ADJ_SP, {0, 0}).op(OP_CONST_STR, {item}).op(OP_GET_OBJ_MEMBER, {member});
    a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {1});
    Procedure p = a.proc();
    // Cleared for each member, so that back() below cannot be a value seen in an earlier turn.
    g_probe = ProbeSeen{};
    RunOut r = run_proc(p);
    ASSERT_EQ(r.raised, 0) << r.msg;
    ASSERT_FALSE(g_probe.bytes.empty());
    const char *want[] = {"\x01\x00\x00\x00", "abcdefghij", ""};
    // The integer's image holds zero bytes, where strlen would stop after 1, so member 0 needs its
    // length of 4 given. Member 2 lies past the count of two and must come back empty and NULL.
    EXPECT_EQ(g_probe.bytes.back(), std::string(want[member], member == 0 ? 4 : strlen(want[member])));
    EXPECT_EQ(var_is_null(&g_probe.cells.back()), member == 2);
  }
}

}  // namespace
