// See drops.h.
#include "server/torture/drops.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/chkpt/chkpt.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"
#include "storage/space/chunk_bmp.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/store/store_int.h"
#include "base/thd.h"

namespace torture {
namespace {

constexpr uint32_t DROP_TAG = 0x7000;

// Unset and empty both give the default; text that is no number gives 0 through atoi.
int env_int(const char *name, int dflt) {
  const char *v = getenv(name);
  return v && *v ? atoi(v) : dflt;
}

// The head record only anchors its list and is not counted; next number 0 ends the walk. The cap
// stops the count on a list whose links form a loop.
int list_len(uint32_t head) {
  int n = 0;
  for (uint32_t no = store_rec(head)->next_no; no && n < 1000000; no = store_rec(no)->next_no) ++n;
  return n;
}

// Finds the chunk's bit in the space's bitmap blocks, each holding area bytes of bits after its
// head. With an area of 8000, chunk 64010 is bit 2 of byte 8001, so block 1, byte 1. A block that
// cannot be locked reads as not marked, so its chunks are not counted as lost.
bool chunk_marked(int space, int chunk) {
  int32_t area = g_blk_size - BMP_BITS_OFF;
  int32_t byte_ix = chunk / 8;
  Buffer *b = lock_space_buff((uint32_t)space, (uint32_t)(byte_ix / area), 1, 0);
  if (!b) return false;
  bool set = (blk_bytes(b->data)[BMP_BITS_OFF + byte_ix % area] >> (chunk % 8)) & 1;
  unlock_buff(b, 1, false);
  return set;
}

// Counts the records that name each (space, chunk) pair, then walks the bitmaps for marked chunks
// without an owner.
void check() {
  std::map<std::pair<int, int>, int> owners;
  for (int32_t bn = 0; bn < store_batch_num; ++bn) {
    const Store *batch = store_batch_tab[bn];
    for (int i = 0; batch && i < STORE_BATCH; ++i) {
      // Chunks of data spaces only: chunk 0 is the bitmap's.
      const Store &s = batch[i];
      const Tablespace *ts = s.space_id < MAX_SPACES ? all_spaces[s.space_id].load() : nullptr;
      if (ts && ts->kind == SPACE_DATA && s.chunk_no > 0) ++owners[{s.space_id, s.chunk_no}];
    }
  }
  int twice = 0, lost = 0, owned = 0;
  for (auto &kv : owners) {
    ++owned;
    // Adds one per shared chunk, however many records name it: owner counts 1, 2 and 3 give
    // twice=2.
    twice += kv.second > 1;
  }
  for (int d = 0; d < data_space_num; ++d) {
    const Tablespace *ts = data_spaces[d];
    for (int c = 1; ts && c < ts->total_chunks; ++c)
      if (chunk_marked(ts->number, c) && !owners.count({ts->number, c})) ++lost;
  }
  printf("DROP LISTS dropped=%d delayed=%d\n", list_len(1), list_len(0));
  printf("DROP CHUNKS owned=%d twice=%d lost=%d\n", owned, twice, lost);
}

Store *make_one(uint32_t tag) { return create_store(tag, 0, STO_MAJOR, 0, 0, 0, data_spaces[0]->number); }

void drops(int n, bool free_them) {
  std::set<int> chunks;
  std::vector<uint32_t> made;
  for (int i = 0; i < n; ++i) {
    Store *s = make_one(DROP_TAG + (uint32_t)i);
    made.push_back(s->store_no);
    chunks.insert(s->chunk_no);
  }
  // Even indexes are dropped at once and odd ones delayed: n = 5 gives three dropped and two
  // delayed.
  for (int i = 0; i < n; ++i) {
    if (i % 2)
      delay_drop_store(made[(size_t)i]);
    else
      drop_store(made[(size_t)i]);
  }
  int early = 0;
  Store *probe = make_one(DROP_TAG + 999);
  early += chunks.count(probe->chunk_no) ? 1 : 0;
  // From here the set also holds the probe's chunk, so the count after the checkpoints takes its
  // reuse in as well.
  chunks.insert(probe->chunk_no);
  drop_store(probe->store_no);
  printf("DROP EARLY reuse=%d\n", early);
  // The delayed stores' minute comes.
  my_sys_tick += (int64_t)store_drop_delay * 60000;
  drop_delay_stores(false);
  printf("DROP DELAYED left=%d\n", list_len(0));
  if (free_them) {
    create_checkpoint();
    create_checkpoint();
    forcibly_checkpoint(true);
    int reused = 0;
    for (int i = 0; i < n; ++i) reused += chunks.count(make_one(DROP_TAG + 500 + (uint32_t)i)->chunk_no) ? 1 : 0;
    printf("DROP REUSED %d of %d\n", reused, n);
  }
}

// The first data space's files fail every write once on.
std::atomic<bool> eio_on{false};

bool in_first_data_space(int fd) {
  const Tablespace *ts = data_space_num > 0 ? data_spaces[0] : nullptr;
  for (const DataFile *f = ts ? ts->files : nullptr; f; f = f->next)
    if (f->fd == fd) return true;
  return false;
}

// Passes through to sys_file_ops, not file_ops: the latter holds this very function once
// installed, and calling it would recurse without end.
ssize_t failing_pwrite(int fd, const void *buf, size_t n, off_t off) {
  if (eio_on.load(std::memory_order_acquire) && in_first_data_space(fd)) {
    errno = EIO;
    return -1;
  }
  return sys_file_ops.pwrite(fd, buf, n, off);
}

}  // namespace

void run_drops() {
  int n = env_int("ZAMO_TORTURE_DROPS", -1);
  if (n < 0) return;
  try {
    check();
    if (n > 0) drops(n, env_int("ZAMO_TORTURE_DROP_FREE", 0) == 1);
  } catch (ZMEx &e) {
    // An error ends the driver but not the node, and the DROP READY line below is printed either
    // way.
    printf("DROP ERROR %d %s\n", e.no, curr_thd ? curr_thd->err_msg : "");
  }
  printf("DROP READY\n");
  fflush(stdout);
}

void start_eio() {
  int ms = env_int("ZAMO_TORTURE_EIO_MS", 0);
  if (ms <= 0) return;
  // Installed before the timer thread starts; until the flag is set it only forwards writes.
  file_ops.pwrite = failing_pwrite;
  std::thread([ms] {
    usleep((useconds_t)ms * 1000);
    // Printed and flushed before the flag is set, so no injected failure can come ahead of this
    // line.
    printf("EIO ON\n");
    fflush(stdout);
    eio_on.store(true, std::memory_order_release);
  }).detach();
}

}  // namespace torture
