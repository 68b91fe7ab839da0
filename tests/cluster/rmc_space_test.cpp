// Storage changes on several nodes on a made-up three-node table: a
// tablespace made on every alive node (this one through its own
// receiver), a data file refused on one node raised after every answer,
// an unknown space's file refused by the receiver, and encryptors: sent
// to the other alive nodes only, made on the acting master of group 0,
// their lengths checked against the message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "cluster/call/rmc.h"
#include "cluster/pe/encry_calls.h"
#include "cluster/pe/rmc_space.h"
#include "storage/file/data_file.h"
#include "storage/space/encryptor.h"
#include "storage/space/space.h"
#include "storage/svc_if.h"
#include "storage/txn/lock.h"
#include "tests/cluster/gcapture_env.h"
#include "tests/cluster/gchain_env.h"

namespace {

struct SpaceNodes {
  GcEnv t{1, 3, {1}};
  Captured cap;
  SpaceNodes() {
    // The set-up made its spaces in the test thread's transaction, which
    // holds the tablespace catalog's lock until it ends; a worker making
    // a space here must not wait for it.
    unlock(lock_name_hash("$Tablespace_catalog"), LOCK_X);
    init_rmc_space();
    init_encry_calls();
  }
  ~SpaceNodes() { set_encry_cluster_if(EncryClusterIf{}); }
};

// A request of multi-node `code` from node `src`, written by fill.
template <class Fill>
void post_rmc_from(int src, uint16_t code, Fill fill) {
  MsgBuff *req = alloc_udp_lbuff(0);
  call_head_init(req, MSG_RMC_REQ);
  req->head.src = (uint16_t)src;
  req->head.dst = (uint16_t)my_node_id;
  msg_set<uint16_t>(req, CALL_CODE_OFF, code);
  msg_set<uint64_t>(req, CALL_TOKEN_OFF, 92);
  MsgBuff *w = req;
  fill(&w);
  call_buff_close(req);
  req->head.frag_cnt = 1;
  msg_handler1(req);
}

std::string text_at(const MsgBuff *req, uint32_t off) {
  uint16_t n = msg_get<uint16_t>(req, MSG_CALL_HEAD_SIZE + off);
  return std::string((const char *)req->msg() + MSG_CALL_HEAD_SIZE + off + 2, n ? n - 1 : 0);
}

TEST(RmcSpace, ASpaceOnEveryNodeAndARefusedFileRaisedAfterAllAnswers) {
  SpaceNodes s;
  char p[256];
  snprintf(p, sizeof p, "%s", "/DATA/ALL1.DBF");
  // Of fixed size: a file that may grow takes no file after it (337), and
  // this node's own receiver must take the second file below.
  TFile f{p, 8 * MB, 8 * MB, 8 * MB};
  CallErr err{0, 0};
  std::thread th([&] {
    CallThdScope c;
    err = CALL_ERR(rmc_cre_space(0, "ALL1", &f, 1, SPACE_DATA));
  });
  MsgBuff *a = s.cap.next(), *b = s.cap.next();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->head.dst + b->head.dst, 5) << "nodes 2 and 3";
  EXPECT_EQ(call_code(a), 29);
  EXPECT_EQ(text_at(a, 0), "ALL1");
  EXPECT_EQ(msg_get<int32_t>(a, MSG_CALL_HEAD_SIZE + 7), 1) << "one file";
  EXPECT_EQ(text_at(a, 11), "/DATA/ALL1.DBF");
  answer_as(a->head.dst, a, MSG_RMC_RES);
  answer_as(b->head.dst, b, MSG_RMC_RES);
  th.join();
  EXPECT_EQ(err, CallErr(0, 0));
  EXPECT_NE(find_tablespace("ALL1"), nullptr) << "made here by this node's receiver";

  // Node 3 refuses the new file: its 391 comes once every node answered.
  char p2[256];
  snprintf(p2, sizeof p2, "%s", "/DATA/ALL2.DBF");
  TFile f2{p2, -1, 8 * MB, 8 * MB};
  std::thread th2([&] {
    CallThdScope c;
    err = CALL_ERR(rmc_add_space_file(0, "ALL1", f2));
  });
  a = s.cap.next();
  b = s.cap.next();
  ASSERT_TRUE(a && b);
  MsgBuff *to3 = a->head.dst == 3 ? a : b, *to2 = a->head.dst == 3 ? b : a;
  answer_as(3, to3, MSG_RMC_ERR, nullptr, 0, ERROR, 391);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  answer_as(2, to2, MSG_RMC_RES);
  th2.join();
  EXPECT_EQ(err, CallErr(3, 391));
  EXPECT_EQ(find_tablespace("ALL1")->file_count, 2) << "this node took the file";
  // A named node that is down: nothing sent.
  s.t.cl.node(2).state = NODE_DEAD;
  size_t sent = s.cap.count();
  EXPECT_EQ(CALL_ERR(rmc_chg_space_file(2, "ALL1", f2)), CallErr(3, 1125));
  EXPECT_EQ(s.cap.count(), sent);
}

TEST(RmcSpace, AFileOfAnUnknownSpaceIsRefused) {
  SpaceNodes s;
  struct Case {
    const char *what;
    uint16_t code;
    int no;
  } cases[] = {{"add", 30, ERR_SPACE_NO_EXIST}, {"change", 31, ERR_SPACE_NO_EXIST}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    post_rmc_from(2, c.code, [](MsgBuff **w) {
      msg_put_text(w, "NO_SUCH");
      msg_put_text(w, "/DATA/NO.DBF");
      msg_put_i8(w, -1);
      msg_put_i8(w, 8);
      msg_put_i8(w, 8);
    });
    MsgBuff *ans = s.cap.next();
    ASSERT_NE(ans, nullptr);
    EXPECT_EQ(ans->head.kind, MSG_RMC_ERR);
    EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_NO_OFF), c.no);
  }
  EXPECT_FALSE(std::filesystem::exists(s.t.env.os("DATA/NO.DBF")));
}

TEST(RmcSpace, EncryptorsGoToTheOtherAliveNodesOnly) {
  SpaceNodes s;
  s.t.cl.node(2).state = NODE_DEAD;
  s.t.cl.node(3).state = NODE_DEAD;
  ZM_OK(rmc_create_encryptor(5, "E5", 2, "k", 1));
  EXPECT_EQ(s.cap.count(), 0u) << "alone: nothing sent";
  s.t.cl.node(3).state = NODE_ALIVE;
  std::thread th([&] {
    CallThdScope c;
    rmc_create_encryptor(5, "E5", 2, "k", 1);
  });
  MsgBuff *req = s.cap.next();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->head.dst, 3);
  EXPECT_EQ(call_code(req), 50);
  EXPECT_EQ(msg_get<int16_t>(req, MSG_CALL_HEAD_SIZE), 5);
  EXPECT_EQ(msg_get<int16_t>(req, MSG_CALL_HEAD_SIZE + 2), 2);
  answer_as(3, req, MSG_RMC_RES);
  th.join();
  EXPECT_EQ(s.cap.count(), 1u);
}

TEST(RmcSpace, EncryptorRequestsWhoseLengthsDisagreeAreRefused) {
  SpaceNodes s;
  std::string name64(64, 'n');
  struct Case {
    const char *what;
    int name_len;
    std::string name;
    int key_len;
    std::string key;
  } cases[] = {
      {"name shorter than said", 5, "abc", 1, "k"},
      {"key longer than said", 2, "ab", 1, "kk"},
      {"empty name", 0, "", 1, "k"},
      {"name of 65", 65, std::string(65, 'n'), 1, "k"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    post_req_from(2, RFC_SYS_CREATE_ENCRYPTOR, [&](MsgBuff **w) {
      msg_put_i2(w, (int16_t)c.name_len);
      msg_put_data(w, c.name.data(), (uint32_t)c.name.size());
      msg_put_i2(w, (int16_t)c.key_len);
      msg_put_data(w, c.key.data(), (uint32_t)c.key.size());
    });
    MsgBuff *ans = s.cap.next();
    ASSERT_NE(ans, nullptr);
    EXPECT_EQ(ans->head.kind, MSG_RFC_ERR);
    EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_NO_OFF), 570);
  }
  // Well formed, but this node is not the acting master of group 0.
  s.t.cl.grp(1) = {2, 0};
  post_req_from(3, RFC_SYS_CREATE_ENCRYPTOR, [&](MsgBuff **w) {
    msg_put_i2(w, 64);
    msg_put_data(w, name64.data(), 64);
    msg_put_i2(w, 1);
    msg_put_data(w, "k", 1);
  });
  MsgBuff *ans = s.cap.next();
  ASSERT_NE(ans, nullptr);
  EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_NO_OFF), 1125);
}

}  // namespace
