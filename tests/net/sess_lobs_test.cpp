// The locators a session was sent: known only within the transaction that
// sent them, at most SESS_LOB_IDS_MAX kept (the oldest forgotten first),
// nothing recorded for internal sessions, the record freed once its
// transaction is over; and the descriptor output of a stored BLOB and
// CLOB, which records the id it sends.
#include <gtest/gtest.h>

#include <cstring>

#include "net/sess_lobs.h"
#include "net_env.h"
#include "storage/trans_ctl.h"
#include "types/lob_type.h"
#include "types/zm_var.h"

namespace {

// The session's transaction record made to look active under `tid`;
// put back as it was at scope end.
struct FakeTrans {
  TransCtl *t;
  uint8_t active;
  uint64_t tid;
  FakeTrans(DBC *s, uint64_t id) : t(s->trans), active(t->active), tid(t->tid) { set(id); }
  void set(uint64_t id) {
    t->active = id != 0;
    t->tid = id;
  }
  ~FakeTrans() {
    t->active = active;
    t->tid = tid;
  }
};

TEST(SessLobs, KnownWithinTheSendingTransactionOnly) {
  ThdScope thd;
  PairSession ps;
  DBC *s = ps.get();
  FakeTrans tr(s, 900);
  sess_lobs_sent(s, 5);
  sess_lobs_sent(s, 5);
  sess_lobs_sent(s, 7);
  EXPECT_TRUE(sess_lobs_known(s, 5));
  EXPECT_TRUE(sess_lobs_known(s, 7));
  EXPECT_FALSE(sess_lobs_known(s, 6));
  EXPECT_EQ(sess_lobs_count(s), 2u);
  // The request ends inside the transaction: the record stays.
  sess_lobs_end_request(s);
  EXPECT_TRUE(sess_lobs_known(s, 5));

  // Committed: nothing is known, and the end of the request frees it.
  tr.set(0);
  EXPECT_FALSE(sess_lobs_known(s, 5));
  sess_lobs_end_request(s);
  EXPECT_EQ(s->lob_ids, nullptr);

  // A later transaction starts from nothing, even with ids left over.
  tr.set(901);
  sess_lobs_sent(s, 8);
  tr.set(902);
  EXPECT_FALSE(sess_lobs_known(s, 8));
  sess_lobs_sent(s, 9);
  EXPECT_TRUE(sess_lobs_known(s, 9));
  EXPECT_FALSE(sess_lobs_known(s, 8));
  EXPECT_EQ(sess_lobs_count(s), 1u);

  // No transaction, no record.
  tr.set(0);
  sess_lobs_free(s);
  sess_lobs_sent(s, 10);
  EXPECT_EQ(s->lob_ids, nullptr);

  // An internal session has no client to read back.
  tr.set(903);
  s->has_ip = HAS_IP_INTERNAL;
  sess_lobs_sent(s, 11);
  EXPECT_FALSE(sess_lobs_known(s, 11));
  s->has_ip = HAS_IP_TCP;
}

TEST(SessLobs, BoundedOldestForgottenFirst) {
  ThdScope thd;
  PairSession ps;
  DBC *s = ps.get();
  FakeTrans tr(s, 950);
  const int64_t extra = 10;
  for (int64_t i = 0; i < (int64_t)SESS_LOB_IDS_MAX + extra; ++i) sess_lobs_sent(s, 1000 + i);
  EXPECT_EQ(sess_lobs_count(s), SESS_LOB_IDS_MAX);
  for (int64_t i = 0; i < extra; ++i) EXPECT_FALSE(sess_lobs_known(s, 1000 + i)) << i;
  EXPECT_TRUE(sess_lobs_known(s, 1000 + extra));
  EXPECT_TRUE(sess_lobs_known(s, 1000 + (int64_t)SESS_LOB_IDS_MAX + extra - 1));
  // A repeat does not push anything out.
  sess_lobs_sent(s, 1000 + extra);
  EXPECT_TRUE(sess_lobs_known(s, 1000 + extra + 1));
  // Wrapping the ring again forgets in the order sent.
  for (int64_t i = 0; i < 3; ++i) sess_lobs_sent(s, 5000000 + i);
  EXPECT_FALSE(sess_lobs_known(s, 1000 + extra + 2));
  EXPECT_TRUE(sess_lobs_known(s, 1000 + extra + 3));
  sess_lobs_free(s);
}

// A stored value's cell: a kind-34 record of the id and length.
void stored_cell(ZMVar *v, uint8_t *rec, int64_t id, uint32_t len, uint8_t cs) {
  memset(rec, 0, BLOB_REC_LEN);
  rec[0] = (uint8_t)BLOB_STORED;
  rec[3] = cs;
  memcpy(rec + 4, &len, 4);
  memcpy(rec + 8, &id, 8);
  *v = ZMVar{};
  v->data.ptr = rec;
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | BLOB_REC_LEN;
}

TEST(SessLobs, DescriptorsSentAndRecorded) {
  ThdScope thd;
  PairSession ps;
  DBC *s = ps.get();
  FakeTrans tr(s, 960);
  s->return_lob_descri = 1;
  const int64_t id = (int64_t)(7ull << 32 | 3u << 16 | 2u << 12);
  uint8_t rec[BLOB_REC_LEN];
  ZMVar v;
  stored_cell(&v, rec, id, 70000, 0);
  blob_output(&v, s);
  stored_cell(&v, rec, id + 0x1000, 12, 5);
  clob_output(&v, s);
  // In-memory values and NULL: tagged bytes, nothing recorded.
  ZMVar m{};
  set_mem_lob(&m, "xy", 2, 0);
  blob_output(&m, s);
  ZMVar null_cell{};
  blob_output(&null_cell, s);
  s->flush(s);
  std::string b = ps.take(1);
  // "B" + 12 base64 characters + " 70000".
  ASSERT_GE(b.size(), 4u + 19);
  EXPECT_EQ(b.substr(0, 4), be32(19));
  EXPECT_EQ(b[4], 'B');
  EXPECT_EQ(b.substr(17, 6), " 70000");
  std::string c = b.substr(23);
  ASSERT_GE(c.size(), 4u + 16);
  EXPECT_EQ(c.substr(0, 4), be32(16));
  EXPECT_EQ(c[4], 'C');
  EXPECT_EQ(c[16], '\x05');   // the character set in the padding place
  EXPECT_EQ(c.substr(17, 3), " 12");
  EXPECT_EQ(c.substr(20), be32(3) + "bxy" + be32(0));
  EXPECT_TRUE(sess_lobs_known(s, id));
  EXPECT_TRUE(sess_lobs_known(s, id + 0x1000));
  EXPECT_EQ(sess_lobs_count(s), 2u);
  s->return_lob_descri = 0;
  sess_lobs_free(s);
}

}  // namespace
