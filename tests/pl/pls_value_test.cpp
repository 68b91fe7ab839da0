// The composite values themselves: making, growth of nested tables,
// releasing (every block counted back), emptying, deep copies and the
// placement rules of a store into a slot.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/values/pls_coll.h"
#include "pl/values/pls_members.h"
#include "pl/values/pls_obj.h"
#include "pl_run_env.h"
#include "types/lob_type.h"

namespace {

// Every test runs with the thread's current memory switched to mem_, a counting context, so
// mem_.live tells how many blocks are still held and a final zero proves that everything was
// released. TearDown puts the saved context back before the fixture's members are destroyed, so
// the thread is not left pointing at a dead mem_. thd_ must stay declared ahead of stacks_, which
// is built from it.
class PlsValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    saved_ = thd_->curr_mem;
    thd_->curr_mem = &mem_;
  }
  void TearDown() override { thd_->curr_mem = saved_; }
  ThdScope thd_;
  PlStacksScope stacks_{thd_.get()};
  CountMem mem_;
  MemCtx *saved_ = nullptr;
};

// Takes a plain function pointer, so the lambdas passed in cannot capture. Returns 0 when nothing
// is thrown; an exception of another type than ZMEx passes through and fails the test.
int raised_no(void (*f)()) {
  try {
    f();
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

std::string text_of(const ZMVar *c) { return var_is_null(c) ? "NULL" : std::string(var_ptr(c), var_len(c)); }

// Deletes slot i the way DELETE leaves it: released, zero but its mark.
void mark_deleted(PlsTab *t, int32_t i) {
  pls_release(tab_slot(t, i));
  // This assignment overwrites all flags in cap, ownership flags included, so the release has to
  // come first. The extent stays as it is; only the count of live elements drops.
  tab_slot(t, i)->cap = CF_DELETED;
  --t->count;
}

TEST_F(PlsValueTest, MakingRefusesCountsOutOfRange) {
  struct Case {
    const char *what;
    void (*make)();
    int err;
  } cases[] = {
      {"object of 32767", [] { free_obj(make_pls_object(32767, false)); }, 0},
      {"object of 32768", [] { make_pls_object(32768, false); }, ERR_UDT_17096},
      {"object of -1", [] { make_pls_object(-1, false); }, ERR_UDT_17096},
      {"varray of limit 0", [] { free_obj(make_pls_varray(0, false, 5)); }, 0},
      {"varray of limit -1", [] { make_pls_varray(-1, false, 5); }, ERR_UDT_17096},
  };
  for (const Case &c : cases) EXPECT_EQ(raised_no(c.make), c.err) << c.what;
  // The refused calls must leave nothing behind either: a block taken before the range check and
  // not given back would show here.
  EXPECT_EQ(mem_.live, 0);
}

TEST_F(PlsValueTest, NestedTableGrowsByChunks) {
  PlsTab *t = make_pls_tab(-1, false, 5);
  tab_append(t, 2500, false);
  // Capacity goes up in whole chunks of 1000: 2500 elements need three chunks, hence 3000, while
  // count and extent stay at the exact number.
  EXPECT_EQ(t->capacity, 3000);
  EXPECT_EQ(t->count, 2500);
  EXPECT_EQ(t->extent, 2500);
  for (int j = 0; j < 3; ++j) EXPECT_NE(t->chunks[j], nullptr) << j;
  EXPECT_EQ(t->chunks[3], nullptr);
  EXPECT_EQ(t->chunk_slots, 100);
  // Slots are numbered from 1, so 1001 is the first slot of the second chunk and 2500 lies in the
  // middle of the third.
  for (int32_t i : {1001, 2500}) {
    ZMVar v = int_cell(i * 3);
    pls_store(tab_slot(t, i), &v, PLACE_SESSION);
    EXPECT_EQ(tab_slot(t, i)->data.i4, i * 3);
  }
  // The chunk array: doubled, or to the next hundred past a large jump.
  struct Grow {
    // An extent of 101000 needs 101 chunks, and doubling 100 to 200 is enough. 501000 needs 501,
    // which doubling 200 to 400 would not hold, so the array goes to the next hundred, 600.
    int32_t extent;
    int32_t slots;
  } grows[] = {{101000, 200}, {501000, 600}};
  for (const Grow &g : grows) {
    // tab_append takes the number of elements to add, not the new extent, hence the subtraction:
    // 98500 in the first round, 400000 in the second.
    tab_append(t, g.extent - t->extent, false);
    EXPECT_EQ(t->chunk_slots, g.slots) << g.extent;
    EXPECT_EQ(t->capacity, (g.extent + 999) / 1000 * 1000);
  }
  EXPECT_EQ(tab_slot(t, 1001)->data.i4, 3003);  // chunks never move
  free_obj(t);
  EXPECT_EQ(mem_.live, 0);
}

TEST_F(PlsValueTest, FreeObjReleasesEveryElementBuffer) {
  // 1000 fills one chunk exactly; 2500 takes three, the last only half used.
  for (int32_t n : {1000, 2500}) {
    PlsTab *t = make_pls_tab(-1, false, 12);
    tab_append(t, n, false);
    for (int32_t i = 1; i <= n; ++i) {
      ZMVar v = str_cell("element number " + std::to_string(i));
      pls_store(tab_slot(t, i), &v, PLACE_SESSION);
    }
    // Each string holds a block of its own and the table adds some more, so the count must exceed
    // n. Without this check the zero below could also mean that nothing had been counted.
    EXPECT_GT(mem_.live, n);
    free_obj(t);
    EXPECT_EQ(mem_.live, 0) << n;
  }
}

TEST_F(PlsValueTest, ObjectAndRecordReleaseNestedValues) {
  PlsObject *o = make_pls_object(3, false);
  Record *r = make_record(2, false);
  ZMVar s = str_cell("a text beyond eight bytes");
  pls_store(&r->vals[1], &s, PLACE_SESSION);
  ZMVar rc{};
  set_obj_cell(&rc, r, false);
  pls_store(o->members[2], &rc, PLACE_SESSION);  // moved: rc no longer owns it
  EXPECT_FALSE(rc.cap & CF_OWNS_OBJECT);
  EXPECT_EQ(o->members[2]->data.ptr, r);
  // The object owns the record and the record owns the string, so this one call must release all
  // three; freeing r separately would free it twice.
  free_obj(o);
  EXPECT_EQ(mem_.live, 0);
}

TEST_F(PlsValueTest, ClrObjEmptiesInPlace) {
  PlsVarray *v = make_pls_varray(10, false, 12);
  varray_append(v, 5, false);
  // Setting the mark without a release is enough here, because these slots have not been given a
  // value yet.
  for (int32_t i = 1; i <= 5; ++i) varray_slot(v, i)->cap = CF_DELETED;  // DELETE
  v->count = 0;
  // Appending continues after the extent, not the count: the extent is still 5, so the new slots
  // are 6 and 7 although no element is live.
  varray_append(v, 2, false);
  for (int32_t i : {6, 7}) {
    ZMVar s = str_cell("longer than eight " + std::to_string(i));
    pls_store(varray_slot(v, i), &s, PLACE_SESSION);
  }
  int before = mem_.live;
  clr_obj(v);
  // Only the two string buffers go; the varray keeps its own blocks for reuse.
  EXPECT_EQ(mem_.live, before - 2);
  EXPECT_EQ(v->count, 0);
  EXPECT_EQ(v->extent, 0);
  varray_append(v, 7, false);
  for (int32_t i = 1; i <= 7; ++i) {
    const ZMVar zero{};
    // The comparison covers the whole cell, so a CF_DELETED mark left in slots 1 to 5 or an old
    // value in 6 and 7 would fail it.
    EXPECT_EQ(memcmp(varray_slot(v, i), &zero, sizeof(ZMVar)), 0) << i;
  }

  PlsTab *t = make_pls_tab(-1, false, 5);
  tab_append(t, 2500, false);
  tab_slot(t, 2400)->data.i4 = 1;
  t->extent = 500;  // a TRIM keeps the chunks beyond the extent
  t->count = 500;
  clr_obj(t);
  // One chunk survives the emptying, so capacity is 1000, not 0.
  EXPECT_EQ(t->capacity, 1000);
  EXPECT_EQ(t->chunks[1], nullptr);
  EXPECT_EQ(t->chunks[2], nullptr);
  free_obj(t);
  free_obj(v);
  EXPECT_EQ(mem_.live, 0);
}

TEST_F(PlsValueTest, CloneKeepsDeletedSlotsAndCopiesOnlyTheExtent) {
  // Type 5 keeps its integer inside the cell, while type 12 needs a separate buffer that the clone
  // has to copy.
  for (int32_t elem : {5, 12}) {
    PlsTab *t = make_pls_tab(-1, false, elem);
    tab_append(t, 2500, false);
    for (int32_t i = 1; i <= 2500; ++i) {
      ZMVar v = elem == 5 ? int_cell(i) : str_cell("text element " + std::to_string(i));
      pls_store(tab_slot(t, i), &v, PLACE_SESSION);
    }
    mark_deleted(t, 2);
    // The buffers past the new extent are released by hand before the extent shrinks.
    for (int32_t i = 501; i <= 2500; ++i) pls_release(tab_slot(t, i));
    t->extent = 500;  // TRIM(2000)
    // 500 slots remain within the extent, less the deleted slot 2.
    t->count = 499;
    auto *c = (PlsTab *)clone_obj(&mem_, t);
    EXPECT_EQ(c->count, 499);
    EXPECT_EQ(c->extent, 500);
    // The clone is sized from the extent of 500, which needs one chunk, not from the source's
    // capacity of 3000.
    EXPECT_EQ(c->capacity, 1000);
    EXPECT_EQ(c->chunks[1], nullptr);
    EXPECT_TRUE(tab_slot(c, 2)->cap & CF_DELETED);
    EXPECT_TRUE(var_is_null(tab_slot(c, 2)));
    if (elem == 12) {
      EXPECT_EQ(text_of(tab_slot(c, 3)), "text element 3");
      EXPECT_NE(tab_slot(c, 3)->buf, tab_slot(t, 3)->buf);
    } else {
      EXPECT_EQ(tab_slot(c, 500)->data.i4, 500);
    }
    // Extent 500 plus 1000 gives 1500, which reaches into the second chunk, so the clone must be
    // able to grow where it had none.
    tab_append(c, 1000, false);
    EXPECT_NE(c->chunks[1], nullptr);
    free_obj(t);
    free_obj(c);
  }
  EXPECT_EQ(mem_.live, 0);
}

TEST_F(PlsValueTest, CloneIntoGlobalMemoryMarksEverySlot) {
  PlsTab *t = make_pls_tab(-1, false, 1001);
  tab_append(t, 2, false);
  PlsObject *o = make_pls_object(2, false);
  ZMVar s = str_cell("member text of some length");
  pls_store(o->members[0], &s, PLACE_SESSION);
  *o->types[0] = 12;
  ZMVar oc{};
  set_obj_cell(&oc, o, false);
  pls_store(tab_slot(t, 1), &oc, PLACE_SESSION);
  ZMVar i = int_cell(7);
  pls_store(tab_slot(t, 2), &i, PLACE_SESSION);

  auto *g = (PlsTab *)clone_obj(proc_gmem(), t);
  EXPECT_EQ(mc_owner(g), proc_gmem());
  // The mark must be set at each level, on the table's slots as well as on the members of the
  // nested object.
  for (int32_t k = 1; k <= 2; ++k) EXPECT_TRUE(tab_slot(g, k)->cap & CF_GLOBAL) << k;
  auto *go = (PlsObject *)tab_slot(g, 1)->data.ptr;
  EXPECT_TRUE(go->members[0]->cap & CF_GLOBAL);
  EXPECT_EQ(mc_owner(go->members[0]->buf), proc_gmem());
  EXPECT_EQ(*go->types[0], 12);
  EXPECT_EQ(text_of(go->members[0]), "member text of some length");

  auto *back = (PlsTab *)clone_obj(&mem_, g);
  EXPECT_FALSE(tab_slot(back, 1)->cap & CF_GLOBAL);
  EXPECT_FALSE(((PlsObject *)tab_slot(back, 1)->data.ptr)->members[0]->cap & CF_GLOBAL);
  // The global copy lives in proc_gmem, not in mem_, so the final count covers only back and t.
  free_obj(g);
  free_obj(back);
  free_obj(t);
  EXPECT_EQ(mem_.live, 0);
}

TEST_F(PlsValueTest, BlobByPointerClonesOwningItsBytes) {
  char bytes[] = "large object bytes";
  uint8_t rec[BLOB_REC_LEN] = {};
  uint32_t kind = BLOB_BY_PTR, len = (uint32_t)strlen(bytes);
  // The record holds the kind in bytes 0 to 3, the length in 4 to 7 and the pointer to the data
  // from byte 8.
  memcpy(rec, &kind, 4);
  memcpy(rec + 4, &len, 4);
  char *p = bytes;
  memcpy(rec + 8, &p, sizeof p);
  auto *c = (uint8_t *)clone_obj(&mem_, rec);
  EXPECT_EQ(lob_rec_kind(c), BLOB_BY_PTR_OWNED);
  // Overwriting the source after cloning shows that the clone has its own bytes; a shared pointer
  // would now read as all x.
  memset(bytes, 'x', len);
  EXPECT_EQ(lob_rec_bytes(c), "large object bytes");
  free_obj(c);
  EXPECT_EQ(mem_.live, 0);
}

TEST_F(PlsValueTest, StoreMovesTemporariesAndCopiesIntoGlobalMemory) {
  ZMVar slot{};
  ZMVar v = str_cell("a temporary string value");
  char *buf = v.buf;
  pls_store(&slot, &v, PLACE_SESSION);
  // The same address shows a move, not a copy. The source must then give up buffer and capacity,
  // or both cells would release one block.
  EXPECT_EQ(slot.buf, buf);
  EXPECT_EQ(v.buf, nullptr);
  EXPECT_EQ(var_cap(&v), 0u);
  EXPECT_FALSE(slot.cap & CF_GLOBAL);

  ZMVar g{};
  pls_store(&g, &slot, PLACE_GLOBAL);  // copied: the source keeps its buffer
  EXPECT_EQ(slot.buf, buf);
  EXPECT_EQ(mc_owner(g.buf), proc_gmem());
  EXPECT_TRUE(g.cap & CF_GLOBAL);
  EXPECT_EQ(text_of(&g), "a temporary string value");
  ZMVar null_v{};
  pls_store(&g, &null_v, PLACE_GLOBAL);  // NULL: released, stays NULL
  EXPECT_TRUE(var_is_null(&g));
  EXPECT_EQ(g.buf, nullptr);
  pls_release(&slot);
  // v lost its buffer to slot in the first store, so releasing it must not free that block again.
  pls_release(&v);
  EXPECT_EQ(mem_.live, 0);
}

// FIRST_AT, the step of FORALL ... INDICES OF ... BETWEEN, over live
// slots of both families.
TEST_F(PlsValueTest, FirstAtFindsTheFirstLiveSlotFromItsStart) {
  PlsTab *t = make_pls_tab(-1, false, TID_I4);
  tab_append(t, 5, false);
  PlsVarray *v = make_pls_varray(10, false, TID_I4);
  varray_append(v, 5, false);
  del_tab_member(t, 1, 2);
  struct Case {
    ZMVar start;
    // With slots 1 and 2 deleted in the table only, a start of 0 or -7 gives 3 there and 1 in the
    // varray. Start 4 is live and gives itself; 6 lies past the extent of 5, and a NULL start
    // gives NULL.
    int32_t tab, arr;  // 0 for NULL
  } cases[] = {{int_cell(0), 3, 1}, {int_cell(-7), 3, 1}, {int_cell(4), 4, 4}, {int_cell(6), 0, 0}, {ZMVar{}, 0, 0}};
  for (const Case &k : cases) {
    ZMVar r{};
    tab_first_at(t, &k.start, &r);
    // Zero can stand for NULL because slot numbers begin at 1.
    EXPECT_EQ(var_is_null(&r) ? 0 : r.data.i4, k.tab) << k.start.data.i4;
    varray_first_at(v, &k.start, &r);
    EXPECT_EQ(var_is_null(&r) ? 0 : r.data.i4, k.arr) << k.start.data.i4;
  }
  // Every slot from the start to the extent deleted: NULL.
  del_tab_member(t, 3, 5);
  ZMVar r{}, one = int_cell(1);
  tab_first_at(t, &one, &r);
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(t->count, 0);
  free_obj(t);
  free_obj(v);
  EXPECT_EQ(mem_.live, 0);
}

// A field of a record in the global PL memory (a package variable's):
// its buffer comes from proc_gmem, is reused while it is large enough and
// regrown to twice the need.
TEST_F(PlsValueTest, GlobalRecordFieldReusesAndDoublesItsBuffer) {
  Record *r = make_record(1, true);
  ZMVar *f = &r->vals[0];
  struct Step {
    uint32_t len, cap;
  } steps[] = {{20, 20}, {10, 20}, {50, 100}};
  for (const Step &k : steps) {
    ZMVar v = str_cell(std::string(k.len, 'a'));
    store_member(f, &v, true);
    pls_release(&v);
    EXPECT_EQ(var_len(f), k.len);
    EXPECT_EQ(var_cap(f), k.cap);
    EXPECT_EQ(mc_owner(f->buf), proc_gmem());
    EXPECT_TRUE(f->cap & CF_GLOBAL);
  }
  EXPECT_EQ(mem_.live, 0);  // nothing of it in the session's memory
  free_obj(r);
}

}  // namespace
