// UISrcScan over a real heap store: the visible version of every row (an
// open writer's insert left out, its delete undone), a row added to a
// block before the walk passes it read, an empty store, and the store
// read again after a second begin.
#include "exec/scan/uisrc_scan.h"
#include "runtime/sys_state.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

TEST(UISrcScanTest, VisibleRowsOfOneStore) {
  ScanEnv env;
  Store *s = env.store;
  Reader r(1, false);
  exec_reset_planning(exec_thd());
  UISrcScan *u = new (env.plan) UISrcScan(col0(env.plan), 1, nullptr);
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  u->init(frame);
  auto walk = [&](const std::function<void()> &after_first) {
    std::multiset<std::string> out;
    u->set_store(frame, (uint16_t)my_node_id, s->store_no);
    EXPECT_TRUE(u->begin(frame));
    bool first = true;
    while (u->next(frame)) {
      out.insert(bytes_of(scan_cells(u, frame)[0]));
      if (first && after_first) {
        u->pause(frame);
        after_first();
      }
      first = false;
    }
    u->stop(frame);
    return out;
  };
  EXPECT_TRUE(walk(nullptr).empty());

  int64_t doomed = 0;
  {
    Writer w;
    w.insert(s, "kept");
    doomed = w.insert(s, "doomed");
    w.commit();
  }
  Writer open_w;
  open_w.insert(s, "unseen");
  open_w.remove(s, doomed);
  EXPECT_EQ(walk([&] {
              ROWID id{};
              ASSERT_EQ(insert_heap_row(s, make_row({Col{"own"}}), 0, id, 0), 0);
            }),
            (std::multiset<std::string>{"kept", "doomed", "own"}));
  EXPECT_EQ(walk(nullptr), (std::multiset<std::string>{"kept", "doomed", "own"}));
  u->clean(frame);
  open_w.commit();
}
