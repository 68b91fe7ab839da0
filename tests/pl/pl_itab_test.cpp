// The index-by table's routines on plain values: key order and the
// cursor-driven walk, the readers and creation on access, assignment with
// the move and copy rules, the three deletions, the integer appends, the
// growth of the item array and the memory each block is taken from.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "pl/values/pls_itab.h"
#include "pl_run_env.h"
#include "types/ttype.h"

namespace {

ZMVar itab_i4(int32_t v) { return int_cell(v); }

// A text cell pointing at `s` (owns nothing; `s` must outlive it).
ZMVar itab_txt(const char *s, uint32_t n) {
  ZMVar c{};
  var_point_bytes(&c, s, n);
  return c;
}
ZMVar itab_txt(const char *s) { return itab_txt(s, (uint32_t)strlen(s)); }
ZMVar itab_txt(const std::string &s) { return itab_txt(s.data(), (uint32_t)s.size()); }
ZMVar itab_txt(std::string &&) = delete;

std::vector<int32_t> itab_int_keys(const PlsITab *t) {
  std::vector<int32_t> k;
  for (int32_t i = 0; i < t->count; ++i) k.push_back(var_get<int32_t>(&t->items[i]->key));
  return k;
}

std::vector<std::string> itab_str_keys(const PlsITab *t) {
  std::vector<std::string> k;
  for (int32_t i = 0; i < t->count; ++i) k.emplace_back(var_ptr(&t->items[i]->key), var_len(&t->items[i]->key));
  return k;
}

void itab_put(PlsITab *t, int32_t k, int32_t v, int32_t mode = ITAB_SESSION_COPY) {
  ZMVar kc = itab_i4(k), vc = itab_i4(v);
  set_itab_member(t, &kc, &vc, mode);
}

int itab_raised(void (*f)()) {
  try {
    f();
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

class PlItabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    ensure_obj_hooks();
  }
  PlsITab *ints(std::initializer_list<int32_t> keys) {
    PlsITab *t = make_pls_itab(TID_I4, false, TID_I4);
    for (int32_t k : keys) itab_put(t, k, (int32_t)((uint32_t)k * 10u));
    own_.push_back(t);
    return t;
  }
  void TearDown() override {
    for (PlsITab *t : own_) free_pls_itab(t);
  }
  ThdScope thd_;
  PlStacksScope stacks_{thd_.get()};
  std::vector<PlsITab *> own_;
};

// Keys assigned out of order walk in key order; FIRST then NEXT moves the
// cursor one member at a time; the ends and absent keys give NULL.
TEST_F(PlItabTest, Walk_KeyOrderEndsAndAbsentKeys) {
  PlsITab *t = ints({3, 1, 7, 5});
  EXPECT_EQ(itab_int_keys(t), (std::vector<int32_t>{1, 3, 5, 7}));

  std::vector<int32_t> walk;
  ZMVar r{};
  for (itab_first(t, &r); !var_is_null(&r);) {
    walk.push_back(var_get<int32_t>(&r));
    EXPECT_EQ(t->cursor, (int32_t)walk.size() - 1);
    ZMVar k = r;
    itab_next(t, &k, &r);
  }
  EXPECT_EQ(walk, (std::vector<int32_t>{1, 3, 5, 7}));
  EXPECT_EQ(t->cursor, -1);

  struct Case {
    const char *what;
    void (*step)(PlsITab *, const ZMVar *, ZMVar *);
    int32_t key;
    int32_t want;  // -1: NULL
  } cases[] = {
      {"next of the largest", itab_next, 7, -1},
      {"prior of the smallest", itab_prev, 1, -1},
      {"next of an absent key below larger ones", itab_next, 2, -1},
      {"prior of an absent key above smaller ones", itab_prev, 6, -1},
      {"next", itab_next, 3, 5},
      {"prior", itab_prev, 5, 3},
      {"first at an absent key", itab_first_at, 4, 5},
      {"first at a present key", itab_first_at, 5, 5},
      {"first at above every key", itab_first_at, 8, -1},
      {"first at below every key", itab_first_at, -100, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZMVar k = itab_i4(c.key), res{};
    c.step(t, &k, &res);
    if (c.want < 0) {
      EXPECT_TRUE(var_is_null(&res));
      EXPECT_EQ(t->cursor, -1);
    } else {
      ASSERT_FALSE(var_is_null(&res));
      EXPECT_EQ(var_get<int32_t>(&res), c.want);
      EXPECT_EQ(var_get<int32_t>(&t->items[t->cursor]->key), c.want);
    }
  }
  itab_last(t, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 7);
  EXPECT_EQ(t->cursor, 3);
}

TEST_F(PlItabTest, Walk_EmptyTableGivesNull) {
  PlsITab *t = ints({});
  ZMVar k = itab_i4(1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    t->cursor = 0;
    ZMVar r = itab_i4(9);
    if (i == 0) itab_first(t, &r);
    if (i == 1) itab_last(t, &r);
    if (i == 2) itab_first_at(t, &k, &r);
    EXPECT_TRUE(var_is_null(&r));
    EXPECT_EQ(t->cursor, -1);
  }
  EXPECT_EQ(t->count, 0);
}

// CHAR keys sort by the session collation (case-insensitive by default),
// and trailing zero bytes do not make a different key.
TEST_F(PlItabTest, CharKeys_CollationAndTrailingZeros) {
  PlsITab *t = make_pls_itab(TID_CHAR, false, TID_I4);
  own_.push_back(t);
  const std::string keys[] = {"b", "C", "a", "ab"};
  for (int i = 0; i < 4; ++i) {
    ZMVar k = itab_txt(keys[i]), v = itab_i4(i);
    set_itab_member(t, &k, &v, ITAB_SESSION_COPY);
  }
  EXPECT_EQ(itab_str_keys(t), (std::vector<std::string>{"a", "ab", "b", "C"}));

  ZMVar padded = itab_txt("ab\0\0", 4), v = itab_i4(99), r{};
  EXPECT_TRUE(itab_member_exist(t, &padded));
  set_itab_member(t, &padded, &v, ITAB_SESSION_COPY);
  EXPECT_EQ(t->count, 4);
  ZMVar ab = itab_txt("ab");
  get_itab_member(t, &ab, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 99);
  // A long key lives in the member's own buffer, not the caller's bytes.
  std::string lk = "a key longer than eight bytes";
  ZMVar lkc = itab_txt(lk);
  set_itab_member(t, &lkc, &v, ITAB_SESSION_COPY);
  lk.assign(lk.size(), 'z');
  ZMVar probe = itab_txt("a key longer than eight bytes");
  EXPECT_TRUE(itab_member_exist(t, &probe));
}

// Every key type with a sort compare orders, BOOLEAN included: its members
// are found again instead of each being put in front of all others.
TEST_F(PlItabTest, BooleanKeys_OrderAndAreFound) {
  PlsITab *t = make_pls_itab(TID_BOOL, false, TID_I4);
  own_.push_back(t);
  for (int b : {1, 0, 1}) {
    ZMVar k{}, v = itab_i4(b + 10);
    var_set_bool(&k, b);
    set_itab_member(t, &k, &v, ITAB_SESSION_COPY);
  }
  ASSERT_EQ(t->count, 2);
  EXPECT_EQ(t->items[0]->key.data.b[0], 0);
  EXPECT_EQ(t->items[1]->key.data.b[0], 1);
  ZMVar k{}, r{};
  var_set_bool(&k, 1);
  get_itab_member(t, &k, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 11);
}

// The readers of a missing key: error 9, NULL, a zeroed cell, FALSE, or a
// member made on access.
TEST_F(PlItabTest, Readers_MissingKey) {
  static PlsITab *t;
  t = ints({1, 3});
  static ZMVar miss;
  miss = itab_i4(2);
  EXPECT_EQ(itab_raised([] {
              ZMVar r{};
              get_itab_member(t, &miss, &r);
            }),
            ERR_NO_DATA_FOUND);

  ZMVar r = itab_i4(5);
  get_pls_itab_member(t, &miss, &r);
  EXPECT_TRUE(var_is_null(&r));
  r = itab_i4(5);
  get_itab_udt_member(t, &miss, &r);
  EXPECT_EQ(r.len, 0u);
  EXPECT_EQ(r.data.u64, 0u);
  EXPECT_FALSE(itab_member_exist(t, &miss));
  EXPECT_EQ(t->count, 2);

  ZMVar a{};
  get_itab_member_addr(t, &miss, &a, false);
  EXPECT_EQ(itab_int_keys(t), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(a.len, VF_NOT_NULL | VF_OUT_OF_LINE);
  EXPECT_EQ(a.cap, 0u);
  ASSERT_EQ(a.data.ref, &t->items[1]->value);
  EXPECT_TRUE(var_is_null(a.data.ref));
  // The address of a present member makes nothing.
  ZMVar three = itab_i4(3);
  get_itab_member_addr(t, &three, &a, true);
  EXPECT_EQ(a.data.ref, &t->items[2]->value);
  EXPECT_EQ(a.cap, CF_GLOBAL);
  EXPECT_EQ(t->count, 3);

  // Present keys read as views of the member.
  get_itab_member(t, &three, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 30);
  EXPECT_EQ(r.cap & CF_OWNS_OBJECT, 0u);
  EXPECT_EQ(itab_raised([] { get_itab_member(nullptr, &miss, &miss); }), ERR_FUNC_10119);
}

// A member that should hold a table is made empty, in the mode's memory.
TEST_F(PlItabTest, ItabMember_MadeOnAccess) {
  PlsITab *t = ints({});
  ZMVar k = itab_i4(4), r{};
  get_itab_itab_member(t, false, TID_CHAR, TID_I4, &k, &r);
  ASSERT_EQ(t->count, 1);
  auto *inner = (PlsITab *)r.data.ptr;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->kind, PLS_ITAB);
  EXPECT_EQ(inner->key_type, TID_CHAR);
  EXPECT_EQ(inner->count, 0);
  EXPECT_EQ(r.cap & CF_OWNS_OBJECT, 0u);
  EXPECT_NE(t->items[0]->value.cap & CF_OWNS_OBJECT, 0u);
  ZMVar again{};
  get_itab_itab_member(t, false, TID_CHAR, TID_I4, &k, &again);
  EXPECT_EQ(again.data.ptr, inner);
  // Released with the member: the outer table frees the inner one's blocks.
  free_pls_itab(inner);
  t->items[0]->value = ZMVar{};
}

// Assignment: ascending integer keys append, a lower key is inserted, an
// equal key replaces; a NULL value makes a NULL member.
TEST_F(PlItabTest, Set_InsertReplaceAndNull) {
  PlsITab *t = ints({1, 2, 3});
  itab_put(t, 0, 5);
  itab_put(t, 2, 22);
  ZMVar k = itab_i4(9), nul{};
  set_itab_member(t, &k, &nul, ITAB_SESSION_COPY);
  EXPECT_EQ(itab_int_keys(t), (std::vector<int32_t>{0, 1, 2, 3, 9}));
  ZMVar r{};
  ZMVar two = itab_i4(2);
  get_itab_member(t, &two, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 22);
  get_itab_member(t, &k, &r);
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_TRUE(itab_member_exist(t, &k));
}

// Mode 0 takes the storage of a temporary value; mode 2 copies it; a later
// shorter value reuses the member's buffer.
TEST_F(PlItabTest, Set_MoveAndCopyRules) {
  PlsITab *t = ints({});
  const std::string text = "a value longer than eight";
  ZMVar k1 = itab_i4(1), tmp{};
  SetStr(&tmp, text.data(), (uint32_t)text.size());
  char *buf = tmp.buf;
  set_itab_member(t, &k1, &tmp, ITAB_SESSION_MOVE);
  EXPECT_EQ(t->items[0]->value.buf, buf);
  EXPECT_EQ(tmp.buf, nullptr);
  EXPECT_EQ(var_cap(&tmp), 0u);
  EXPECT_EQ(std::string(var_ptr(&tmp), var_len(&tmp)), text);  // left as a view

  ZMVar k2 = itab_i4(2), tmp2{};
  SetStr(&tmp2, text.data(), (uint32_t)text.size());
  set_itab_member(t, &k2, &tmp2, ITAB_SESSION_COPY);
  ZMVar *v2 = &t->items[1]->value;
  EXPECT_NE(v2->buf, tmp2.buf);
  EXPECT_EQ(std::string(var_ptr(v2), var_len(v2)), text);
  char *kept = v2->buf;
  ZMVar shorter = itab_txt("nine bytes");
  set_itab_member(t, &k2, &shorter, ITAB_SESSION_COPY);
  EXPECT_EQ(v2->buf, kept);
  EXPECT_EQ(std::string(var_ptr(v2), var_len(v2)), "nine bytes");
  var_release(&tmp2);
}

// Deletion: one key, all keys, and ranges between keys that need not be
// present.
TEST_F(PlItabTest, Delete_OneAllAndRanges) {
  struct Case {
    const char *what;
    std::vector<int32_t> keys;
    int32_t lo, hi;  // hi 0: one key; lo 0: all
    std::vector<int32_t> left;
  } cases[] = {
      {"range between absent keys, none inside", {1, 5}, 2, 4, {1, 5}},
      {"range from an absent to an absent key", {1, 2, 3, 5}, 2, 4, {1, 5}},
      {"reversed range", {1, 2, 3, 5}, 4, 2, {1, 2, 3, 5}},
      {"range of present keys", {1, 2, 3, 5, 8}, 2, 5, {1, 8}},
      {"range over everything", {1, 2, 3}, -9, 9, {}},
      {"range above everything", {1, 2, 3}, 7, 9, {1, 2, 3}},
      {"range below everything", {4, 5}, 1, 3, {4, 5}},
      {"one present key", {1, 2, 3}, 2, 0, {1, 3}},
      {"one absent key", {1, 3}, 2, 0, {1, 3}},
      {"all", {1, 2, 3}, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PlsITab *t = make_pls_itab(TID_I4, false, TID_I4);
    own_.push_back(t);
    for (int32_t k : c.keys) itab_put(t, k, k);
    t->cursor = 1;
    ZMVar lo = itab_i4(c.lo), hi = itab_i4(c.hi);
    del_itab_member(t, c.lo ? &lo : nullptr, c.hi ? &hi : nullptr);
    EXPECT_EQ(itab_int_keys(t), c.left);
    EXPECT_EQ(t->capacity, ITAB_INIT_CAPACITY);
    EXPECT_EQ(t->cursor, 1);  // a hint deletions leave alone
    for (int32_t i = t->count; i < (int32_t)c.keys.size(); ++i) EXPECT_EQ(t->items[i], nullptr);
  }
}

// The item array doubles when the member that does not fit arrives.
TEST_F(PlItabTest, Growth_DoublesAtTheFullArray) {
  PlsITab *t = ints({});
  EXPECT_EQ(t->capacity, 1000);
  struct Step {
    int32_t members, capacity;
  } steps[] = {{1000, 1000}, {1001, 2000}, {2000, 2000}, {2001, 4000}};
  int32_t n = 0;
  for (const Step &s : steps) {
    // Descending keys: every member is an insertion at the front.
    for (; n < s.members; ++n) itab_put(t, 100000 - n, n);
    EXPECT_EQ(t->capacity, s.capacity) << s.members;
  }
  EXPECT_EQ(t->count, 2001);
  EXPECT_EQ(var_get<int32_t>(&t->items[0]->key), 100000 - 2000);
  EXPECT_EQ(var_get<int32_t>(&t->items[2000]->key), 100000);
}

// Appends take the last key + 1 whatever gaps lie below; the largest
// INTEGER has no successor (73, the table unchanged).
TEST_F(PlItabTest, Append_NextIntegerKey) {
  PlsITab *t = ints({});
  ZMVar v = itab_txt("appended value, long enough");
  append_itab_with_data(t, &v, false);
  EXPECT_EQ(itab_int_keys(t), (std::vector<int32_t>{1}));
  itab_put(t, 10, 0);
  itab_put(t, 4, 0);
  append_itab_with_data(t, &v, false);
  EXPECT_EQ(itab_int_keys(t), (std::vector<int32_t>{1, 4, 10, 11}));
  ZMVar *m = &t->items[3]->value;
  EXPECT_NE(m->buf, nullptr);
  EXPECT_EQ(std::string(var_ptr(m), var_len(m)), "appended value, long enough");

  static PlsITab *full;
  full = ints({INT32_MAX});
  EXPECT_EQ(itab_raised([] {
              ZMVar x = itab_i4(1);
              append_itab_with_data(full, &x, false);
            }),
            ERR_DATA_LEN);
  EXPECT_EQ(full->count, 1);
  EXPECT_EQ(itab_raised([] {
              ZMVar x = itab_i4(1);
              append_itab_with_data(nullptr, &x, false);
            }),
            ERR_FUNC_10119);
}

// Global mode takes every block from proc_gmem; session mode the head from
// the current context and items, copies and grown arrays from the runtime
// context.
TEST_F(PlItabTest, Memory_GlobalAndSessionPlacement) {
  LinkMem *rt = create_link_mem(g_mem, false);
  Executor *ex = pl_executor();
  MemCtx *saved = ex->mem;
  ex->mem = rt;
  const std::string text = "a member value longer than eight";

  for (bool global : {true, false}) {
    SCOPED_TRACE(global ? "global" : "session");
    MemCtx *head_mem = global ? proc_gmem() : curr_mem();
    MemCtx *item_mem = global ? proc_gmem() : (MemCtx *)rt;
    PlsITab *t = make_pls_itab(TID_CHAR, global, TID_CHAR);
    EXPECT_EQ(mc_owner(t), head_mem);
    EXPECT_EQ(mc_owner(t->items), head_mem);
    int32_t mode = global ? ITAB_GLOBAL : ITAB_SESSION_COPY;
    for (int i = 0; i < 1001; ++i) {
      std::string key = "key number " + std::to_string(100000 + i);
      ZMVar k = itab_txt(key), v = itab_txt(text);
      set_itab_member(t, &k, &v, mode);
    }
    EXPECT_EQ(t->capacity, 2000);
    EXPECT_EQ(mc_owner(t->items), item_mem);
    for (int32_t i : {0, 500, 1000}) {
      ITabItem *it = t->items[i];
      EXPECT_EQ(mc_owner(it), item_mem);
      EXPECT_EQ(mc_owner(it->key.buf), item_mem);
      EXPECT_EQ(mc_owner(it->value.buf), item_mem);
      EXPECT_EQ((it->value.cap & CF_GLOBAL) != 0, global);
    }
    // Members made on access: proc_gmem, or the current context.
    ZMVar k = itab_txt("made on access, a long key"), a{};
    get_itab_member_addr(t, &k, &a, global);
    auto *made = (ITabItem *)((char *)a.data.ref - offsetof(ITabItem, value));
    EXPECT_EQ(mc_owner(made), global ? proc_gmem() : curr_mem());
    EXPECT_EQ(mc_owner(made->key.buf), global ? proc_gmem() : curr_mem());
    free_pls_itab(t);
  }
  ex->mem = saved;
  rt->clear(rt);
  mc_free(mc_owner(rt), rt);
}

// A deep copy owns its own blocks in the target context and marks them.
TEST_F(PlItabTest, Clone_CopiesMembersIntoTheTarget) {
  PlsITab *t = make_pls_itab(TID_CHAR, false, TID_CHAR);
  own_.push_back(t);
  const std::string text = "some long member value";
  for (const char *key : {"k2", "k1 is a long key"}) {
    ZMVar k = itab_txt(key), v = itab_txt(text);
    set_itab_member(t, &k, &v, ITAB_SESSION_COPY);
  }
  PlsITab *c = clone_pls_itab(proc_gmem(), t);
  ASSERT_EQ(c->count, 2);
  EXPECT_EQ(c->capacity, t->capacity);
  EXPECT_EQ(mc_owner(c), proc_gmem());
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_NE(c->items[i], t->items[i]);
    EXPECT_EQ(itab_str_keys(c)[i], itab_str_keys(t)[i]);
    EXPECT_NE(c->items[i]->value.buf, t->items[i]->value.buf);
    EXPECT_EQ(mc_owner(c->items[i]->value.buf), proc_gmem());
    EXPECT_NE(c->items[i]->value.cap & CF_GLOBAL, 0u);
  }
  free_pls_itab(c);
  clr_pls_itab(t);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->cursor, 0);
}

}  // namespace

namespace {

// The executor's door for a collection member in SQL: an index-by member
// by key, NULL for a missing key; other collection kinds are refused.
TEST_F(PlItabTest, SqlDoor_ReadsMembersByKey) {
  PlsITab *t = ints({2, 4});
  ZMVar coll{};
  coll.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
  coll.data.ptr = t;
  EvElem node{};
  node.kind = EV_ITAB_MEMBER;
  ZMVar four = itab_i4(4), three = itab_i4(3), res{};
  pl_coll_member(&node, &coll, &four, &res);
  EXPECT_EQ(var_get<int32_t>(&res), 40);
  pl_coll_member(&node, &coll, &three, &res);
  EXPECT_TRUE(var_is_null(&res));
  // A BIGINT key expression is brought to the INTEGER key type.
  Eval wide{};
  wide.type = TID_I8;
  node.idx = &wide;
  ZMVar big{};
  var_set_scalar<int64_t>(&big, 2);
  pl_coll_member(&node, &coll, &big, &res);
  ASSERT_FALSE(var_is_null(&res));
  EXPECT_EQ(var_get<int32_t>(&res), 20);
  // One whose low half reads 4 is no key 4: out of the key type's range.
  static EvElem wnode;
  static ZMVar wcoll, wbig, wres;
  static Eval wide2;
  wide2.type = TID_I8;
  wnode = node;
  wnode.idx = &wide2;
  wcoll = coll;
  var_set_scalar<int64_t>(&wbig, 4 + (int64_t(1) << 40));
  EXPECT_NE(itab_raised([] { pl_coll_member(&wnode, &wcoll, &wbig, &wres); }), 0);
  EXPECT_TRUE(var_is_null(&wres));
  static EvElem other;
  other.kind = EV_TAB_MEMBER;
  static ZMVar sc, sk, sr;
  sc = coll;
  sk = four;
  EXPECT_EQ(itab_raised([] { pl_coll_member(&other, &sc, &sk, &sr); }), ERR_NO_SUPPORT);
}

}  // namespace

namespace {

// Members holding records: a temporary record is moved in mode 0 and
// deep-copied into proc_gmem in mode 1; a copy of the table copies every
// record; releasing the table releases them.
TEST_F(PlItabTest, RecordMembers_MoveCloneAndRelease) {
  const std::string text = "a record field longer than eight";
  auto rec_cell = [&]() {
    Record *r = make_record(1, false);
    SetStr(&r->vals[0], text.data(), (uint32_t)text.size());
    ZMVar c{};
    set_obj_cell(&c, r, false);
    return c;
  };
  PlsITab *t = make_pls_itab(TID_I4, false, TID_RECORD);
  ZMVar k1 = itab_i4(1), v1 = rec_cell();
  void *moved = v1.data.ptr;
  set_itab_member(t, &k1, &v1, ITAB_SESSION_MOVE);
  EXPECT_EQ(t->items[0]->value.data.ptr, moved);
  EXPECT_EQ(v1.cap & CF_OWNS_OBJECT, 0u);

  PlsITab *g = make_pls_itab(TID_I4, true, TID_RECORD);
  ZMVar v2 = rec_cell();
  set_itab_member(g, &k1, &v2, ITAB_GLOBAL);
  auto *gr = (Record *)g->items[0]->value.data.ptr;
  EXPECT_NE((void *)gr, v2.data.ptr);
  EXPECT_EQ(mc_owner(gr), proc_gmem());
  EXPECT_EQ(mc_owner(gr->vals[0].buf), proc_gmem());
  var_release(&v2);

  ZMVar holder{};
  set_obj_cell(&holder, t, false);
  ZMVar copy{};
  var_copy(&copy, &holder);  // through the clone hook
  auto *c = (PlsITab *)copy.data.ptr;
  ASSERT_NE(c, t);
  ASSERT_EQ(c->count, 1);
  auto *cr = (Record *)c->items[0]->value.data.ptr;
  EXPECT_NE((void *)cr, moved);
  EXPECT_EQ(std::string(var_ptr(&cr->vals[0]), var_len(&cr->vals[0])), text);
  var_release(&copy);
  var_release(&holder);
  free_obj(g);
}

}  // namespace
