// The join stages' creation calls to this node: the stage a call builds
// holds its fields in the constructor's places (inner and outer keys the
// right way round) and joins as the stage built directly does; one stage
// per entry of a multi-node list; malformed payloads build nothing.
#include "exec/stages/join_calls.h"

#include "exec/ship/ej_head.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/hash_join_ej.h"
#include "exec/stages/nest_join_ej.h"
#include "tests/exec/join_ej_env.h"

namespace {

class JoinCallsTest : public JoinEjTest {
 protected:
  // The registry lookup runs under the stripe mutex that guards this key's bucket. The lock ends
  // on return, so callers read the stage's fields unlocked, before join_through fires anything.
  DataEj *stage_at(uint16_t step, uint8_t lpu) {
    MutexLock g(ej_stripe_mutex(ej_bucket(tid_, step, lpu) % (uint32_t)eje_para_num));
    return get_data_ej(tid_, step, lpu);
  }
  // Feeds P into input 1 and B into input 2 of step 2 on n lpus, hashed
  // (or, for the nested loop, broadcast and dealt); the sink at step 3.
  std::vector<IntRow> join_through(int n, bool hashed) {
    // The sink expects n senders, one per join stage. The join stages already exist from the
    // creation call, so they are just listed for start(); feed() lists its own stages.
    EjResult *s = sink(3, n);
    for (int i = 0; i < n; ++i) add_started(2, (uint8_t)i);
    // Both feeds run at step 1, so they need different lpus, 10 and 11, to keep their registry
    // keys apart. Hashing both inputs on k brings equal keys to the same join stage.
    feed(1, 10, 2, 1, hashed ? 1 : 5, n, P_);
    feed(1, 11, 2, 2, hashed ? 1 : 4, n, B_);
    start();
    return drain_sink(s);
  }
  // The cast is unchecked: pass only input-column nodes like those slot_col makes. The result is
  // the input slot, 1 for P and 2 for B.
  static int16_t src_of(Eval *e) { return ((EvRowImgCol *)e)->src; }
};

TEST_F(JoinCallsTest, HashJoinCallsBuildTheStageTheConstructorBuilds) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-node" : "single-node");
    int n = multi ? 2 : 1;
    // Inner keys read slot 2 and outer keys slot 1, so a swap of the two lists on the way shows up
    // in src_of below.
    Eval **inner = evals({slot_col(2, 0)}), **outer = evals({slot_col(1, 0)});
    if (multi)
      rmc_cre_hashjoin_ej(nullptr, tid_, 2, 3, 1, 6, n, pes(n), me_, 0, nullptr, 4, join_outs(), resid(), key_eq(),
                          1, inner, outer, 2, 1, 1);
    else
      rfc_cre_hashjoin_ej(nullptr, me_, tid_, 2, 3, 1, 6, n, pes(n), me_, 0, nullptr, 4, join_outs(), resid(),
                          key_eq(), 1, inner, outer, 2, 1, 1);
    // One call has to create all n stages; pes(n) places lpus 0..n-1 on this node, so each can be
    // looked up here.
    for (int i = 0; i < n; ++i) {
      auto *j = (HashJoinEj *)stage_at(2, (uint8_t)i);
      ASSERT_NE(j, nullptr);
      EXPECT_EQ(j->stage_kind, EJ_HASHJOIN);
      EXPECT_EQ(j->jtype, 2);
      ASSERT_EQ(j->join_key_num, 1);
      EXPECT_EQ(src_of(j->outer_keys[0]), 1);
      EXPECT_EQ(src_of(j->inner_keys[0]), 2);
      EXPECT_NE(j->join_cond, nullptr);
      EXPECT_NE(j->filter, nullptr);
      ASSERT_EQ(j->in_num, 2);
      EXPECT_EQ(j->trans.trans_id, 0u);
    }
    // Kind 2 is a full join, yet the residual B.v > P.v drops the padded rows: {5, 15} has no
    // partner and disappears. Four rows remain, such as {1, 10, 1, 20}.
    EXPECT_EQ(join_through(n, true), reference(P_, B_, 2, true));
    // Feeds and joins leave the registry on their own after the drain, so wait until just the
    // sinks are left before dropping them.
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    // The next round reuses the same steps and lpus; a new tid keeps its registry keys distinct.
    tid_ += 1;
  }
  // No keys: two empty lists; no inner producers: one input pipe.
  rfc_cre_hashjoin_ej(nullptr, me_, tid_, 2, 3, 1, 6, 1, pes(1), me_, 0, nullptr, 4, join_outs(), nullptr, nullptr,
                      0, nullptr, nullptr, 1, 0, 1);
  auto *j = (HashJoinEj *)stage_at(2, 0);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->join_key_num, 0);
  EXPECT_EQ(j->in_num, 1);
  // This stage is never fired, so it would not end by itself, and TearDown waits for the registry
  // to hold nothing but sinks.
  EjeList l;
  l.add({(uint16_t)my_node_id, 2, 0});
  cancel_ejectors(l, 0, nullptr, tid_);
}

TEST_F(JoinCallsTest, NestJoinCallsBuildTheStageTheConstructorBuilds) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-node" : "single-node");
    int n = multi ? 2 : 1;
    if (multi)
      rmc_cre_nestjoin_ej(nullptr, tid_, 2, 3, 1, 6, n, pes(n), me_, 0, nullptr, 4, join_outs(), nullptr, key_eq(),
                          1, 1, 1);
    else
      rfc_cre_nestjoin_ej(nullptr, me_, tid_, 2, 3, 1, 6, n, pes(n), me_, 0, nullptr, 4, join_outs(), nullptr,
                          key_eq(), 1, 1, 1);
    for (int i = 0; i < n; ++i) {
      auto *j = (NestJoinEj *)stage_at(2, (uint8_t)i);
      ASSERT_NE(j, nullptr);
      EXPECT_EQ(j->stage_kind, EJ_NESTJOIN);
      EXPECT_EQ(j->jtype, 1);
      EXPECT_NE(j->join_cond, nullptr);
      EXPECT_EQ(j->in_num, 2);
    }
    // Kind 1 keeps P: eight matched pairs plus one padded row each for keys NULL, 1315423912 and
    // 5, eleven in all. Two stages must not repeat the padded rows.
    EXPECT_EQ(join_through(n, false), reference(P_, B_, 1, false));
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    tid_ += 1;
  }
}

TEST_F(JoinCallsTest, MalformedPayloadsAreRefusedWith570) {
  // The head is well formed, so a refusal has to come from the fields that follow it.
  EjHead h = ej_head_of(tid_, 2, 3, 1, 6, 1, pes(1), me_, 0, nullptr, 0, nullptr, nullptr);
  h.lpu = 0;
  auto call = [&](int code, std::function<void(MsgBuff **)> fields) {
    return CALL_ERR(MsgHold res(rfc_call_with((uint16_t)my_node_id, code, [&](MsgBuff **w) {
      ej_put_head(nullptr, w, h, false);
      fields(w);
    })));
  };
  auto i4s = [](std::vector<int32_t> v) {
    // The list is captured by value because the returned writer outlives the argument.
    return [v](MsgBuff **w) {
      for (int32_t x : v) msg_put_i4(w, x);
    };
  };
  struct Case {
    const char *what;
    int code;
    std::function<void(MsgBuff **)> fields;
  };
  // After the condition, a hash payload with no keys carries key count, join type, inner producers
  // and outer producers; the nested loop's has no key count. Each case spoils one of these or
  // stops short.
  const std::vector<Case> cases = {
      {"hash: cut after the condition", RFC_CRE_HASHJOIN_EJ, [](MsgBuff **w) { msg_put_eval(nullptr, w, nullptr); }},
      {"hash: key count below 0", RFC_CRE_HASHJOIN_EJ,
       [&](MsgBuff **w) {
         msg_put_eval(nullptr, w, nullptr);
         i4s({-1, 0, 1, 1})(w);
       }},
      {"hash: more keys than the payload holds", RFC_CRE_HASHJOIN_EJ,
       [&](MsgBuff **w) {
         msg_put_eval(nullptr, w, nullptr);
         i4s({1000000, 0, 1, 1})(w);
       }},
      {"hash: inner producers below 0", RFC_CRE_HASHJOIN_EJ,
       [&](MsgBuff **w) {
         msg_put_eval(nullptr, w, nullptr);
         i4s({0, 0, -1, 1})(w);
       }},
      {"hash: outer producers missing", RFC_CRE_HASHJOIN_EJ,
       [&](MsgBuff **w) {
         msg_put_eval(nullptr, w, nullptr);
         i4s({0, 0, 1})(w);
       }},
      {"nested loop: outer producers below 0", RFC_CRE_NESTJOIN_EJ,
       [&](MsgBuff **w) {
         msg_put_eval(nullptr, w, nullptr);
         i4s({0, 1, -1})(w);
       }},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(call(c.code, c.fields), CallErr(3, 570)) << c.what;
    // This test makes no sinks, so a count above 0 would mean a refused call left a stage
    // registered.
    EXPECT_EQ(ej_registered_count(), 0) << c.what;
  }
}

}  // namespace
