// Sequences across SIGKILL: values are handed out from blocks reserved in
// the stored row, and a block once reserved is never given again, so after
// a kill and a restart a sequence goes on past every value it answered
// before, repeating none. Each round draws values on a second connection
// while the server is killed part-way, restarts and draws again.
#include <csignal>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

struct SeqCase {
  const char *name;
  const char *create;
  int64_t step;
};

const SeqCase k_seqs[] = {
    {"SQ1", "CREATE SEQUENCE sq1", 1},
    {"SQ20", "CREATE SEQUENCE sq20 START WITH 5 INCREMENT BY 3 CACHE 20", 3},
    {"SQDOWN", "CREATE SEQUENCE sqdown INCREMENT BY -2 MAXVALUE -1 CACHE 7", -2},
};

class SeqKill : public testing::Test {
 protected:
  void start(ServerProc &srv, ZmClient &c) {
    ASSERT_TRUE(start_child(srv));
    ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
    c.set_timeout(120);
    ASSERT_TRUE(c.connect(listen_port_of(dir_.path())));
    ASSERT_TRUE(sysdba_login(c, dir_.path(), "SYSTEM", "RESULT=CHAR")) << c.refusal();
  }

  // NEXTVAL of `seq`; false when the statement was not answered.
  static bool next(ZmClient &c, const char *seq, int64_t &v) {
    ZmResult r = c.exec(std::string("SELECT ") + seq + ".NEXTVAL FROM DUAL");
    if (!r.ok() || r.rows.size() != 1) return false;
    v = std::stoll(r.text(0, 0));
    return true;
  }

  // Every value is new and lies beyond the ones before in the sequence's
  // direction.
  void take(size_t k, int64_t v, const char *when) {
    const SeqCase &s = k_seqs[k];
    EXPECT_TRUE(seen_[k].insert(v).second) << s.name << " gave " << v << " twice (" << when << ")";
    if (has_last_[k]) {
      EXPECT_TRUE(s.step > 0 ? v > last_[k] : v < last_[k]) << s.name << ": " << v << " after " << last_[k];
    }
    last_[k] = v;
    has_last_[k] = true;
  }

  TempDir dir_{false};
  std::set<int64_t> seen_[std::size(k_seqs)];
  int64_t last_[std::size(k_seqs)] = {};
  bool has_last_[std::size(k_seqs)] = {};
};

TEST_F(SeqKill, KilledWhileDrawing_NoValueTwiceAfterRestart) {
  constexpr int kRounds = 3;
  auto srv = std::make_unique<ServerProc>(dir_.path());
  auto c = std::make_unique<ZmClient>();
  ASSERT_NO_FATAL_FAILURE(start(*srv, *c));
  for (const SeqCase &s : k_seqs) ASSERT_TRUE(c->exec(s.create).ok()) << s.create;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A few values answered before the kill, in order.
    for (size_t k = 0; k < std::size(k_seqs); ++k)
      for (int i = 0; i < 5; ++i) {
        int64_t v = 0;
        ASSERT_TRUE(next(*c, k_seqs[k].name, v)) << k_seqs[k].name;
        take(k, v, "before the kill");
      }
    // Then drawing on its own connection until the kill cuts it.
    std::vector<std::pair<size_t, int64_t>> drawn;
    std::atomic<bool> stop{false};
    auto d = std::make_unique<ZmClient>();
    d->set_timeout(120);
    ASSERT_TRUE(d->connect(listen_port_of(dir_.path())));
    ASSERT_TRUE(sysdba_login(*d, dir_.path(), "SYSTEM", "RESULT=CHAR")) << d->refusal();
    std::thread t([&] {
      for (size_t i = 0; !stop.load(); ++i) {
        size_t k = i % std::size(k_seqs);
        int64_t v = 0;
        if (!next(*d, k_seqs[k].name, v)) break;
        drawn.emplace_back(k, v);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 100 * round));
    srv->signal(SIGKILL);
    srv->wait_exit();
    srv->kill_all();
    stop = true;
    t.join();
    for (const auto &[k, v] : drawn) take(k, v, "while killed");

    c = std::make_unique<ZmClient>();
    srv = std::make_unique<ServerProc>(dir_.path());
    ASSERT_NO_FATAL_FAILURE(start(*srv, *c));
    for (size_t k = 0; k < std::size(k_seqs); ++k) {
      int64_t v = 0;
      ASSERT_TRUE(next(*c, k_seqs[k].name, v)) << k_seqs[k].name << " after the restart";
      take(k, v, "after the restart");
    }
  }
  c->close();
  EXPECT_TRUE(stop_clean(*srv));
}

}  // namespace
