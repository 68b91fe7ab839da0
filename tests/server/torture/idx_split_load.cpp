// See idx_split_load.h.
#include "server/torture/idx_split_load.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "runtime/sys_state.h"
#include "server/torture/node_opts.h"
#include "server/torture/node_thd.h"
#include "server/torture/work_loop.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/chkpt/chkpt.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/heap/row_image.h"
#include "tests/catalog/one_key_index.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/bt_leaf_rows.h"

namespace torture {
namespace {

// Replays the lines booked by earlier rounds, opens the index over the booked chain or creates
// one, checks it against those lines, then starts detached threads that insert and checkpoint. A
// row's key is computed from its position, so the book holds positions only and the check can
// rebuild the keys. An insert is reported only after its commit and log flush, which lets the next
// round treat a missing reported row as a loss. The shared index pointer and the saved split
// function are set before any thread starts and do not change afterwards.
constexpr uint8_t kTypes[1] = {0};
constexpr int KEY_LEN = 40;
// Shift binds tighter than |, so the high half is 1 and the low half 424242; open_index takes the
// two halves apart again.
constexpr uint64_t OBJ_KEY = (uint64_t)1 << 32 | 424242;
constexpr int CHKPT_MS = 200;

bool stopping() { return exit_signal || g_b_exiting; }

// The first eight bytes are the position times an odd constant, high byte first, which scatters
// consecutive positions over the key range so inserts reach many pieces. The next eight are the
// position itself and the rest is filler. Rows outlive a round, so a changed formula makes the
// verify report old rows as foreign.
std::string key_of(int64_t pos) {
  uint64_t v = (uint64_t)pos, h = v * 0x9E3779B97F4A7C15ull;
  std::string s(KEY_LEN, '\0');
  for (int i = 0; i < 8; ++i) s[(size_t)i] = (char)(h >> (56 - 8 * i));
  for (int i = 0; i < 8; ++i) s[(size_t)(8 + i)] = (char)(v >> (56 - 8 * i));
  for (int i = 16; i < KEY_LEN; ++i) s[(size_t)i] = (char)(v * 31 + (uint64_t)i);
  return s;
}

std::string line(const char *what, int64_t v) {
  char buf[80];
  snprintf(buf, sizeof buf, "IDX %s %" PRId64 "\n", what, v);
  return buf;
}

struct Book {
  uint32_t head = 0;
  std::set<int64_t> acked;
};

Book load_book() {
  Book bk;
  const char *f = getenv("ZAMO_TORTURE_ACKS");
  if (!f || !*f) return bk;
  std::ifstream in(f, std::ios::binary);
  for (std::string ln; std::getline(in, ln);) {
    size_t at = ln.find("IDX ");
    if (at == std::string::npos) continue;
    char what = 0;
    long long v = 0;
    // Split and verify lines fall out here: after "IDX S" the number conversion meets "PLIT" and
    // sscanf returns 1.
    if (sscanf(ln.c_str() + at, "IDX %c %lld", &what, &v) != 2) continue;
    if (what == 'H') bk.head = (uint32_t)v;
    if (what == 'I') bk.acked.insert(v);
  }
  return bk;
}

// The index over the chain at `head`, its list read from the chain.
Index *open_index(uint32_t head) {
  return open_one_key_index((int32_t)(OBJ_KEY >> 32), (int32_t)(uint32_t)OBJ_KEY, 1, "TORTURE_IX", head);
}

void verify(Index *x, const Book &bk) {
  VerifyFails f("IDX VERIFY FAIL");
  size_t rows = 0;
  int pieces = 0;
  try {
    BtParti &p = x->idx_partis[0];
    pieces = p.let_num;
    if (p.let_num <= 0) f.add("the list of chain %u is empty", bk.head);
    uint32_t g = p.head_gsto_no;
    // Chain and list are walked in step; a nonzero g left after the last list entry means the
    // chain is longer than the list.
    for (int i = 0; i < p.let_num; ++i, g = get_next_gstore(g))
      if (g != bt_desc_gsto((const uint8_t *)p.lets[i])) f.add("piece %d is gstore %u, the chain has %u", i,
                                                                bt_desc_gsto((const uint8_t *)p.lets[i]), g);
    if (g != 0) f.add("the chain goes on past the list at %u", g);
    std::set<int64_t> seen;
    for (int i = 0; i < p.let_num; ++i) {
      Store *s = major_store_of(bt_desc_gsto((const uint8_t *)p.lets[i]));
      int live = btlet_check_irows(s, kTypes, 1);
      auto rs = bt_leaf_rows(s);
      // Only the first piece may be empty. Both boundary checks also look at the rows with
      // position -1 that the count below leaves out.
      if (i > 0 && (rs.empty() || rs.front().key != bt_desc_low_key(p.lets[i])))
        f.add("piece %d does not start at its low key", i);
      if (i + 1 < p.let_num && !rs.empty() && rs.back().key >= bt_desc_low_key(p.lets[i + 1]))
        f.add("piece %d reaches the next piece's low key", i);
      int n = 0;
      for (auto &[k, pos] : rs) {
        if (pos == -1) continue;
        ++n;
        // The set spans all pieces, so a row left in both halves of a split is found too.
        if (!seen.insert(pos).second) f.add("position %" PRId64 " twice", pos);
        if (k != key_of(pos)) f.add("position %" PRId64 " under a foreign key", pos);
      }
      if (n != live) f.add("piece %d: %d live rows in the chain, %d by the order check", i, n, live);
      rows += (size_t)n;
    }
    // Checked in this direction only: a kill between the log flush and the printed line leaves
    // durable rows that nobody acknowledged, and those are no finding.
    for (int64_t pos : bk.acked)
      if (!seen.count(pos)) f.add("acknowledged position %" PRId64 " lost", pos);
  } catch (ZMEx &e) {
    f.add("error %d %s", e.no, curr_thd ? curr_thd->err_msg : "");
  }
  f.print_rest();
  if (f.n == 0)
    print_text("IDX VERIFY OK " + std::to_string(pieces) + " pieces, " + std::to_string(rows) + " rows\n");
  print_text("IDX VERIFY DONE\n");
}

// The split door, with lines around the real split.
void (*g_split)(BtIdx *, int, uint32_t, uint32_t) = nullptr;

// A SPLIT line without its DONE line shows that the real split was entered but did not return.
void traced_split(BtIdx *idx, int list_no, uint32_t g, uint32_t split) {
  print_text(line("SPLIT", g));
  g_split(idx, list_no, g, split);
  print_text(line("SPLIT DONE", g));
}

Index *g_index = nullptr;

void worker_main(int t, uint64_t round) {
  NodeThd nt;
  char who[16];
  snprintf(who, sizeof who, "idx%d", t);
  uint32_t next_n = 1;
  run_trans_loop(nt, who, stopping, [&](TransCtl *tr) {
    init_trans(tr, false);
    std::string acks;
    for (int i = 0; i < IDX_BATCH && !stopping(); ++i) {
      // Round 2, thread 3, n 5 gives 2 << 32 | 3 << 24 | 5 = 8640266245. The fields stay apart
      // while t is below 256 and n below 1 << 24.
      int64_t pos = (int64_t)(round << 32 | (uint64_t)t << 24 | next_n);
      std::string k = key_of(pos);
      ZMVar cell{};
      SetData(&cell, k.data(), (uint32_t)k.size());
      Record rec{1, &cell};
      struct Rel {
        ZMVar *c;
        ~Rel() { var_release(c); }
      } rel{&cell};
      insert_btidx(g_index->bt_idx, &rec, pos);
      // Inserted, whatever the batch's end: never inserted again.
      ++next_n;
      acks += line("I", pos);
    }
    // Commit, flush, then print: printed any earlier, a line could name a row that a kill still
    // takes away.
    commit_trans(tr);
    flush_redo_log(0);
    print_text(acks);
  });
}

}  // namespace

void run_idx_split_load(uint64_t round) {
  int threads = (int)env_num("ZAMO_TORTURE_IDXSPLIT", -1);
  if (threads < 0) return;
  Book bk = load_book();
  try {
    TransCtl *tr = sto_thd(curr_thd)->own_trans;
    init_trans(tr, false);
    if (bk.head == 0) {
      bk.head = create_gstore(OBJ_KEY, 1, 0, 0, 0);
      g_index = open_index(bk.head);
      commit_trans(tr);
      flush_redo_log(0);
      // Printed only once the chain is durable, since the next round opens whatever head is
      // booked. After a kill before this line the next round creates another chain.
      print_text(line("H", bk.head));
    } else {
      g_index = open_index(bk.head);
      commit_trans(tr);
    }
  } catch (ZMEx &e) {
    print_text("IDX VERIFY FAIL open: error " + std::to_string(e.no) + "\n");
    print_text("IDX VERIFY DONE\n");
    return;
  }
  verify(g_index, bk);
  if (threads == 0) return;
  BtPieceIf pif = bt_piece_if();
  // Saved before the traced function is installed, because traced_split calls through g_split.
  g_split = pif.split;
  pif.split = traced_split;
  set_bt_piece_if(pif);
  for (int t = 0; t < threads; ++t) std::thread(worker_main, t, round).detach();
  std::thread(run_chkpt_loop, "idxchkpt", CHKPT_MS, (uint64_t)env_num("ZAMO_TORTURE_SEED", 1) + 17, stopping).detach();
}

}  // namespace torture
