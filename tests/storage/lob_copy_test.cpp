// LOB store copies: a major whose changes the sync door hands at once to
// the appliers of a copy on the same node keeps the copy identical
// through allocation, index sections, control records, data writes and
// frees, and through the roll-back of them all (each copy against its own
// undo items); a store without a copy to serve sends nothing; a store
// that is no longer a copy takes nothing; changes without undo leave no
// undo position; bad input is refused before anything changes. The
// bodies of pipe calls 32 and 33 over an in-memory pipe.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "storage/lob/loblet.h"
#include "storage/sto_thd.h"
#include "storage/svc_if.h"
#include "tests/storage/heap_env.h"

using namespace heap_test;

namespace {

// A message as the cluster would carry it: its kind and its fields.
struct LcMsg {
  int kind;
  int a = 0, b = 0;
  uint64_t pos = 0;
  std::vector<uint8_t> bytes;
  LobCtl ctl{};
};
std::vector<LcMsg> lc_queue;
int lc_last = 0;

// The cluster stand-in: every message is queued, in the order of the
// store's changes, for the copy to apply after the major's call.
LobSyncIf lc_loopback() {
  LobSyncIf d{};
  d.alloc_info = [](Store *, int fr, int idx, uint8_t b) { lc_queue.push_back({52, fr, idx, b, {}, {}}); };
  d.init_meta = [](Store *, uint64_t sec) { lc_queue.push_back({53, 0, 0, sec, {}, {}}); };
  d.save_ctl = [](Store *, const LobCtl &c, int f) { lc_queue.push_back({54, f, 0, 0, {}, c}); };
  d.set_idx = [](Store *, uint64_t sec, int first, const uint64_t *e, int n) {
    lc_queue.push_back({55, first, n, sec, std::vector<uint8_t>((const uint8_t *)e, (const uint8_t *)(e + n)), {}});
  };
  d.write_data = [](Store *, uint64_t pos, const uint8_t *b, int len, int f, bool last) {
    lc_last += last;
    lc_queue.push_back({56, f, 0, pos, std::vector<uint8_t>(b, b + len), {}});
  };
  return d;
}

// Applies the queued messages to the copy; how many there were. What the
// copy sends meanwhile is queued afresh.
int lc_deliver(Store *c) {
  std::vector<LcMsg> q;
  q.swap(lc_queue);
  for (const LcMsg &m : q) switch (m.kind) {
      case 52: on_sync_lob_alloc_info(c, m.a, m.b, (uint8_t)m.pos); break;
      case 53: on_sync_loblet_init_meta(c, m.pos); break;
      case 54: on_sync_loblet_save_lob_ctl(c, m.ctl, m.a); break;
      case 55: on_sync_reg_lob_idx(c, m.pos, m.a, (const uint64_t *)m.bytes.data(), m.b); break;
      default: on_sync_write_lob_data(c, m.pos, m.bytes.data(), (int)m.bytes.size(), m.a); break;
    }
  return (int)q.size();
}

class LobCopyEnv {
 public:
  LobCopyEnv() {
    init_loblet();
    set_lob_sync_if(lc_loopback());
  }
  ~LobCopyEnv() {
    set_lob_sync_if(LobSyncIf{});
    set_loblet_init_bmp_fn(nullptr);
  }
  HeapEnv heap;
};

// A block without its version, checksum and backup mark.
std::vector<uint8_t> lc_img(const Store *s, int b) {
  auto img = blk_image(s, b);
  memset(img.data(), 0, 10);
  img[10] &= 0x7F;
  return img;
}

// Every block of the store with what each copy keeps for itself masked:
// block versions and checksums, section heads' and control records' undo
// positions.
std::vector<std::vector<uint8_t>> lc_blocks(const Store *s, const std::vector<uint64_t> &ctl_ids) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b < lob_blks(); ++b) {
    auto img = lc_img(s, b);
    if (b > 0)
      for (int k = 0; k < 4; ++k) memset(img.data() + 12 + k * lob_sec_size(), 0, 8);
    for (uint64_t id : ctl_ids)
      if (lob_pos_blk(id) == b) memset(img.data() + 12 + lob_pos_sec(id) * lob_sec_size() + 16, 0, 8);
    v.push_back(img);
  }
  return v;
}

std::string lc_bytes(int n, int seed) {
  std::string s((size_t)n, '\0');
  for (int i = 0; i < n; ++i) s[(size_t)i] = (char)('A' + (i * 13 + seed) % 26);
  return s;
}

// One transaction's worth of changes: sections with undo, an index
// section, a control record, a data run over several sections (from an
// offset), and a few sections given back.
void lc_workload(Store *m, std::vector<uint64_t> &ids) {
  std::vector<uint64_t> p(300);
  int got = 0;
  ASSERT_EQ(loblet_alloc_blks(m, p.data(), 300, &got, LOB_ALLOC_UNDO), 0);
  ASSERT_EQ(got, 300);
  ASSERT_EQ(loblet_init_meta(m, p[1]), 0);
  ASSERT_EQ(loblet_reg_lob_idx(m, p[1], 0, p.data() + 10, 253), 0);
  LobCtl c{};
  c.undo_pos = -1;
  c.length = 7000;
  c.units = 9;
  for (int i = 0; i < 8; ++i) c.direct[i] = p[(size_t)(i == 0 ? 0 : i + 1)];
  c.idx1 = p[1];
  ASSERT_EQ(loblet_save_lob_ctl(m, c, 0), 0);
  ids.push_back(p[0]);
  std::string v = lc_bytes(7000, 3);
  std::vector<uint64_t> run(p.begin() + 2, p.begin() + 8);
  run[0] |= 100;
  int n = 0;
  ASSERT_EQ(loblet_write_data(m, run.data(), (int)run.size(), (const uint8_t *)v.data(), 7000, &n, 0), 0);
  ASSERT_EQ(n, 7000);
  ASSERT_EQ(loblet_free_blks(m, p.data() + 200, 100), 0);
}

}  // namespace

TEST(LobCopy, CopyFollowsTheMajorAndItsRollBack) {
  LobCopyEnv env;
  TransCtl *t = env.heap.trans();
  // No copy to serve: nothing is sent.
  Store *alone = env.heap.new_store_of(LOB_STORE, 700);
  std::vector<uint64_t> ids;
  lc_queue.clear();
  lc_workload(alone, ids);
  EXPECT_TRUE(lc_queue.empty());
  undo_trans(t);
  EXPECT_TRUE(lc_queue.empty());

  Store *m = env.heap.new_store_of(LOB_STORE, 702);
  m->copy_flags = 1;
  Store *c = env.heap.new_store_of(LOB_STORE, 703, STO_MIRROR);
  // A copy of a store of three copies serves a mirror of its own.
  c->copy_flags = 1;
  ids.clear();
  auto before = lc_blocks(m, ids);
  lc_last = 0;
  size_t mark = redo_log().size();
  lc_workload(m, ids);
  // One message per logged change of the major.
  int changes = 0;
  for (uint16_t k = 35; k <= 39; ++k) changes += env.heap.kinds(k, mark);
  EXPECT_EQ(lc_deliver(c), changes);
  EXPECT_TRUE(lc_queue.empty()) << "the copy sent " << lc_queue.size() << " changes on";
  EXPECT_EQ(lc_last, 1) << "one write, one last piece";
  EXPECT_EQ(lc_blocks(m, ids), lc_blocks(c, ids));
  // The copy's record and bytes read back as the major's.
  LobCtl rm{}, rc{};
  ASSERT_EQ(loblet_open_lob(m, ids[0], &rm, false), 0);
  set_store_state(c->store_no, STO_MAJOR);
  ASSERT_EQ(loblet_open_lob(c, ids[0], &rc, false), 0);
  set_store_state(c->store_no, STO_MIRROR);
  EXPECT_EQ(memcmp((const uint8_t *)&rm + 8, (const uint8_t *)&rc + 8, LOB_CTL_LEN - 8), 0);

  // Each store rolls back against its own undo items: both alike again,
  // the bitmap as before (the major's give-back of sections reaches the
  // copy as bitmap changes).
  undo_trans(t);
  EXPECT_GT(lc_deliver(c), 0);
  auto after = lc_blocks(m, ids);
  EXPECT_EQ(after, lc_blocks(c, ids));
  EXPECT_EQ(after[0], before[0]);
  ASSERT_EQ(loblet_open_lob(m, ids[0], &rm, false), 0);
  EXPECT_EQ(rm.length, 0u) << "the record as before the save";
  uint32_t tm, fm, tc, fc;
  loblet_counts(m, &tm, &fm);
  loblet_counts(c, &tc, &fc);
  EXPECT_EQ(fm, tm);
  EXPECT_EQ(fc, tc);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(LobCopy, AppliersTakeOnlyWhatACopyMayTake) {
  LobCopyEnv env;
  TransCtl *t = env.heap.trans();
  Store *c = env.heap.new_store_of(LOB_STORE, 710, STO_MIRROR);
  uint64_t sec = lob_pos(710, 3, 2, 0);
  std::string v = lc_bytes(500, 1);
  // Without undo: the head keeps undo position -1 and the writer.
  on_sync_write_lob_data(c, sec | 40, (const uint8_t *)v.data(), 500, LOB_NO_UNDO);
  auto img = lc_img(c, 3);
  const uint8_t *h = img.data() + 12 + 2 * lob_sec_size();
  int64_t u;
  memcpy(&u, h, 8);
  EXPECT_EQ(u, -1);
  EXPECT_EQ(std::string((const char *)h + 16 + 40, 500), v);
  EXPECT_EQ(t->last_undo_pos, -1) << "no undo item";
  // With undo: one item 109, rolled back to the bytes before.
  std::string w = lc_bytes(100, 7);
  on_sync_write_lob_data(c, sec | 60, (const uint8_t *)w.data(), 100, 0);
  EXPECT_NE(t->last_undo_pos, -1);
  undo_trans(t);
  EXPECT_EQ(lc_img(c, 3), img);

  // A store that is the major now (or dropped) takes nothing.
  Store *m = env.heap.new_store_of(LOB_STORE, 711);
  auto m3 = blk_image(m, 3), m0 = blk_image(m, 0);
  on_sync_write_lob_data(m, lob_pos(711, 3, 0, 0), (const uint8_t *)v.data(), 100, 0);
  on_sync_loblet_init_meta(m, lob_pos(711, 3, 1, 0));
  on_sync_lob_alloc_info(m, 7, 0, 0xFF);
  EXPECT_EQ(blk_image(m, 3), m3);
  EXPECT_EQ(blk_image(m, 0), m0);

  // Refused: no store, a store of another kind (847), a bad position or a
  // run past its section (27); nothing changed.
  Store *heap_sto = env.heap.new_store(STO_MIRROR, 712);
  auto c3 = blk_image(c, 3);
  struct Bad {
    const char *what;
    int err;
    void (*call)(Store *, Store *);
  } bad[] = {
      {"no store", 847, [](Store *, Store *) { on_sync_loblet_init_meta(nullptr, lob_pos(1, 1, 0, 0)); }},
      {"heap store", 847, [](Store *, Store *h) { on_sync_loblet_init_meta(h, lob_pos(1, 1, 0, 0)); }},
      {"block 0", 27, [](Store *s, Store *) { on_sync_loblet_init_meta(s, lob_pos(710, 0, 0, 0)); }},
      {"block past the chunk", 27,
       [](Store *s, Store *) { on_sync_reg_lob_idx(s, lob_pos(710, lob_blks(), 0, 0), 0, nullptr, 0); }},
      {"run past the index", 27,
       [](Store *s, Store *) {
         uint64_t e[4] = {1, 2, 3, 4};
         on_sync_reg_lob_idx(s, lob_pos(710, 3, 2, 0), lob_idx_ents() - 2, e, 4);
       }},
      {"bytes past the section", 27,
       [](Store *s, Store *) {
         std::string b(40, 'x');
         on_sync_write_lob_data(s, lob_pos(710, 3, 2, lob_data_room() - 20), (const uint8_t *)b.data(), 40, 0);
       }},
      {"bitmap byte past the map", 27, [](Store *s, Store *) { on_sync_lob_alloc_info(s, 1, lob_blks() / 2, 1); }},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    try {
      b.call(c, heap_sto);
      ADD_FAILURE() << "not refused";
    } catch (const ZMEx &e) {
      EXPECT_EQ(e.no, b.err);
    }
  }
  EXPECT_EQ(blk_image(c, 3), c3);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

namespace {

// A pipe end over memory: the request to read, the answer sent.
struct LcPipe {
  std::string in, out;
  size_t at = 0;
  LobPipeIO io() {
    return LobPipeIO{this,
                     [](void *a, void *dst, int len) {
                       auto *p = (LcPipe *)a;
                       if (p->at + (size_t)len > p->in.size()) throw std::runtime_error("read past the request");
                       memcpy(dst, p->in.data() + p->at, (size_t)len);
                       p->at += (size_t)len;
                     },
                     [](void *a, const void *src, int len) { ((LcPipe *)a)->out.append((const char *)src, (size_t)len); }};
  }
  template <typename T>
  void put(T v) {
    in.append((const char *)&v, sizeof v);
  }
  template <typename T>
  T take(size_t &off) const {
    T v;
    memcpy(&v, out.data() + off, sizeof v);
    off += sizeof v;
    return v;
  }
};

LcPipe lc_write_req(uint32_t store, const std::vector<uint64_t> &p, const std::string &bytes, int32_t len) {
  LcPipe c;
  c.put<int32_t>(0);
  c.put<uint32_t>(store);
  c.put<int32_t>((int32_t)p.size());
  for (uint64_t x : p) c.put<uint64_t>(x);
  c.put<int32_t>(len);
  c.in += bytes;
  return c;
}

LcPipe lc_read_req(uint32_t store, const std::vector<uint64_t> &p, int32_t len) {
  LcPipe c;
  c.put<uint32_t>(store);
  c.put<int32_t>((int32_t)p.size());
  for (uint64_t x : p) c.put<uint64_t>(x);
  c.put<int32_t>(len);
  return c;
}

}  // namespace

// Pipe calls 32 and 33: a write from an offset over three sections and its
// answer with empty sync targets, the read back piece by piece; a copy
// answers 1132 and still reads the whole request; a store with copies to
// serve asks for one acknowledgement and answers the thread's sync
// targets; a missing store, bad counts and positions are refused.
TEST(LobCopy, PipeCallsWriteAndReadBytes) {
  LobCopyEnv env;
  Store *m = env.heap.new_store_of(LOB_STORE, 720);
  std::vector<uint64_t> p(3);
  int got = 0;
  ASSERT_EQ(loblet_alloc_blks(m, p.data(), 3, &got), 0);
  std::string v = lc_bytes(5000, 9);
  std::vector<uint64_t> run = {p[0] | 100, p[1], p[2]};
  LcPipe w = lc_write_req(m->store_no, run, v, 5000);
  loblet_write_data(w.io());
  EXPECT_EQ(w.at, w.in.size());
  size_t off = 0;
  EXPECT_EQ(w.take<int32_t>(off), 0);
  EXPECT_EQ(w.take<int32_t>(off), 5000);
  EXPECT_EQ(w.take<int32_t>(off), 0) << "no sync target";
  EXPECT_EQ(w.take<uint64_t>(off), 0u);
  EXPECT_EQ(off, w.out.size());

  LcPipe r = lc_read_req(m->store_no, run, 5000);
  loblet_read_data(r.io());
  off = 0;
  std::string back;
  std::vector<int> pieces;
  for (int16_t k; (k = r.take<int16_t>(off)) != 0;) {
    pieces.push_back(k);
    back.append(r.out, off, (size_t)k);
    off += (size_t)k;
  }
  EXPECT_EQ(back, v);
  int room = lob_data_room();
  EXPECT_EQ(pieces, (std::vector<int>{room - 100, room, 5000 - (2 * room - 100)}));

  // A copy answers 1132 with nothing written, the bytes read all the same.
  Store *c = env.heap.new_store_of(LOB_STORE, 721, STO_MIRROR);
  LcPipe nm = lc_write_req(c->store_no, {lob_pos(721, 1, 0, 0)}, "abc", 3);
  loblet_write_data(nm.io());
  EXPECT_EQ(nm.at, nm.in.size());
  off = 0;
  EXPECT_EQ(nm.take<int32_t>(off), LOB_NOT_MAJOR);
  EXPECT_EQ(nm.take<int32_t>(off), 0);

  // A store with copies to serve: only the last of the three pieces asks
  // for an acknowledgement, and the answer names the copies the thread's
  // sync report holds.
  Store *served = env.heap.new_store_of(LOB_STORE, 722);
  served->copy_flags = 1;
  std::vector<uint64_t> sp(3);
  ASSERT_EQ(loblet_alloc_blks(served, sp.data(), 3, &got), 0);
  lc_queue.clear();
  lc_last = 0;
  StoThd *st = sto_thd(curr_thd);
  st->sync_num = 2;
  st->sync_nodes[0] = 2;
  st->sync_nodes[1] = 3;
  st->dup_node_mask = 1ull << 3;
  // A caller's "not the last" bit is not taken from the wire.
  LcPipe sw = lc_write_req(served->store_no, {sp[0] | 100, sp[1], sp[2]}, v, 5000);
  memcpy(sw.in.data(), &LOB_NOT_LAST, 4);
  loblet_write_data(sw.io());
  st->sync_num = 0;
  st->dup_node_mask = 0;
  off = 0;
  EXPECT_EQ(sw.take<int32_t>(off), 0);
  EXPECT_EQ(sw.take<int32_t>(off), 5000);
  EXPECT_EQ(sw.take<int32_t>(off), 2);
  EXPECT_EQ(sw.take<uint16_t>(off), 2);
  EXPECT_EQ(sw.take<uint16_t>(off), 3);
  EXPECT_EQ(sw.take<uint64_t>(off), 8u);
  EXPECT_EQ(off, sw.out.size());
  int pieces_sent = 0;
  for (const LcMsg &m : lc_queue) {
    pieces_sent += m.kind == 56;
    if (m.kind == 56) {
      EXPECT_EQ(m.a & LOB_NOT_LAST, 0);
    }
  }
  EXPECT_EQ(pieces_sent, 3);
  EXPECT_EQ(lc_last, 1) << "one acknowledgement asked";
  lc_queue.clear();
  struct Bad {
    const char *what;
    LcPipe req;
    bool write;
    int err;
  } bad[] = {
      {"no store", lc_write_req(99999, {p[0]}, "abc", 3), true, 847},
      {"no store to read", lc_read_req(99999, {p[0]}, 3), false, 847},
      {"negative count", lc_read_req(m->store_no, {}, 3), false, 0},
      {"more bytes than sections", lc_write_req(m->store_no, {p[0]}, std::string(3000, 'x'), 3000), true, 73},
      {"block 0", lc_write_req(m->store_no, {lob_pos(720, 0, 0, 0)}, "abc", 3), true, 27},
      {"offset past the data", lc_read_req(m->store_no, {p[0] | (uint64_t)room}, 3), false, 27},
  };
  // The count field of the third request made negative.
  int32_t neg = -1;
  memcpy(bad[2].req.in.data() + 4, &neg, 4);
  bad[2].err = 73;
  for (Bad &b : bad) {
    SCOPED_TRACE(b.what);
    int err = 0;
    try {
      b.write ? loblet_write_data(b.req.io()) : loblet_read_data(b.req.io());
    } catch (const ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, b.err);
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}
