// Sequences over real SYS_SEQUENCES rows and blocks reserved in the row's
// store: defaults and the option errors in their order, bounds with and
// without CYCLE, blocks that never overlap, ALTER with and without a
// current value, 64-bit edges, the drop and its refusals, NEXTVAL through
// the hook table, the memory-only kind, a rolled-back create, and the
// redo records that bring the stored value back after a crash.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/core/cache_obj.h"
#include "catalog/depend/depend.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/seq/seq.h"
#include "catalog/syn/synonym.h"
#include "catalog/table/tab_ddl_if.h"
#include "cluster/gstore/gcall.h"
#include "common/err_of.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_seq.h"
#include "storage/txn/trans_life.h"
#include "tests/catalog/obj_env.h"
#include "tests/storage/storage_env.h"
#include "types/late_hooks.h"

using namespace obj_test;

namespace {

struct SeqEnv : ObjEnv {
  explicit SeqEnv(int nodes = 1) : ObjEnv(1800, nodes) {
    install_sequences();
    TabDdlIf d{};
    d.remove_acls = [](int32_t, int32_t, int) {};
    set_tab_ddl_if(d);
  }
  ~SeqEnv() {
    reset_tab_ddl_if();
    set_seq_hooks(nullptr);
  }
  static int64_t stored(int id, const char *col) {
    int64_t v = 0;
    rows("SYS_SEQUENCES", "SEQ_ID", id, [&](CScan *cs) { v = get_field_i8(cs, col); });
    return v;
  }
};

Sequence *seq_of(int id) { return open_sequence(kObjDb, id); }

std::vector<int64_t> draws(Sequence *s, int n) {
  std::vector<int64_t> v;
  for (int i = 0; i < n; ++i) v.push_back(get_next_seq_val(s));
  return v;
}

int create(const char *name, bool cycle, const char *start, const char *lo, const char *hi, const char *inc,
           const char *cache) {
  return cmd_create_sequence(name, cycle, start, lo, hi, inc, cache, nullptr);
}

}  // namespace

TEST(SeqTest, Create_DefaultsAndErrorsInTheirOrder) {
  SeqEnv env;
  int a = create("SA", false, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(SeqEnv::stored(a, "CURR_VAL"), 1);
  EXPECT_EQ(SeqEnv::stored(a, "STEP_VAL"), 1);
  EXPECT_EQ(SeqEnv::stored(a, "MIN_VAL"), 1);
  EXPECT_EQ(SeqEnv::stored(a, "MAX_VAL"), LLONG_MAX);
  EXPECT_EQ(SeqEnv::stored(a, "CACHE_VAL"), 1);
  EXPECT_EQ(get_obj_info(kObjDb, 0, "SA").obj_type, OBJT_SEQ);
  int b = create("SB", false, nullptr, nullptr, nullptr, "-1", nullptr);
  EXPECT_EQ(SeqEnv::stored(b, "CURR_VAL"), -1);
  EXPECT_EQ(SeqEnv::stored(b, "MAX_VAL"), -1);
  EXPECT_EQ(SeqEnv::stored(b, "MIN_VAL"), LLONG_MIN);
  EXPECT_NE(create("FULLR", false, nullptr, "-9223372036854775808", "9223372036854775807", "2", nullptr), 0);
  EXPECT_NE(create("C4", true, nullptr, "1", "10", "3", "4"), 0) << "four values a cycle";

  struct Case {
    const char *what;
    std::function<void()> run;
    int err;
  } cases[] = {
      {"max below min before start", [] { create("E", false, "5", "10", "5", nullptr, nullptr); }, 862},
      {"start below min", [] { create("E", false, "5", "10", nullptr, nullptr, nullptr); }, 958},
      {"increment wider than the bounds", [] { create("E", false, nullptr, "1", "10", "100", nullptr); }, 1262},
      {"more cached than a cycle", [] { create("E", true, nullptr, "1", "10", "3", "5"); }, 1259},
      {"increment 0", [] { create("E", false, nullptr, nullptr, nullptr, "0", nullptr); }, 1260},
      {"cache 0", [] { create("E", false, nullptr, nullptr, nullptr, nullptr, "0"); }, 1260},
      {"not a number", [] { create("E", false, "1x", nullptr, nullptr, nullptr, nullptr); }, ERR_DATA_FORMAT},
      {"past BIGINT", [] { create("E", false, nullptr, nullptr, "9223372036854775808", nullptr, nullptr); },
       ERR_DATA_LEN},
      {"cache past INTEGER", [] { create("E", false, nullptr, nullptr, nullptr, nullptr, "3000000000"); },
       ERR_DATA_LEN},
      {"name taken", [] { create("SA", false, nullptr, nullptr, nullptr, nullptr, nullptr); }, OBJ_EXIST},
      {"four parts", [] { create("A.B.C.D", false, nullptr, nullptr, nullptr, nullptr, nullptr); }, OBJ_NAME_ERR},
      {"unknown schema", [] { create("NOPE.E", false, nullptr, nullptr, nullptr, nullptr, nullptr); },
       SCHEMA_NOT_EXIST},
      {"system name", [] { create("$E", false, nullptr, nullptr, nullptr, nullptr, nullptr); }, OBJ_NAME_ERR},
  };
  for (const Case &c : cases) EXPECT_EQ(err_of(c.run), c.err) << c.what;
  // Three parts: the first is ignored.
  int c = create("X.S2.SC", false, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(get_obj_info(kObjDb, c).schema_id, (uint32_t)kObjSch2);
}

TEST(SeqTest, Next_BoundsCycleBlocksAndTheHook) {
  SeqEnv env;
  Sequence *s = seq_of(create("B10", false, nullptr, "1", "10", nullptr, "20"));
  EXPECT_EQ(draws(s, 10), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(err_of([&] { get_next_seq_val(s); }), SEQ_OUT_OF_RANGE);
  EXPECT_EQ(err_of([&] { get_next_seq_val(s); }), SEQ_OUT_OF_RANGE) << "and stays so";

  Sequence *c = seq_of(create("C10", true, nullptr, "1", "10", nullptr, "3"));
  EXPECT_EQ(draws(c, 13), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3}));
  Sequence *d = seq_of(create("D10", true, nullptr, "1", "10", "-1", "3"));
  EXPECT_EQ(draws(d, 12), (std::vector<int64_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 10, 9}));

  // A second holder (another node, or this one after a notice) gets the
  // next block: 1..20 then 21.., never an overlap.
  int id = create("N20", false, nullptr, nullptr, nullptr, nullptr, "20");
  Sequence *n = seq_of(id);
  EXPECT_EQ(get_next_seq_val(n), 1);
  EXPECT_EQ(SeqEnv::stored(id, "CURR_VAL"), 21);
  close_sequence(n);
  EXPECT_EQ(cache_get_obj(kObjDb, id), nullptr);
  const SeqHooks *h = seq_hooks("test");
  int64_t v = 0;
  ASSERT_TRUE(h->next_val(kObjDb, id, &v));
  EXPECT_EQ(v, 21);
  ASSERT_TRUE(h->next_val(kObjDb, id, &v));
  EXPECT_EQ(v, 22);
  EXPECT_FALSE(h->next_val(kObjDb, 0x10FFFF, &v)) << "no such sequence";
}

TEST(SeqTest, Next_SixtyFourBitEdges) {
  SeqEnv env;
  Sequence *a = seq_of(create("TOP", false, "9223372036854775806", nullptr, nullptr, nullptr, "5"));
  EXPECT_EQ(draws(a, 2), (std::vector<int64_t>{LLONG_MAX - 1, LLONG_MAX}));
  EXPECT_EQ(err_of([&] { get_next_seq_val(a); }), SEQ_OUT_OF_RANGE);
  Sequence *b = seq_of(create("TOPC", true, "9223372036854775806", "-5", nullptr, "2", "1"));
  EXPECT_EQ(draws(b, 3), (std::vector<int64_t>{LLONG_MAX - 1, -5, -3}));
  Sequence *f = seq_of(create("FULL", false, "9223372036854775805", "-9223372036854775808", "9223372036854775807",
                              "2", "3"));
  // Spanning the whole range, it has no stored value past its bounds: the
  // last block that would leave the 64-bit range is given up.
  EXPECT_EQ(err_of([&] { get_next_seq_val(f); }), SEQ_OUT_OF_RANGE);

  // The block rule at its edges.
  struct Case {
    bool cycle;
    int64_t v;
    int32_t cache;
    int64_t step, lo, hi;
    int r;
    int64_t next;
  } cases[] = {
      {true, 95, 20, 1, 1, 100, 0, 1},
      {true, 5, 20, -1, 1, 100, 0, 100},
      {false, 101, 20, 1, 1, 100, SEQ_OUT_OF_RANGE, 0},
      {false, 95, 20, 1, 1, 100, 0, 115},
      {false, LLONG_MAX - 1, 10, 1, 1, LLONG_MAX, 0, 0},
      {false, LLONG_MIN + 1, 10, -1, LLONG_MIN, -1, 0, 0},
      {false, LLONG_MAX - 1, 10, 1, LLONG_MIN, LLONG_MAX, SEQ_OUT_OF_RANGE, 0},
      {true, LLONG_MAX - 1, 10, 1, 7, LLONG_MAX, 0, 7},
  };
  for (const Case &c : cases) {
    int64_t next = 0;
    EXPECT_EQ(seq_next_block(c.cycle, c.v, c.cache, c.step, c.lo, c.hi, next), c.r) << c.v;
    if (c.r == 0) {
      EXPECT_EQ(next, c.next) << c.v;
    }
  }
}

TEST(SeqTest, Alter_CurrentValueAndNoRepeatWithoutOne) {
  SeqEnv env;
  int id = create("AL", false, nullptr, nullptr, nullptr, nullptr, "20");
  Sequence *s = seq_of(id);
  EXPECT_EQ(draws(s, 2), (std::vector<int64_t>{1, 2}));
  cmd_alt_sequence(kObjDb, "AL", 0, nullptr, nullptr, nullptr, "2", nullptr);
  EXPECT_EQ(SeqEnv::stored(id, "CURR_VAL"), 21) << "ahead of every reserved block";
  EXPECT_EQ(draws(s, 2), (std::vector<int64_t>{21, 23})) << "the held block is dropped, no value repeats";
  cmd_alt_sequence(kObjDb, "AL", 0, "500", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(get_next_seq_val(s), 500);
  EXPECT_EQ(err_of([] { cmd_alt_sequence(kObjDb, "AL", 0, nullptr, nullptr, "10", nullptr, nullptr); }), 958);
  EXPECT_EQ(err_of([] { cmd_alt_sequence(kObjDb, "AL", 0, nullptr, nullptr, nullptr, "0", nullptr); }), 1260);
  EXPECT_EQ(err_of([] { cmd_alt_sequence(kObjDb, "NOSEQ", 0, nullptr, nullptr, nullptr, nullptr, nullptr); }),
            ERR_SEQ_NO_EXIST);
  cmd_alt_sequence(kObjDb, "AL", 1, nullptr, nullptr, "600", nullptr, "5");
  EXPECT_EQ(SeqEnv::stored(id, "MAX_VAL"), 600);
  EXPECT_EQ(SeqEnv::stored(id, "CACHE_VAL"), 5);
  EXPECT_EQ(s->is_cycle, 1);
}

TEST(SeqTest, Drop_RefusalsRowsSynonymsAndCache) {
  SeqEnv env;
  env.schema(1, "SYSDBA", 1);
  int sys = cmd_create_sequence(kObjDb, nullptr, 0, false, 1, 1, 2147483647, 1, 100, true, nullptr);
  ObjInfo so = get_obj_info(kObjDb, sys);
  std::string sys_name = "SYSDBA." + std::string(so.obj_name);
  EXPECT_EQ(std::string(so.obj_name), "$SYS_SEQ_" + std::to_string(sys));
  EXPECT_EQ(err_of([&] { drop_sequence(kObjDb, sys_name.c_str(), 0); }), 880);

  int id = create("DR", false, nullptr, nullptr, nullptr, nullptr, "10");
  reg_synonym(kObjDb, "DRS", "DR", false, false);
  reg_synonym(kObjDb, "DRP", "S1.DR", true, false);
  reg_depend(kObjDb, OBJT_SEQ, 5, id, OBJT_VIEW, 5, 0x100b01);
  EXPECT_EQ(err_of([] { drop_sequence(kObjDb, "DR", 0); }), 889);
  remove_depended(kObjDb, id, true);
  Sequence *s = seq_of(id);
  get_next_seq_val(s);
  drop_sequence(kObjDb, "DR", 0);
  EXPECT_EQ(cache_get_obj(kObjDb, id), nullptr);
  EXPECT_EQ(ObjEnv::rows("SYS_SEQUENCES", "SEQ_ID", id), 0);
  EXPECT_EQ(get_obj_info(kObjDb, id).obj_type, 0);
  EXPECT_EQ(get_obj_info(kObjDb, 0, "DRS").obj_type, 0) << "its synonyms went too";
  EXPECT_EQ(get_obj_info(kObjDb, kObjSch2, "DRP").obj_type, 0);
  EXPECT_EQ(err_of([] { drop_sequence(kObjDb, "DR", 0); }), ERR_SEQ_NO_EXIST);

  // By its ObjInfo (a sweep's or a table's road) the system one goes too.
  drop_sequence(kObjDb, get_obj_info(kObjDb, sys));
  EXPECT_EQ(ObjEnv::rows("SYS_SEQUENCES", "SEQ_ID", sys), 0);
  EXPECT_EQ(get_obj_info(kObjDb, sys).obj_type, 0);
}

TEST(SeqTest, MemoryOnlyAndRolledBackCreate) {
  SeqEnv env;
  MemCtx *m = (MemCtx *)create_link_mem(cata_mem, false);
  Sequence *t = create_temp_sequence(m, 5, 2);
  EXPECT_EQ(draws(t, 3), (std::vector<int64_t>{5, 7, 9}));
  close_sequence(t);
  m->clear(m);
  mc_free(mc_owner(m), m);

  int id = create("RB", false, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(cache_get_obj(kObjDb, id), nullptr);
  rollback_trans();
  EXPECT_EQ(cache_get_obj(kObjDb, id), nullptr) << "the cached sequence goes with its create";
}

// After a crash the row's block may come back older than its last
// reservation; the XSeqVal records bring CURR_VAL past every value
// handed out.
TEST(SeqTest, Crash_RedoPutsTheStoredValueBeyondAllHandedOut) {
  SeqEnv env;
  int id = create("CR", false, nullptr, nullptr, nullptr, nullptr, "7");
  Sequence *s = seq_of(id);
  int64_t last = 0;
  for (int i = 0; i < 30; ++i) last = get_next_seq_val(s);
  size_t kept = redo_log().size();

  uint16_t node = 0;
  uint32_t store_no = 0, split = 0;
  get_major_info(heap_pos_store(s->row_pos), node, store_no, split);
  Store *st = get_store(store_no);
  {
    BuffHandle b(lock_store_buff(st, heap_pos_blk(s->row_pos), 2), 1, true);
    int len = 0;
    uint8_t *row = heap_slot_row(b.blk(), heap_pos_slot(s->row_pos), &len);
    ASSERT_NE(row, nullptr);
    int64_t old = 1;
    heap_put_field_raw(row, HEAP_CURR_VAL_FNO, (const uint8_t *)&old, 8);
    set_blk_version(b.blk(), 0);
  }
  EXPECT_EQ(SeqEnv::stored(id, "CURR_VAL"), 1);
  int replayed = 0;
  for (size_t i = 0; i < kept; ++i)
    if (redo_kind(redo_log()[i].data()) == 29) replayed += redo_set_seq_val(redo_log()[i].data());
  EXPECT_EQ(replayed, 2) << "one record per stretch of four blocks of 7";
  EXPECT_GT(SeqEnv::stored(id, "CURR_VAL"), last);
  close_sequence(s);
  EXPECT_GT(get_next_seq_val(seq_of(id)), last);
}

// Small blocks are logged a stretch ahead: one record covers 32 values,
// the blocks in between come in order to any holder, a given current
// value ends the stretch, a new step or cache goes on from where it
// stopped, and the stored value stays ahead of every value handed out.
TEST(SeqTest, Next_SmallBlocksLoggedAStretchAhead) {
  SeqEnv env;
  auto records = [] {
    int n = 0;
    for (const auto &r : redo_log()) n += redo_kind(r.data()) == 29;
    return n;
  };
  struct Case {
    const char *cache, *inc;
    int64_t stored;  // after the first value
    std::vector<int64_t> values;
  };
  const Case cases[] = {
      {"1", nullptr, 33, {1, 2, 3, 4, 5}},
      {"5", "2", 61, {1, 3, 11, 13, 15, 17, 19}},  // a holder's block goes with it
      {"32", nullptr, 33, {1, 2}},  // a block as long as the stretch: as before
  };
  int no = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("cache ") + c.cache);
    std::string name = "LA" + std::to_string(++no);
    int id = create(name.c_str(), false, nullptr, nullptr, nullptr, c.inc, c.cache);
    Sequence *s = seq_of(id);
    int before = records();
    std::vector<int64_t> got = draws(s, 2);
    EXPECT_EQ(SeqEnv::stored(id, "CURR_VAL"), c.stored);
    close_sequence(s);  // another holder goes on where this one stopped
    s = seq_of(id);
    for (int64_t v : draws(s, (int)c.values.size() - 2)) got.push_back(v);
    EXPECT_EQ(got, c.values);
    EXPECT_EQ(records() - before, 1);
  }

  int id = create("LAALT", false, nullptr, nullptr, nullptr, nullptr, "1");
  Sequence *s = seq_of(id);
  EXPECT_EQ(draws(s, 3), (std::vector<int64_t>{1, 2, 3}));
  cmd_alt_sequence(kObjDb, "LAALT", 0, "500", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(draws(s, 2), (std::vector<int64_t>{500, 501})) << "the given current value, not the stretch";
  cmd_alt_sequence(kObjDb, "LAALT", 0, nullptr, nullptr, nullptr, "10", nullptr);
  EXPECT_EQ(draws(s, 2), (std::vector<int64_t>{502, 512})) << "a new step goes on from the stretch, no gap";
  EXPECT_EQ(SeqEnv::stored(id, "CURR_VAL"), 502 + 32 * 10);
  cmd_alt_sequence(kObjDb, "LAALT", 0, nullptr, nullptr, nullptr, nullptr, "2");
  int64_t next = get_next_seq_val(s);
  EXPECT_GT(next, 512) << "nothing repeats";
  EXPECT_GT(SeqEnv::stored(id, "CURR_VAL"), next + 10) << "ahead of the block of 2 just handed out";
}

namespace {

// The flush door of the durability waits: records each position waited
// for and whether the sequence's mutex was free then, and on its first
// call draws once more from inside the wait (as a second session would).
struct WaitProbe {
  static inline Sequence *seq = nullptr;
  static inline std::vector<uint64_t> waited;
  static inline std::vector<bool> mutex_free;
  static inline int64_t inner = 0;
  static uint64_t flush(uint64_t pos) {
    waited.push_back(pos);
    bool got = false;
    if (seq->mutex.try_lock()) {
      seq->mutex.unlock();
      got = true;
    }
    mutex_free.push_back(got);
    if (got && waited.size() == 1) inner = get_next_seq_val(seq);
    return 0;
  }
};

}  // namespace

// A block's values go out only once the redo of its reservation is durable,
// and the wait holds no lock: while one session waits for the log another
// takes the next value (at cache 1 the next block of the logged stretch),
// and waits for that same position.
TEST(SeqTest, Next_WaitsForItsReservationOutsideTheMutex) {
  for (int cache : {1, 5}) {
    SCOPED_TRACE("cache " + std::to_string(cache));
    SeqEnv env;
    Sequence *s = seq_of(create("W", false, nullptr, nullptr, nullptr, nullptr, std::to_string(cache).c_str()));
    WaitProbe::seq = s;
    WaitProbe::waited.clear();
    WaitProbe::mutex_free.clear();
    WaitProbe::inner = 0;
    set_redo_if(RedoIf{heap_test::keep_redo, WaitProbe::flush});
    int64_t outer = get_next_seq_val(s);
    set_redo_if(RedoIf{heap_test::keep_redo, nullptr});
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(WaitProbe::inner, 2);
    ASSERT_EQ(WaitProbe::waited.size(), 2u);
    EXPECT_EQ(WaitProbe::mutex_free, (std::vector<bool>{true, true})) << "waited under the sequence's mutex";
    EXPECT_EQ(WaitProbe::waited[1], WaitProbe::waited[0]) << "the value waits for the record that covers it";
    EXPECT_NE(WaitProbe::waited[0], 0u);
    close_sequence(s);
  }
}

namespace {

// The sequence's store as if its major were on node 2, or back here.
void major_on(Sequence *s, uint16_t node) {
  GStore e;
  ASSERT_TRUE(cache_get_gstore(heap_pos_store(s->row_pos), e));
  e.node_id[0] = node;
  cache_set_gstore(e);
}

struct MovedMajor {
  static inline Sequence *seq = nullptr;
  static inline std::vector<int> answers;   // what node 2 answers, in turn
  static inline int calls = 0;
  static int alloc(int node, uint32_t, int16_t, int16_t, int64_t *first) {
    EXPECT_EQ(node, 2);
    int r = answers[(size_t)calls++];
    // Node 2 no longer holds the major: it came back here meanwhile.
    if (r == 1132) major_on(seq, 1);
    *first = -1;
    return r;
  }
};

}  // namespace

// A reservation on another node: an answer 1132 (the major moved) makes
// the caller read the entry again and ask the new major, here; a raised
// error's number from the call is raised, never taken as a value.
TEST(SeqTest, Next_RemoteMajorMovedOrCallFailed) {
  SeqEnv env(2);
  const SeqRemoteIf saved = seq_remote_if_now();
  set_seq_remote_if({MovedMajor::alloc});
  int id = create("RM", false, nullptr, nullptr, nullptr, nullptr, "5");
  Sequence *s = MovedMajor::seq = seq_of(id);
  std::vector<int64_t> got = draws(s, 5);   // the first block, here
  major_on(s, 2);
  MovedMajor::answers = {1132, 847};
  MovedMajor::calls = 0;
  std::vector<int64_t> more = draws(s, 5);
  EXPECT_EQ(MovedMajor::calls, 1);
  got.insert(got.end(), more.begin(), more.end());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << "the block reserved on the new major";
  major_on(s, 2);
  EXPECT_EQ(err_of([&] { get_next_seq_val(s); }), 847);
  EXPECT_EQ(MovedMajor::calls, 2);
  major_on(s, 1);
  EXPECT_EQ(get_next_seq_val(s), 11) << "a failed call hands nothing out";
  set_seq_remote_if(saved);
}
