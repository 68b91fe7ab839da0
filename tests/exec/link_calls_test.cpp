// The hash link and set-operation creation calls to this node: the stage
// a call builds equals the one built directly and answers the same rows;
// a multi-node call builds one stage per entry naming this node; the
// receivers refuse malformed payloads with 3/570 and build nothing.
#include "exec/stages/link_calls.h"

#include <thread>

#include "cluster/remote/rfc_frame.h"
#include "exec/ops/sub_lk.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/hash_link_ej.h"
#include "exec/stages/set_oper_ej.h"
#include "tests/exec/link_ej_env.h"

namespace link_ej_test {
namespace {

// The stripe lock picked here, the bucket modulo eje_para_num, covers the lookup alone and is
// released on return. The pointer is therefore good only while the stage stays registered, so
// tests inspect it before run() fires the stage or a cancel removes it.
DataEj *stage_of(uint64_t tid, uint16_t step, uint8_t lpu) {
  MutexLock g(ej_stripe_mutex(ej_bucket(tid, step, lpu) % (uint32_t)eje_para_num));
  return get_data_ej(tid, step, lpu);
}

class LinkCallsTest : public LinkEjTest {
 protected:
  // Builds one link comparing main column 1 with sub column 1, under one hash key on column 0. The
  // arrays come from plan_, so nothing here frees them. 7 and 8 differ so that swapped arguments
  // would show up in arg11 and arg12.
  HashLinkArgs link_args(int kind, int rop, int dir) {
    auto *pos = (int32_t *)mc_alloc0(plan_, 4);
    pos[0] = 1;
    auto *types = (TypeID *)mc_alloc0(plan_, sizeof(TypeID));
    types[0] = TID_CHAR;
    return HashLinkArgs{nullptr, kind, rop, 1, cols({1}), pos, types, 1, cols({0}), 7, 8, 1, 1, dir};
  }
};

TEST_F(LinkCallsTest, HashLinkCallBuildsTheStageItsArgumentsName) {
  const std::vector<LkRow> mains = {{"1", "5"}, {"2", "5"}, {"3", "5"}}, subs = {{"1", "3"}, {"2", "9"}};
  for (int dir = 0; dir <= 1; ++dir) {
    SCOPED_TRACE(dir);
    // A fresh query id per direction lets step 2 be registered again, and the result sink of step
    // 3 has to exist before the stage sends to it.
    EjResult *s = begin_query();
    HashLinkArgs a = link_args(SLK_ANY, ROP_GT, dir);
    rfc_cre_hashlink_ej(nullptr, PE{me_.node, 0, 0}, tid_, 2, 3, 1, 6, 0, nullptr, me_, 0, nullptr, 0, nullptr,
                        nullptr, a);
    auto *l = dynamic_cast<HashLinkEj *>(stage_of(tid_, 2, 0));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->stage_kind, EJ_HASHLINK);
    EXPECT_EQ(l->link_kind, SLK_ANY);
    EXPECT_EQ(l->rop, ROP_GT);
    EXPECT_EQ(l->dir, dir);
    ASSERT_EQ(l->n_link, 1);
    EXPECT_EQ(l->cols[0], 1);
    // A type id goes into the call, while the stage holds the compare function msg_type_cmp gives
    // for it.
    EXPECT_EQ(l->cmps[0], msg_type_cmp(TID_CHAR));
    ASSERT_EQ(l->n_key, 1);
    EXPECT_NE(l->hkeys, nullptr);
    EXPECT_EQ(l->pair, nullptr);
    EXPECT_EQ(l->arg11, 7);
    EXPECT_EQ(l->arg12, 8);
    EXPECT_EQ(l->in_num, 2);
    EXPECT_EQ(l->owner_node, me_.node);
    send(1, mains);
    send(2, subs);
    auto got = run(s);
    EXPECT_EQ(got.second, 0);
    // Key 1 passes since 5 > 3, key 2 fails since 5 > 9 is false, and key 3 has no sub rows, so
    // ANY has nothing to satisfy it. Both directions must give this one row.
    EXPECT_EQ(got.first, (std::multiset<std::string>{"1|5"}));
  }
}

TEST_F(LinkCallsTest, EmptyLinkListTravelsWithoutColumnsOrCompares) {
  EjResult *s = begin_query();
  // A link count of 0 goes with null link arrays, but the hash key on column 0 remains, and it
  // alone pairs the rows: main row 2 finds a partner and drops out, row 1 finds none and stays.
  HashLinkArgs a{nullptr, SLK_NOT_EXISTS, ROP_NONE, 0, nullptr, nullptr, nullptr, 1, cols({0}), 0, 0, 1, 1, 0};
  rfc_cre_hashlink_ej(nullptr, PE{me_.node, 0, 0}, tid_, 2, 3, 1, 6, 0, nullptr, me_, 0, nullptr, 0, nullptr,
                      nullptr, a);
  auto *l = dynamic_cast<HashLinkEj *>(stage_of(tid_, 2, 0));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->cols, nullptr);
  EXPECT_EQ(l->cmps, nullptr);
  send(1, {{"1", "a"}, {"2", "b"}});
  send(2, {{"2", "x"}});
  EXPECT_EQ(run(s).first, (std::multiset<std::string>{"1|a"}));
}

TEST_F(LinkCallsTest, NullHashKeysTravelAsTheNotInForm) {
  // x NOT IN (q) with the link expression as its key: over the call the
  // stage still knows the form, so a NULL in q keeps every row out and a
  // NULL x stays out of a q without one.
  const std::vector<LkRow> mains = {{"1", "a"}, {"2", "b"}, {LK_NULL, "c"}};
  // With q = {1}, 2 <> 1 keeps row 2, while the NULL row compares as unknown and drops. Adding
  // NULL to q makes 2 <> NULL unknown too, so nothing is left. An empty q keeps all three rows,
  // the NULL one printed as "-".
  struct Case {
    std::vector<LkRow> subs;
    std::multiset<std::string> want;
  } cases[] = {
      {{{"1", "x"}}, {"2|b"}},
      {{{"1", "x"}, {LK_NULL, "y"}}, {}},
      {{}, {"1|a", "2|b", "-|c"}},
  };
  for (int dir = 0; dir <= 1; ++dir)
    for (const Case &c : cases) {
      SCOPED_TRACE(dir);
      SCOPED_TRACE(c.subs.size());
      EjResult *s = begin_query();
      // Stays zero from mc_alloc0, so the link compares with column 0 of the sub rows.
      auto *pos = (int32_t *)mc_alloc0(plan_, 4);
      auto *types = (TypeID *)mc_alloc0(plan_, sizeof(TypeID));
      types[0] = TID_CHAR;
      // NOT IN is written as <> ALL. The key count is still 1 although the key list is null, and
      // that pair of values is what marks the form.
      HashLinkArgs a{nullptr, SLK_ALL, ROP_NE, 1, cols({0}), pos, types, 1, nullptr, 0, 0, 1, 1, dir};
      rfc_cre_hashlink_ej(nullptr, PE{me_.node, 0, 0}, tid_, 2, 3, 1, 6, 0, nullptr, me_, 0, nullptr, 0, nullptr,
                          nullptr, a);
      auto *l = dynamic_cast<HashLinkEj *>(stage_of(tid_, 2, 0));
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->hkeys, nullptr);
      EXPECT_EQ(l->n_key, 1);
      send(1, mains);
      // With no sub rows the producer still runs and ends its output, so the stage sees this input
      // close instead of waiting for it.
      send(2, c.subs);
      auto got = run(s);
      EXPECT_EQ(got.second, 0);
      EXPECT_EQ(got.first, c.want);
    }
}

TEST_F(LinkCallsTest, SetOperCallsBuildOneStagePerEntryOfThisNode) {
  // A multi-node call naming this node twice (a query of its own, taken
  // down by its cancel), then a single-node call whose stage runs.
  begin_query();
  PE list[2] = {{me_.node, 4, 0}, {me_.node, 5, 0}};
  // Starts as a value that is not success, so the check fails if the thread never stores a result.
  // It is read only after join.
  CallErr err{-1, -1};
  std::thread caller([&] {
    ThdScope t;
    err = CALL_ERR(rmc_cre_setoper_ej(nullptr, tid_, 5, 6, 1, 6, 2, list, me_, 0, nullptr, 0, nullptr, nullptr,
                                      SETOP_EXCEPT, false, 2, 0));
  });
  caller.join();
  ASSERT_EQ(err, CallErr(0, 0));
  for (uint8_t lpu : {4, 5}) {
    auto *m = dynamic_cast<SetOperEj *>(stage_of(tid_, 5, lpu));
    ASSERT_NE(m, nullptr) << (int)lpu;
    EXPECT_EQ(m->lpu, lpu);
    EXPECT_EQ(m->op, SETOP_EXCEPT);
    EXPECT_FALSE(m->all);
    // The trailing sender counts 2 and 0 give a single input awaiting two senders; the 1 and 1 of
    // the later call give two inputs.
    EXPECT_EQ(m->in_num, 1);
    EXPECT_EQ(m->in[0].open_senders, 2);
  }
  // These two stages get no producers and are never fired, so without the cancel they would stay
  // registered and TearDown's wait on the count would fail. EjeNode takes the step before the lpu,
  // unlike the PE entries above.
  EjeList drop;
  drop.add(EjeNode{me_.node, 5, 4});
  drop.add(EjeNode{me_.node, 5, 5});
  cancel_ejectors(drop, 0, nullptr, tid_);

  // Replaces tid_, so the cancel of the first query's stages has to come before it.
  EjResult *s = begin_query();
  rfc_cre_setoper_ej(nullptr, PE{me_.node, 0, 0}, tid_, 2, 3, 1, 6, 0, nullptr, me_, 0, nullptr, 0, nullptr,
                     nullptr, SETOP_INTERSECT, true, 1, 1);
  auto *o = dynamic_cast<SetOperEj *>(stage_of(tid_, 2, 0));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->stage_kind, EJ_SETOPER);
  EXPECT_EQ(o->op, SETOP_INTERSECT);
  EXPECT_TRUE(o->all);
  EXPECT_EQ(o->in_num, 2);
  // Mode 3 tags by the hash of the whole row, so equal rows of both inputs carry the same tag.
  // INTERSECT ALL keeps the smaller number of copies: min(2, 1) = 1 of "1|a", and none of "2|b".
  send(1, {{"1", "a"}, {"1", "a"}, {"2", "b"}}, 3);
  send(2, {{"1", "a"}}, 3);
  EXPECT_EQ(run(s).first, (std::multiset<std::string>{"1|a"}));
}

TEST_F(LinkCallsTest, MalformedPayloadsAreRefused) {
  begin_query();
  // One header serves all cases, so each sound payload builds its stage under the same query, step
  // and lpu.
  EjHead h = ej_head_of(tid_, 2, 3, 1, 6, 0, nullptr, me_, 0, nullptr, 0, nullptr, nullptr);
  auto link = [&](std::function<void(MsgBuff **)> fields) {
    MsgHold res(rfc_call_with(me_.node, RFC_CRE_HASHLINK_EJ, [&](MsgBuff **w) {
      ej_put_head(nullptr, w, h, false);
      fields(w);
    }));
  };
  // Writes the fields after the header in wire order. Lengths and counts are written as given, not
  // derived from each other, so a case can make one of them disagree with the rest.
  auto link_fields = [&](int32_t n_link, int16_t len, int32_t colno, int32_t type, int32_t dir, int32_t keys = 0,
                         int32_t null_key = -1) {
    // The writer runs after link_fields has returned, so it holds copies of the parameters; this
    // is needed for col().
    return [=, this](MsgBuff **w) {
      msg_put_eval(nullptr, w, nullptr);
      msg_put_i4(w, SLK_ANY);
      msg_put_i4(w, ROP_EQ);
      msg_put_i4(w, n_link);
      for (int32_t i = 0; i < n_link; ++i) msg_put_eval(nullptr, w, col(0));
      // A count of -1 skips the loops but still enters here, so both lengths are written with no
      // elements after them.
      if (n_link) {
        msg_put_i2(w, len);
        for (int32_t i = 0; i < n_link; ++i) msg_put_i4(w, colno);
        msg_put_i2(w, len);
        for (int32_t i = 0; i < n_link; ++i) msg_put_i4(w, type);
      }
      msg_put_i4(w, keys);
      // The default null_key of -1 matches no index and leaves every key non-null. Two keys with
      // null_key 1 give the mixed list that is refused.
      for (int32_t i = 0; i < keys; ++i) msg_put_eval(nullptr, w, i == null_key ? nullptr : col(0));
      for (int32_t v : {0, 0, 1, 1, dir}) msg_put_i4(w, v);
    };
  };
  auto setop = [&](int32_t op, uint8_t all, int32_t senders) {
    MsgHold res(rfc_call_with(me_.node, RFC_CRE_SETOPER_EJ, [&](MsgBuff **w) {
      ej_put_head(nullptr, w, h, false);
      msg_put_i4(w, op);
      // ALL travels as one raw byte, which lets a case send 2, a value a bool could not carry.
      msg_put_any(w, &all, 1);
      msg_put_i4(w, senders);
      msg_put_i4(w, 1);
    }));
  };
  struct Case {
    const char *what;
    std::function<void()> call;
    CallErr err;
  } cases[] = {
      {"sound hash link", [&] { link(link_fields(1, 4, 1, TID_CHAR, 0)); }, {0, 0}},
      {"dir 2", [&] { link(link_fields(1, 4, 1, TID_CHAR, 2)); }, {3, 570}},
      {"a type id naming no type", [&] { link(link_fields(1, 4, 1, 50, 0)); }, {3, 570}},
      {"a column length not 4 per link", [&] { link(link_fields(1, 8, 1, TID_CHAR, 0)); }, {3, 570}},
      {"a negative column", [&] { link(link_fields(1, 4, -1, TID_CHAR, 0)); }, {3, 570}},
      {"a negative link count", [&] { link(link_fields(-1, 4, 1, TID_CHAR, 0)); }, {3, 570}},
      {"cut after the header", [&] { link([](MsgBuff **) {}); }, {3, 570}},
      {"null hash keys", [&] { link(link_fields(1, 4, 1, TID_CHAR, 0, 1, 0)); }, {0, 0}},
      {"hash keys null and not", [&] { link(link_fields(2, 4, 1, TID_CHAR, 0, 2, 1)); }, {3, 570}},
      {"sound set operation", [&] { setop(SETOP_UNION, 0, 1); }, {0, 0}},
      {"operation 4", [&] { setop(4, 0, 1); }, {3, 570}},
      {"ALL byte 2", [&] { setop(SETOP_UNION, 2, 1); }, {3, 570}},
      {"senders below zero", [&] { setop(SETOP_UNION, 0, -1); }, {3, 570}},
  };
  // The baseline already counts the query's result sink.
  int built = ej_registered_count();
  for (const Case &c : cases) {
    EXPECT_EQ(CALL_ERR(c.call()), c.err) << c.what;
    if (c.err.first == 0) {
      // The sound payloads prove the cases differ only where they say.
      DataEj *st = stage_of(tid_, 2, 0);
      ASSERT_NE(st, nullptr) << c.what;
      // The stage was never fired, so it is taken down by hand: first out of the registry, then
      // cleared and deleted. Left in place, it would hold the identity the next sound case needs
      // and upset the count below.
      unreg_ejector(st);
      st->clear(nullptr);
      delete st;
    }
    // Holds for both kinds of case: a refused payload registered nothing, and a sound one has just
    // been removed.
    EXPECT_EQ(ej_registered_count(), built) << c.what;
  }
}

}  // namespace
}  // namespace link_ej_test
