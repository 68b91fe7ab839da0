// The worker taking its session's next request itself, over socketpairs:
// what the last request left in the input buffer comes first, control
// bytes are skipped, and a hang-up, a foreign byte, a close mark, the
// wake descriptor and the end of the wait each end it as the caller must
// act on it.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "net/req_next.h"
#include "net_env.h"

namespace {

TEST(ReqNext, Outcomes) {
  ThdScope thd;
  struct Case {
    const char *id;
    std::string held;       // left in in_buf by the last request
    std::string sent;       // in the socket
    bool hang_up, mark_close;
    NextReq want;
    char body;              // the first byte after "?" (READY)
  } cases[] = {
      {"held request first", ">.?ab", "?zz", false, false, NEXT_READY, 'a'},
      {"held control bytes, then the socket", "..>", ">?xy", false, false, NEXT_READY, 'x'},
      {"nothing comes", ">", "", false, false, NEXT_NONE, 0},
      {"foreign byte", "", "Zq", false, false, NEXT_GONE, 0},
      {"foreign byte held", "X", "?a", false, false, NEXT_GONE, 0},
      {"client closed", "", "", true, false, NEXT_GONE, 0},
      {"request, then the close", "", "?k", true, false, NEXT_READY, 'k'},
      {"marked to close", "", "?a", false, true, NEXT_GONE, 0},
  };
  for (const Case &c : cases) {
    PairSession ps;
    ps.logged_in();
    ps->state = DBC_BUSY;
    memcpy(ps->in_buf, c.held.data(), c.held.size());
    ps->in_pos = 0;
    ps->in_end = (int)c.held.size();
    if (!c.sent.empty()) ps.put(c.sent);
    if (c.hang_up) shutdown(ps.client(), SHUT_WR);
    if (c.mark_close) ps->kill_flag = KILL_CLOSE;
    ASSERT_TRUE(tcp_can_linger(ps.get())) << c.id;
    NextReq got = tcp_next_request(ps.get(), -1, 20 * 1000);
    EXPECT_EQ(got, c.want) << c.id;
    if (got == NEXT_READY) {
      ASSERT_LT(ps->in_pos, ps->in_end) << c.id;
      EXPECT_EQ(ps->in_buf[ps->in_pos], c.body) << c.id;
    }
    if (got == NEXT_NONE) {
      EXPECT_EQ(ps->in_end, 0) << c.id;
    }
    EXPECT_EQ(ps->state, DBC_BUSY) << c.id << ": the caller hands the session back";
    ps->kill_flag = 0;
  }
}

// A request that arrives during the wait is taken; the wake descriptor
// ends a long wait at once, with nothing taken.
TEST(ReqNext, WaitEndsForRequestOrWake) {
  ThdScope thd;
  {
    PairSession ps;
    ps.logged_in();
    ps->state = DBC_BUSY;
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ps.put("?r");
    });
    EXPECT_EQ(tcp_next_request(ps.get(), -1, 30 * 1000000), NEXT_READY);
    late.join();
    EXPECT_EQ(ps->in_buf[ps->in_pos], 'r');
  }
  {
    PairSession ps;
    ps.logged_in();
    ps->state = DBC_BUSY;
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GT(wake, 0);
    std::thread poke([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)eventfd_write(wake, 1);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tcp_next_request(ps.get(), wake, 30 * 1000000), NEXT_NONE);
    poke.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << "the wake did not end the wait";
    close(wake);
  }
}

// Only a logged-in TCP session of the pool is kept by its worker.
TEST(ReqNext, CanLinger) {
  PairSession ps;
  EXPECT_FALSE(tcp_can_linger(ps.get())) << "not logged in";
  ps.logged_in();
  EXPECT_TRUE(tcp_can_linger(ps.get()));
  DBC *null_s = new_null_dbc(nullptr);
  null_s->trusted = 1;
  EXPECT_FALSE(tcp_can_linger(null_s));
}

}  // namespace
