// Calls between the two masters of a group on a made-up node table (this
// node 1 the acting master, node 2 its partner): what is sent and when,
// which errors each kind of call passes over, the chain changes' calls in
// order, a creation the partner refused, the partner's receivers and the
// acting master chosen for calls 31 and 32.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gmirror.h"
#include "cluster/gstore/gsys_oper.h"
#include "tests/cluster/gcapture_env.h"
#include "tests/cluster/gchain_env.h"

namespace {

// The node table is declared before the message capture, so it is built first and destroyed last,
// and the destructor's body still runs while both exist. Tests change `mirror_nid` and the node
// states afterwards to leave this starting point.
struct Masters {
  GcEnv t{1, 3, {1}};
  Captured cap;
  Masters() {
    init_gcall_system();
    t.cl.grp(1) = {1, 2};
    mirror_nid = 2;
  }
  ~Masters() { init_sys_cooperation(); }
};

// `head.len` counts the call head as well, so taking that off leaves the argument bytes: four
// entries and a 4-byte id give 4 * sizeof(GStore) + 4.
uint32_t payload_len(const MsgBuff *b) { return b->head.len - MSG_CALL_HEAD_SIZE; }

// Runs `call` on a thread of its own, answers its one request with
// (level, no) (0: an empty result) and returns what the call raised.
CallErr answered(Masters &m, const std::function<void()> &call, int level, int no, uint16_t *code = nullptr) {
  // Written on the other thread and read here after the join, which orders the two accesses.
  CallErr err{0, 0};
  // The call blocks until its answer arrives, so it needs its own thread while this one plays the
  // partner.
  std::thread th([&] {
    CallThdScope s;
    err = CALL_ERR(call());
  });
  MsgBuff *req = m.cap.next();
  // With no request captured there is nothing to answer, and `code` keeps the caller's value; a
  // test comparing it with the expected code then fails.
  if (req) {
    if (code) *code = (uint16_t)call_code(req);
    answer_as(req->head.dst, req, level ? MSG_RFC_ERR : MSG_RFC_RES, nullptr, 0, level, no);
  }
  th.join();
  return err;
}

// In the first case node 2 is alive but `mirror_nid` is 0, in the second the partner is named but
// dead, so each condition is shown to be enough by itself.
TEST(GMirror, NothingIsSentWithoutALivePartner) {
  Masters m;
  GStore e = gs_entry(201, 3);
  struct Case {
    const char *what;
    int mirror;
    uint8_t state;
  } cases[] = {{"no partner", 0, NODE_ALIVE}, {"partner down", 2, NODE_DEAD}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    mirror_nid = c.mirror;
    m.t.cl.node(2).state = c.state;
    // The generator is compared as well as the message count: a registration that drew an id and
    // then sent nothing would still move it.
    uint64_t gen = sys_op_id_gen.load();
    EXPECT_EQ(rfc_reg_append_gstore(e, e, e, e), 0u);
    EXPECT_EQ(rfc_reg_drop_gstore(e, e), 0u);
    EXPECT_EQ(rfc_reg_trunc_gstore(e), 0u);
    EXPECT_EQ(rfc_reg_modify_gstore(e), 0u);
    ZM_OK(rfc_rereg_modify_gstore(7, e));
    ZM_OK(rfc_unreg_sys_oper(7));
    ZM_OK(rfc_sync_create_gstore(e, e));
    ZM_OK(rfc_sync_drop_gstores(201));
    ZM_OK(rfc_sync_save_gstore(e));
    ZM_OK(rfc_sync_dupli_gstore(201, 6));
    ZM_OK(rfc_sync_encry_gstores(201, 2));
    EXPECT_EQ(sys_op_id_gen.load(), gen);
    EXPECT_EQ(m.cap.count(), 0u);
  }
}

TEST(GMirror, RegistrationsCarryTheirIdAndGoOnAfterAFailedPartner) {
  Masters m;
  GStore e0 = *cache_get_gstore(1, 0), h = gs_entry(201, 3), t = gs_entry(202, 3), n = gs_entry(203, 3);
  uint32_t id = 0;
  std::thread th([&] {
    CallThdScope s;
    // The id is handed back even though the answer below is an error, so the caller can still
    // unregister the operation with it.
    id = rfc_reg_append_gstore(e0, h, t, n);
  });
  MsgBuff *req = m.cap.next();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->head.dst, 2);
  EXPECT_EQ(call_code(req), RFC_REG_APPEND_GSTORE);
  ASSERT_EQ(payload_len(req), 4 * sizeof(GStore) + 4);
  GStore got;
  // The payload is e0, h, t, n and then the id. Reading the entry at index 2 and comparing it with
  // `t` catches arguments sent in the wrong order.
  memcpy(&got, req->msg() + MSG_CALL_HEAD_SIZE + 2 * sizeof(GStore), sizeof got);
  EXPECT_EQ(memcmp(&got, &t, sizeof got), 0);
  uint32_t sent_id = msg_get<uint32_t>(req, MSG_CALL_HEAD_SIZE + 4 * sizeof(GStore));
  answer_as(2, req, MSG_RFC_ERR, nullptr, 0, 3, 1125);
  th.join();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(id, sent_id);

  struct Case {
    const char *what;
    int level, no;
    CallErr raised;
  } cases[] = {
      {"partner died", 3, 1125, {0, 0}},
      {"partner refused", 3, 570, {0, 0}},
      {"above level 3", 4, 1199, {4, 1199}},
  };
  // Both level 3 errors are swallowed whatever their number, while 4/1199 reaches the caller.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t code = 0;
    EXPECT_EQ(answered(m, [&] { rfc_unreg_sys_oper(id); }, c.level, c.no, &code), c.raised);
    EXPECT_EQ(code, RFC_UNREG_SYS_OPER);
  }
}

// Unlike the registrations, a sync passes on a partner's refusal: 3/1125 is swallowed but 3/570 is
// raised, so the caller learns that the partner did not take the change.
TEST(GMirror, SyncsPassOverOnlyADeadPartner) {
  Masters m;
  GStore e = gs_entry(201, 3);
  struct Call {
    const char *what;
    uint16_t code;
    std::function<void()> fn;
  } calls[] = {
      {"create", RFC_SYNC_CREATE_GSTORE, [&] { rfc_sync_create_gstore(e, e); }},
      {"drop", RFC_SYNC_DROP_GSTORES, [] { rfc_sync_drop_gstores(201); }},
      {"save", RFC_SYNC_SAVE_GSTORE, [&] { rfc_sync_save_gstore(e); }},
      {"duplicates", RFC_SYNC_DUPLI_GSTORE, [] { rfc_sync_dupli_gstore(201, 6); }},
      {"encrypt", RFC_SYNC_ENCRY_GSTORES, [] { rfc_sync_encry_gstores(201, 2); }},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.what);
    uint16_t code = 0;
    EXPECT_EQ(answered(m, c.fn, 0, 0, &code), CallErr(0, 0));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(answered(m, c.fn, 3, 1125), CallErr(0, 0));
    EXPECT_EQ(answered(m, c.fn, 3, 570), CallErr(3, 570));
  }
}

// Answers every request to the partner with an empty result and keeps the
// codes in order, until stopped.
struct PartnerLog {
  // `codes` belongs to the thread until `end()` has joined it. Each test must call `end()`,
  // because destroying a thread that is still joinable terminates the process.
  Masters &m;
  std::atomic<bool> stop{false};
  std::vector<uint16_t> codes;
  std::thread th;
  int fail_code = -1;
  explicit PartnerLog(Masters &mm, int fail = -1) : m(mm), fail_code(fail) {
    // Started in the constructor's body, not its initialiser list: `fail_code` is declared after
    // `th` and would not be set yet if the thread began any earlier.
    th = std::thread([this] {
      while (!stop) {
        // The bounded wait lets the loop look at `stop` again when no request comes.
        MsgBuff *req = m.cap.next(20);
        if (!req) continue;
        // Logged before the answer goes out, so a code is already in the list when the caller it
        // releases makes its next call.
        codes.push_back((uint16_t)call_code(req));
        bool fail = call_code(req) == fail_code;
        answer_as(req->head.dst, req, fail ? MSG_RFC_ERR : MSG_RFC_RES, nullptr, 0, fail ? 3 : 0, fail ? 570 : 0);
      }
    });
  }
  std::vector<uint16_t> end() {
    stop = true;
    th.join();
    return codes;
  }
};

TEST(GMirror, ChainChangesTellThePartnerInOrder) {
  Masters m;
  PartnerLog p(m);
  uint32_t h = 0, n = 0;
  ZM_OK(h = create_gstore(5, 1, 0, 0, 0));
  ZM_OK(n = append_gstore(h, h));
  ZM_OK(encry_gstores(h, 3));
  ZM_OK(truncate_gstores(h));
  ZM_OK(drop_gstores(h));
  // The creation sends one sync, the append a registration and its unregistration, and the
  // encryption one sync; the last three codes come from the truncation and the drop together.
  EXPECT_EQ(p.end(), (std::vector<uint16_t>{RFC_SYNC_CREATE_GSTORE, RFC_REG_APPEND_GSTORE, RFC_UNREG_SYS_OPER,
                                            RFC_SYNC_ENCRY_GSTORES, RFC_SYNC_SAVE_GSTORE, RFC_SYNC_DROP_GSTORES,
                                            RFC_SYNC_DROP_GSTORES}));
  EXPECT_NE(n, 0u);
}

TEST(GMirror, ACreationThePartnerRefusedLeavesTheAreaAsItWas) {
  Masters m;
  PartnerLog p(m, RFC_SYNC_CREATE_GSTORE);
  uint32_t ff = m.t.first_free();
  std::vector<bool> live;
  // Store s is kept at index s - 1, so store 1 is at 0 and store 63 at 62; the comparison below
  // uses the same shift.
  for (uint32_t s = 1; s < 64; ++s) live.push_back(store_live(s));
  EXPECT_EQ(CALL_ERR(create_gstore(5, 1, 0, 0, 0)), CallErr(3, 570));
  p.end();
  EXPECT_EQ(m.t.first_free(), ff);
  // `ff` was the first free entry before the attempt, so an entry left behind by the failed
  // creation would show up there.
  EXPECT_FALSE(m.t.entry(ff).present());
  for (uint32_t s = 1; s < 64; ++s) EXPECT_EQ(store_live(s), live[s - 1]) << "the copy made for it is dropped: " << s;
}

TEST(GMirror, ThePartnersReceiversServeThePartnerOnly) {
  Masters m;
  GStore e = gs_entry(201, 9);
  auto put_entry = [&](MsgBuff **w) { msg_put_any(w, &e, sizeof e); };
  // Node 3 is not this node's partner: refused, nothing changes.
  post_req_from(3, RFC_SYNC_SAVE_GSTORE, put_entry);
  MsgBuff *ans = m.cap.next();
  ASSERT_NE(ans, nullptr);
  EXPECT_EQ(ans->head.kind, MSG_RFC_ERR);
  EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_NO_OFF), 1125);
  EXPECT_FALSE(m.t.entry(201).present());
  // The partner's save, registration and unregistration are applied.
  post_req_from(2, RFC_SYNC_SAVE_GSTORE, put_entry);
  ans = m.cap.next();
  ASSERT_NE(ans, nullptr);
  EXPECT_EQ(ans->head.kind, MSG_RFC_RES);
  EXPECT_EQ(m.t.entry(201).lsn, 9u);
  // The registration carries the entry first and the operation id after it; id 61 must then appear
  // in the queue, and the unregistration below names the same id to empty it.
  post_req_from(2, RFC_REG_MODIFY_GSTORE, [&](MsgBuff **w) {
    put_entry(w);
    msg_put_ui4(w, 61);
  });
  ASSERT_NE(ans = m.cap.next(), nullptr);
  EXPECT_EQ(ans->head.kind, MSG_RFC_RES);
  SysOper q[4];
  ASSERT_EQ(sys_op_que_snapshot(q, 4), 1);
  EXPECT_EQ(q[0].op_id, 61u);
  post_req_from(2, RFC_UNREG_SYS_OPER, [](MsgBuff **w) { msg_put_ui4(w, 61); });
  ASSERT_NE(ans = m.cap.next(), nullptr);
  EXPECT_EQ(sys_op_que_snapshot(q, 4), 0);
}

TEST(GMirror, DuplicateCallsGoToTheActingMasterWithNoFallback) {
  Masters m;
  // Node 1 is left out of the group's masters here, so the call has to travel to another node,
  // where the capture sees it.
  m.t.cl.grp(1) = {2, 3};
  uint16_t code = 0;
  // Node 2 stands by: node 3 acts.
  m.t.cl.node(2).flags = m.t.cl.node(2).flags | NODE_STANDBY;
  std::thread th([&] {
    CallThdScope s;
    (void)CALL_ERR(rfc_build_gstore_dup(201, 1));
  });
  MsgBuff *req = m.cap.next();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->head.dst, 3);
  code = (uint16_t)call_code(req);
  EXPECT_EQ(code, RFC_BUILD_GSTORE_DUP);
  EXPECT_EQ(msg_get<uint32_t>(req, MSG_CALL_HEAD_SIZE), 201u);
  uint8_t one = 1;
  answer_as(3, req, MSG_RFC_RES, &one, 1);
  th.join();
  // The acting master is down: 3/1125, and the other master is not asked.
  m.t.cl.node(3).state = NODE_DEAD;
  // This call runs on the test's own thread with nobody to answer it, so it has to fail before
  // sending. The unchanged count shows that node 2, still standing by, was not tried instead.
  size_t sent = m.cap.count();
  EXPECT_EQ(CALL_ERR(rfc_remove_gstore_dup(201, 1)), CallErr(3, 1125));
  EXPECT_EQ(m.cap.count(), sent);
}

}  // namespace
