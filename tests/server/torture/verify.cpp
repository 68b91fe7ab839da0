// See verify.h.
#include "server/torture/verify.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/err.h"
#include "runtime/held_res.h"
#include "base/setup.h"
#include "base/thd.h"
#include "server/torture/counter.h"
#include "server/torture/marker.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/file/ctl_file.h"
#include "storage/file/space_tab.h"
#include "storage/heap/ov_store.h"
#include "storage/space/chunk_bmp.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"

namespace torture {
namespace {

// Findings per check: the first few printed, the rest counted.
class Findings {
 public:
  // Every finding raises the total, but only the first SHOWN of a check are printed. The format
  // attribute counts the hidden this as argument 1, hence 3 and 4. Messages are cut at 399
  // characters.
  void add(const char *check, const char *fmt, ...) __attribute__((format(printf, 3, 4))) {
    ++total_;
    if (++count_[check] > SHOWN) return;
    char msg[400];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    printf("VERIFY FAIL %s: %s\n", check, msg);
  }
  // Speaks only for checks that went past the limit: 12 findings give ten printed lines and then
  // "12 findings in all", while 10 give no extra line.
  void summary() const {
    for (const auto &[check, n] : count_)
      if (n > SHOWN) printf("VERIFY FAIL %s: %d findings in all\n", check.c_str(), n);
  }
  int total() const { return total_; }

 private:
  static constexpr int SHOWN = 10;
  std::map<std::string, int> count_;
  int total_ = 0;
};

// Check 1: the acknowledged changes. Returns the number of blocks looked at.
size_t check_acked(const std::vector<Ack> &acks, Findings &f) {
  // Keeps the acknowledgement with the highest seq for each store and block, whatever order they
  // come in; older ones were overwritten on the block and cannot be checked. The pointers lead
  // into acks, which must stay unchanged while the map is used.
  std::map<std::pair<uint32_t, int>, const Ack *> last;
  for (const Ack &a : acks) {
    if (is_cnt_ack(a)) continue;    // counters: check_counters
    const Ack *&p = last[{a.store_no, a.blk}];
    if (!p || a.seq > p->seq) p = &a;
  }
  // A store that is missing, not live or tagged for another thread is reported once, not again for
  // each of its blocks.
  std::set<uint32_t> bad_stores;
  for (const auto &[key, a] : last) {
    if (bad_stores.count(a->store_no)) continue;
    // A copy under the record latch: the checkpoint may be rewriting the
    // record's flags meanwhile.
    Store rec;
    get_store(a->store_no, rec);
    const Store *s = rec.space_id != 0 ? &rec : nullptr;
    if (!s || store_state(s) != STO_MAJOR || s->gsto_no != store_tag(a->thread)) {
      bad_stores.insert(a->store_no);
      f.add("store", "store %u of thread %d (acknowledged by tid %" PRIu64 ") is %s", a->store_no, a->thread, a->tid,
            !s ? "missing" : store_state(s) != STO_MAJOR ? "not live" : "tagged for another thread");
      continue;
    }
    // Turns the block's place in its store into its place in the space. With 64 blocks a chunk,
    // block 5 of a store at chunk 3 is 3 * 64 + 5 = 197. The product is taken in 64 bits.
    uint32_t sn = (uint32_t)((int64_t)s->chunk_no * blks_per_chunk() + a->blk);
    Buffer *b = lock_space_buff(s->space_id, sn, 1, 0);
    if (!b) {
      f.add("change", "store %u block %d (space %u block %u) unreadable", a->store_no, a->blk, s->space_id, sn);
      continue;
    }
    Marker m;
    bool has = get_marker(b->data, &m);
    // The marker is already copied into m, so the buffer is released before anything is compared
    // or printed.
    unlock_buff(b, 1, false);
    // A newer marker passes, since a later change may be on the block without an acknowledgement
    // in the list. For acknowledged seq 7, a block holding 9 is fine, 6 is a lost change, and 7 is
    // right only with the same tid.
    if (!has)
      f.add("change", "store %u block %d holds no marker; acknowledged seq %" PRIu64 " tid %" PRIu64, a->store_no,
            a->blk, a->seq, a->tid);
    else if ((int)m.thread != a->thread || m.store_no != a->store_no || m.blk != a->blk)
      f.add("change", "store %u block %d holds the marker of thread %u store %u block %d", a->store_no, a->blk,
            m.thread, m.store_no, m.blk);
    else if (m.seq < a->seq || (m.seq == a->seq && m.tid != a->tid))
      f.add("change",
            "store %u block %d lost acknowledged seq %" PRIu64 " tid %" PRIu64 "; holds seq %" PRIu64 " tid %" PRIu64,
            a->store_no, a->blk, a->seq, a->tid, m.seq, m.tid);
  }
  return last.size();
}

// Check 2: checksums of the files' blocks. Returns the blocks read.
int64_t check_checksums(Findings &f) {
  // Counted as a finding, because otherwise a run that compared nothing would look like a pass.
  if (!block_data_crc) {
    f.add("checksum", "block_data_crc is off: blocks carry no checksum");
    return 0;
  }
  Block *buf = (Block *)aligned_alloc(4096, (size_t)g_blk_size);
  Block *copy = (Block *)aligned_alloc(4096, (size_t)g_blk_size);
  int64_t read = 0;
  for (int sp = 0; sp < all_space_num && sp < MAX_SPACES; ++sp) {
    const Tablespace *ts = all_spaces[sp];
    if (!ts) continue;
    int64_t blocks = 0;
    // Block numbers run on through all files of the space, so the sizes are added up first.
    for (const DataFile *df = ts->files; df; df = df->next) blocks += df->size / g_blk_size;
    for (int64_t blk = 0; blk < blocks; ++blk) {
      bool ok = false, readable = false;
      // A block being written back may read half old, half new.
      for (int tries = 0; tries < 3 && !ok; ++tries) {
        if (tries) usleep(50000);
        readable = read_blk(sp, (int)blk, buf, g_blk_size);
        memcpy(copy, buf, (size_t)g_blk_size);
        // A block with a nonzero blk_encryptor only has to be readable; check_blk is asked about
        // the others. A block is reported after three failed tries, 50 ms apart.
        ok = readable && (blk_encryptor(copy) != 0 || check_blk(copy));
      }
      ++read;
      if (!ok)
        f.add("checksum", "space %d (%s, kind %u) block %" PRId64 " %s", sp, ts->name, ts->kind, blk,
              readable ? "fails its checksum" : "unreadable");
    }
  }
  free(buf);
  free(copy);
  return read;
}

// Each bitmap block holds area bytes of bits after BMP_BITS_OFF, starting at block 0 of the space.
// If area were 8000, chunk 64010 would be byte 8001, so block 1, byte 1, bit 2. An unreadable
// bitmap block gives false, which the caller reports as a free chunk.
bool chunk_marked(int space, int chunk) {
  int32_t area = g_blk_size - BMP_BITS_OFF;
  int32_t byte_ix = chunk / 8;
  Buffer *b = lock_space_buff((uint32_t)space, (uint32_t)(byte_ix / area), 1, 0);
  if (!b) return false;
  bool set = (blk_bytes(b->data)[BMP_BITS_OFF + byte_ix % area] >> (chunk % 8)) & 1;
  unlock_buff(b, 1, false);
  return set;
}

// Check 3: chunk ownership. Returns the chunks owned.
size_t check_chunks(Findings &f) {
  // Maps space and chunk to the first store seen there. emplace leaves an existing entry alone, so
  // a second store on the same chunk shows up as not fresh.
  std::map<std::pair<int, int>, uint32_t> owner;
  for (int32_t bn = 0; bn < store_batch_num; ++bn) {
    const Store *batch = store_batch_tab[bn];
    if (!batch) continue;
    for (int i = 0; i < STORE_BATCH; ++i) {
      const Store &s = batch[i];
      // Space 0 marks a slot without a store.
      if (s.space_id == 0) continue;
      // An overflow head store owns no chunk: its space field names the
      // tablespace it serves (or none).
      if (s.store_no >= OV_FIRST_HEAD && s.store_no < OV_FIRST_HEAD + OV_HEAD_NUM) continue;
      auto [it, fresh] = owner.emplace(std::make_pair((int)s.space_id, (int)s.chunk_no), s.store_no);
      if (!fresh) {
        f.add("chunk", "space %u chunk %d owned by stores %u and %u", s.space_id, s.chunk_no, it->second, s.store_no);
        continue;
      }
      // The range test comes first, as space_id indexes all_spaces; a number out of range is
      // reported like a space that does not exist.
      const Tablespace *ts = s.space_id < MAX_SPACES ? all_spaces[s.space_id].load() : nullptr;
      if (!ts) {
        f.add("chunk", "store %u names space %u, which does not exist", s.store_no, s.space_id);
      } else if (ts->kind == SPACE_DATA || ts->kind == SPACE_TEMP) {
        // Chunk 0 is not a store's to own: with 100 chunks in the space, 1 to 99 are valid. The
        // bitmap is read only for a number in that range.
        if (s.chunk_no < 1 || s.chunk_no >= ts->total_chunks)
          f.add("chunk", "store %u names chunk %d of space %u, which has %d", s.store_no, s.chunk_no, s.space_id,
                ts->total_chunks.load());
        else if (!chunk_marked(s.space_id, s.chunk_no))
          f.add("chunk", "store %u owns chunk %d of space %u, free in its bitmap", s.store_no, s.chunk_no,
                s.space_id);
      }
    }
  }
  return owner.size();
}

// Check 4: ids and clocks.
void check_ids(const std::vector<Ack> &acks, Findings &f) {
  // Stay 0 when nothing was acknowledged; the tests below then only ask for values above 0.
  uint64_t max_tid = 0, max_clock = 0;
  for (const Ack &a : acks) {
    max_tid = std::max(max_tid, a.tid);
    max_clock = std::max(max_clock, a.clock);
  }
  // Read before init_trans below takes a new tid. Equality fails too, since it would hand out an
  // acknowledged tid again.
  if ((uint64_t)g_ctl_var.trans_id <= max_tid)
    f.add("ids", "TRANS_ID %" PRId64 " is not above acknowledged tid %" PRIu64, g_ctl_var.trans_id.load(), max_tid);
  // Borrows the calling thread's own transaction to draw a real tid and commit clock, then cleans
  // it without changing any data. The caller therefore needs a thread record and no transaction
  // under way.
  TransCtl *t = sto_thd(curr_thd)->own_trans;
  init_trans(t, true);
  uint64_t tid = t->tid, clock = 0;
  alloc_pesudo_clock(clock, false);
  clean_trans(t);
  if (tid <= max_tid) f.add("ids", "new tid %" PRIu64 " is not above acknowledged tid %" PRIu64, tid, max_tid);
  if (clock <= max_clock)
    f.add("ids", "new commit clock %" PRIu64 " is not above acknowledged clock %" PRIu64, clock, max_clock);
}

}  // namespace

// Runs the checks in turn and returns the number of findings, 0 when all is well. "VERIFY DONE" is
// printed and flushed on both ways out, so whoever reads the output can wait for it.
int verify_node(const std::vector<Ack> &acks, uint64_t round) {
  Findings f;
  int counters = 0;
  try {
    size_t blocks = check_acked(acks, f);
    int64_t file_blocks = check_checksums(f);
    size_t chunks = check_chunks(f);
    check_ids(acks, f);
    // Counter findings are counted apart from f, so the OK line and the result add both.
    counters = check_counters(acks, round);
    f.summary();
    if (f.total() + counters == 0)
      printf("VERIFY OK %zu acks, %zu blocks, %" PRId64 " file blocks, %zu chunks\n", acks.size(), blocks,
             file_blocks, chunks);
  } catch (ZMEx &e) {
    // A raise may leave a check's resources held; they are freed before reporting. The checks
    // after it do not run, and the raise itself counts as one finding, so the result is never 0
    // here.
    FreeAllRs(curr_thd);
    f.summary();
    printf("VERIFY FAIL error: %d %s\n", e.no, curr_thd ? curr_thd->err_msg : "");
    printf("VERIFY DONE\n");
    fflush(stdout);
    return f.total() + counters + 1;
  }
  printf("VERIFY DONE\n");
  fflush(stdout);
  return f.total() + counters;
}

}  // namespace torture
