// The torture node's chain-change driver (gchains.h).
#include "server/torture/gchains.h"

#include <cstdio>
#include <cstdlib>

#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "base/err.h"
#include "base/thd.h"
#include "storage/log/xlog.h"

namespace torture {

namespace {

// Builds and changes gstore chains, or prints five fixed entries and creates one more gstore, as
// the mode from the environment selects. Both paths print entries through one helper, and a raised
// ZMEx becomes a printed line, so the closing line still comes out.
constexpr uint64_t KEY = 2;

void show(const uint32_t nums[5]) {
  for (int i = 0; i < 5; ++i) {
    GStore e{};
    cache_get_gstore(nums[i], e);
    printf("GCH ENTRY %u present=%d next=%u head=%u\n", nums[i], e.present() ? 1 : 0, e.next_no, e.head_no);
  }
  GStore *e0 = cache_get_gstore(1, 0);
  printf("GCH FREE %u\n", e0 ? e0->next_no : 0);
}

}  // namespace

void run_gchains() {
  const char *v = getenv("ZAMO_TORTURE_GCHAIN");
  int mode = v && *v ? atoi(v) : 0;
  if (mode != 1 && mode != 2) return;
  try {
    if (mode == 1) {
      uint32_t h = create_gstore(KEY, 1, 0, 0, 0);
      uint32_t b = append_gstore(h, h);
      uint32_t c = append_gstore(h, b);
      uint32_t d = create_gstore(KEY, 1, 0, 0, 0);
      uint32_t e = append_gstore(d, d);
      truncate_gstores(h);
      drop_gstores(d);
      uint32_t tmp = create_gstore(KEY, 1, 1, 0, 0);
      printf("GCH MADE %u %u %u %u %u %u\n", h, b, c, d, e, tmp);
      uint32_t nums[5] = {h, b, c, d, e};
      show(nums);
      // Flushed before the acknowledgement is printed, since a reader of that line takes the
      // changes above as durable.
      flush_redo_log(0);
      printf("GCH ACK\n");
    } else {
      // Fixed, not taken from a make run: they match its chains only if it printed these numbers.
      uint32_t nums[5] = {201, 202, 203, 204, 205};
      show(nums);
      printf("GCH NEXT %u\n", create_gstore(KEY, 1, 0, 0, 0));
    }
  } catch (ZMEx &e) {
    printf("GCH ERROR %d %s\n", e.no, curr_thd ? curr_thd->err_msg : "");
  }
  printf("GCH DONE\n");
  fflush(stdout);
}

}  // namespace torture
