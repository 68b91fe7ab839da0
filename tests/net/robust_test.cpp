// Untrusted input in bulk: random login texts, random encrypted login
// messages and random parameter blocks either parse or are refused with
// their numbered error; nothing is read or written past the message (the
// sanitizer builds turn such a read into a failure).
#include <gtest/gtest.h>

#include <random>

#include "base/err.h"
#include "net/login.h"
#include "net/net_params.h"
#include "net/sess_cipher.h"
#include "net_env.h"

namespace {

std::string random_bytes(std::mt19937 &rng, size_t n, const char *alphabet = nullptr) {
  std::string s(n, '\0');
  for (char &c : s) {
    if (alphabet) c = alphabet[rng() % strlen(alphabet)];
    else c = (char)(rng() & 0xFF);
  }
  return s;
}

TEST(NetRobust, LoginTexts) {
  ThdScope thd;
  ensure_net();
  std::mt19937 rng(1234);
  const char *alpha = "LOGIN USER=PASSWORD'DATABASE CHAR_SET ISO_LEVEL VERSION 301 =''  ab";
  for (int i = 0; i < 3000; ++i) {
    size_t n = rng() % 1024;
    std::string text = (i & 1) ? random_bytes(rng, n, alpha) : "LOGIN " + random_bytes(rng, n, nullptr);
    if (text.size() > 1023) text.resize(1023);
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    SessionParam p;
    bool ok = split_login(buf.data(), (int)text.size(), &p);
    if (ok && p.user) {
      EXPECT_LE(strlen(p.user), text.size() * 2 + 4);
    }
    curr_mem()->reset(curr_mem());
  }
}

TEST(NetRobust, EncryptedLoginMessages) {
  ThdScope thd;
  std::mt19937 rng(99);
  PairSession ps;
  uint8_t e[32], n[32];
  ASSERT_TRUE(make_session_rsa(ps.get(), e, n));
  for (int i = 0; i < 200; ++i) {
    int len = 40 + (int)(rng() % 984);
    std::string msg = random_bytes(rng, (size_t)len);
    // Exactly the message and its terminator: nothing beyond is touched.
    std::vector<uint8_t> buf(msg.begin(), msg.end());
    buf.push_back(0);
    int t = unpack_ssl_login(ps.get(), buf.data(), len);
    EXPECT_GE(t, 0);
    EXPECT_LE(t, len - 32);
    EXPECT_EQ(buf[(size_t)t], 0);
    wipe_dbc_secrets(ps.get());
    ASSERT_TRUE(make_session_rsa(ps.get(), e, n));
  }
}

TEST(NetRobust, ParameterBlocks) {
  ThdScope thd;
  std::mt19937 rng(7);
  int accepted = 0;
  for (int i = 0; i < 400; ++i) {
    PairSession ps;
    ps->client_version = (i & 1) ? 301 : 100;
    uint32_t head = (uint32_t)(1 + rng() % 3) << 16 | (uint32_t)(1 + rng() % 4);
    std::string block = be32(head) + random_bytes(rng, rng() % 200);
    ps.put(block);
    shutdown(ps.client(), SHUT_WR);   // past the block: the peer is gone
    curr_thd->dbc = ps.get();
    int count = 0, rows = 0;
    try {
      net_read_params(ps.get(), &count, &rows);
      ++accepted;
    } catch (ZMEx &e) {
      EXPECT_TRUE(e.no == 572 || e.no == 573) << e.no;
    }
    curr_thd->dbc = nullptr;
    curr_mem()->reset(curr_mem());
  }
  (void)accepted;
}

}  // namespace
