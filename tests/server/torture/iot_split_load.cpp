// See iot_split_load.h.
#include "server/torture/iot_split_load.h"
#include "server/torture/iot_load.h"
#include "tests/catalog/one_key_index.h"

#include <stdio.h>

#include <cinttypes>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "runtime/sys_state.h"
#include "server/torture/node_opts.h"
#include "server/torture/node_thd.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_list.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/one_copy.h"

namespace torture {
namespace {

// Rebuilds what the split table must hold from the book of printed lines, checks the chain of
// iotlets against it, and then lets one detached thread insert more rows. verify_iot_split has to
// run first: it makes or opens the chain and leaves the index in g_split_index, on which
// run_iot_split and split_batch depend. Keys and values are pure functions of a row's position, so
// the check needs just positions and ROWIDs from the book. A batch prints its lines after its
// commit or rollback, and check_pieces settles the rows whose commit reached the disk before that
// print.
constexpr uint8_t kSplitTypes[1] = {0};
constexpr int SPLIT_KEY_LEN = 40;
constexpr int SPLIT_BATCH = 40;
constexpr uint64_t SPLIT_OBJ = (uint64_t)1 << 32 | 434343;
constexpr int32_t SPLIT_IDX = 1;

bool split_stopping() { return exit_signal || g_b_exiting; }

// Round 2 with n = 5 gives 0x201000005. check_pieces takes the round back with >> 32 and n with &
// 0xFFFFFF, so n has to stay below 1 << 24.
int64_t split_pos(uint64_t round, uint32_t n) { return (int64_t)(round << 32 | (uint64_t)1 << 24 | n); }

// The first eight bytes are the position times an odd constant, high byte first, which scatters
// consecutive inserts over the key range. Bytes 8 to 15 are the position itself, so two positions
// cannot share a key; the rest is filler.
std::string split_key(int64_t pos) {
  uint64_t v = (uint64_t)pos, h = v * 0x9E3779B97F4A7C15ull;
  std::string s(SPLIT_KEY_LEN, '\0');
  for (int i = 0; i < 8; ++i) s[(size_t)i] = (char)(h >> (56 - 8 * i));
  for (int i = 0; i < 8; ++i) s[(size_t)(8 + i)] = (char)(v >> (56 - 8 * i));
  for (int i = 16; i < SPLIT_KEY_LEN; ++i) s[(size_t)i] = (char)(v * 31 + (uint64_t)i);
  return s;
}

// The digits end at the first 'w', which is where strtoll in check_pieces stops. The 800 bytes of
// padding make the iotlets fill after few rows.
std::string split_val(int64_t pos) { return std::to_string(pos) + std::string(800, 'w'); }

std::string split_line(const char *what, int64_t v) {
  char buf[80];
  snprintf(buf, sizeof buf, "IOT %s %" PRId64 "\n", what, v);
  return buf;
}

// An acknowledged insert with its ROWID (the other loads' parser passes
// over the line: no store number follows the position).
std::string split_ack(int64_t pos, const ROWID &id) {
  char buf[120];
  snprintf(buf, sizeof buf, "IOT P %" PRId64 " R %" PRIx64 " %" PRIu64 "\n", pos, (uint64_t)id.pos,
           (uint64_t)id.rec_id);
  return buf;
}

// acked can hold positions that rowids lacks: a row the verify books on its own gets a P line
// without a ROWID.
struct SplitBook {
  uint32_t head = 0;
  std::set<int64_t> acked, rolled;
  std::map<int64_t, ROWID> rowids;  // of acknowledged inserts
};

SplitBook split_book() {
  SplitBook bk;
  const char *f = getenv("ZAMO_TORTURE_ACKS");
  if (!f || !*f) return bk;
  std::ifstream in(f, std::ios::binary);
  for (std::string ln; std::getline(in, ln);) {
    char what = 0;
    long long v = 0;
    // The letter must stand alone. "IOT PIECES 3 1" yields a P but no number and is passed over,
    // while lines of the other load, such as S or I, may parse and then match none of the letters
    // tested below.
    if (sscanf(ln.c_str(), "IOT %c %lld", &what, &v) != 2 || ln.size() < 6 || ln[5] != ' ') continue;
    if (what == 'H') bk.head = (uint32_t)v;
    if (what == 'P') bk.acked.insert(v);
    uint64_t rpos = 0, rec = 0;
    const char *r = strstr(ln.c_str(), " R ");
    if (what == 'P' && r && sscanf(r, " R %" SCNx64 " %" SCNu64, &rpos, &rec) == 2)
      bk.rowids[v] = ROWID{(int64_t)rpos, (int64_t)rec};
    if (what == 'Q') bk.rolled.insert(v);
  }
  return bk;
}

// The key index of the table over the chain at `head`, its list read from
// the chain (an index-organised table's pieces are iotlets).
Index *split_index(uint32_t head) {
  return open_one_key_index((int32_t)(SPLIT_OBJ >> 32), (int32_t)(uint32_t)SPLIT_OBJ, SPLIT_IDX, "TORTURE_IOT_PK", head,
                            TAB_IOT);
}

IotTab tab_of(Index *x) {
  return IotTab{"TORTURE_IOT", 1, kSplitTypes, x->idx_partis, 1, x->db_id, x->table_id, x->index_id, 1, x->mem,
                nullptr,       nullptr};
}

// Copies by length, so zero bytes inside a key survive. A missing column becomes an empty string,
// which never equals a generated key or value and so ends as a finding.
std::string col_str(const uint8_t *r, int i) {
  int len = 0;
  const uint8_t *c = iot_row_col(r, i, &len);
  return c ? std::string((const char *)c, (size_t)len) : std::string();
}

// The keys and values of the rows of store s the verifier sees, in chain
// order.
std::vector<std::pair<std::string, std::string>> piece_rows(Store *s, VerifyFails &f) {
  std::vector<std::pair<std::string, std::string>> out;
  ZMVar cell{};
  for (auto &r : iot_leaf_rows(s, f)) {
    SetData(&cell, r.data(), (uint32_t)r.size());
    iot_vi_image(&cell);
    // After iot_vi_image a null cell means that the verifier sees no version of this row, so it is
    // left out and not reported.
    if (var_is_null(&cell)) continue;
    const uint8_t *v = (const uint8_t *)var_ptr(&cell);
    out.emplace_back(col_str(v, 0), col_str(v, 1));
  }
  var_release(&cell);
  return out;
}

// Set by verify_iot_split before the inserting thread exists and just read afterwards. It stays
// null when no chain was opened, and run_iot_split then starts nothing.
Index *g_split_index = nullptr;

void check_pieces(Index *x, SplitBook &bk, uint64_t round, VerifyFails &f, std::string &booked) {
  BtParti &p = x->idx_partis[0];
  if (p.let_num <= 0) f.add("split table: the list of chain %u is empty", bk.head);
  uint32_t g = p.head_gsto_no;
  // Walks the index's list and the stored chain in step. After the last piece g must be 0;
  // anything else means the chain is longer than the list.
  for (int i = 0; i < p.let_num; ++i, g = get_next_gstore(g))
    if (g != bt_desc_gsto((const uint8_t *)p.lets[i]))
      f.add("split table: piece %d is gstore %u, the chain has %u", i, bt_desc_gsto((const uint8_t *)p.lets[i]), g);
  if (g != 0) f.add("split table: the chain goes on past the list at %u", g);
  std::set<int64_t> seen;
  std::string last;
  // The highest acknowledged insert number of the round before; 0 means none, as numbers start at
  // 1. If it is 80 and the batch 81 to 120 was committed but its lines never printed, those rows
  // lie past 80 and are booked below instead of being reported.
  uint32_t last_acked = 0;
  for (int64_t pos : bk.acked)
    if (round > 0 && (uint64_t)pos >> 32 == round - 1) last_acked = std::max(last_acked, (uint32_t)(pos & 0xFFFFFF));
  for (int i = 0; i < p.let_num; ++i) {
    Store *s = major_store_of(bt_desc_gsto((const uint8_t *)p.lets[i]));
    for (auto &[k, v] : piece_rows(s, f)) {
      // last is carried from one piece to the next, so the order is also checked across piece
      // borders, and an equal key counts as a finding too.
      if (!last.empty() && k <= last) f.add("split table: keys out of order in piece %d", i);
      last = k;
      // The position comes from the value, and key and value are then both recomputed from it. An
      // empty value gives 0 and fails the comparison.
      int64_t pos = strtoll(v.c_str(), nullptr, 10);
      if (k != split_key(pos) || v != split_val(pos)) f.add("split table: a row under a foreign key in piece %d", i);
      seen.insert(pos);
      if (bk.acked.count(pos)) continue;
      if (bk.rolled.count(pos)) {
        f.add("split table: rolled-back insert %" PRId64 " is live", pos);
      } else if (round > 0 && (uint64_t)pos >> 32 == round - 1 && (uint32_t)(pos & 0xFFFFFF) > last_acked) {
        booked += split_line("P", pos);  // its commit reached the disk, its line did not
      } else {
        f.add("split table: row %" PRId64 " nobody acknowledged", pos);
      }
    }
  }
  IotTab tab = tab_of(x);
  // Every acknowledged row read back by its ROWID, also once a piece split
  // moved it into another piece.
  int moved = 0;
  ZMVar cell{};
  for (auto &[pos, id] : bk.rowids) {
    if (!bk.acked.count(pos)) continue;
    load_iot_vi_row(&tab, id, &cell);
    const uint8_t *r = var_is_null(&cell) ? nullptr : (const uint8_t *)var_ptr(&cell);
    if (!r) {
      f.add("split table: acknowledged insert %" PRId64 " not found by its ROWID", pos);
      continue;
    }
    if (col_str(r, 0) != split_key(pos) || col_str(r, 1) != split_val(pos))
      f.add("split table: the ROWID of insert %" PRId64 " reads another row", pos);
    KeyEntry e{};
    std::string k = split_key(pos);
    SetData(&e.val, k.data(), (uint32_t)k.size());
    Key key{1, &e};
    // The upper half of a ROWID's pos is the global number of the piece it names. If that piece no
    // longer answers for the key although the row was just read by this ROWID, the row has moved,
    // which is counted and is no finding.
    Store *own = major_store_of((uint32_t)((uint64_t)id.pos >> 32));
    moved += own && iot_check_ukey(own, &key, 1) == 0;
    var_release(&e.val);
  }
  var_release(&cell);
  int checked = 0;
  for (int64_t pos : bk.acked) {
    if (!seen.count(pos)) {
      f.add("split table: acknowledged insert %" PRId64 " lost", pos);
      continue;
    }
    // The table-wide key check runs on a sample, the 1st, 18th, 35th acknowledged row found and so
    // on: 6 checks for 100 rows. The test for lost rows above covers them all.
    if (checked++ % 17) continue;
    std::string k = split_key(pos);
    KeyEntry e{};
    SetData(&e.val, k.data(), (uint32_t)k.size());
    Key key{1, &e};
    int n = iot_check_unique(&tab, 0, &key);
    var_release(&e.val);
    if (n != 1) f.add("split table: the key check of %" PRId64 " answers %d", pos, n);
  }
  booked += "IOT PIECES " + std::to_string(p.let_num) + " " + std::to_string(moved) + "\n";
}

void split_batch(uint64_t round, uint32_t &next_n, std::mt19937_64 &rng, TransCtl *tr) {
  init_trans(tr, false);
  IotTab tab = tab_of(g_split_index);
  std::vector<std::pair<int64_t, ROWID>> done;
  // A stop request may cut the batch short; the rows inserted so far still go through the commit
  // or rollback below.
  for (int i = 0; i < SPLIT_BATCH && !split_stopping(); ++i) {
    int64_t pos = split_pos(round, next_n);
    std::string k = split_key(pos), v = split_val(pos);
    ZMVar cells[2]{};
    SetData(&cells[0], k.data(), (uint32_t)k.size());
    SetData(&cells[1], v.data(), (uint32_t)v.size());
    Record rec{2, cells};
    // Releases both cells on every way out of the iteration, also when insert_iot_table throws.
    struct Rel {
      ZMVar *c;
      ~Rel() {
        var_release(&c[0]);
        var_release(&c[1]);
      }
    } rel{cells};
    ROWID id = insert_iot_table(&tab, 0, &rec, 0);
    // Inserted, whatever the batch's end: never inserted again.
    ++next_n;
    done.emplace_back(pos, id);
  }
  std::string acks;
  if (rng() % 4 == 0) {
    rollback_trans(tr);
    commit_trans(tr);
    for (auto &[pos, id] : done) acks += split_line("Q", pos);
  } else {
    commit_trans(tr);
    // The log must be on disk before the P lines are printed, because a later verify reports any
    // row with such a line that it cannot find.
    flush_redo_log(0);
    for (auto &[pos, id] : done) acks += split_ack(pos, id);
  }
  print_text(acks);
}

void split_main(uint64_t round) {
  NodeThd nt;
  // Numbers restart at 1 in each round; the round inside the position keeps them apart from
  // earlier ones.
  uint32_t next_n = 1;
  std::mt19937_64 rng((uint64_t)env_num("ZAMO_TORTURE_SEED", 1) * 31 + round);
  run_trans_loop(nt, "iotsplit", split_stopping,
                 [&](TransCtl *tr) { split_batch(round, next_n, rng, tr); });
}

}  // namespace

void verify_iot_split(uint64_t round, VerifyFails &f, bool make) {
  SplitBook bk = split_book();
  if (bk.head == 0 && !make) return;
  std::string booked;
  TransCtl *tr = sto_thd(curr_thd)->own_trans;
  try {
    init_trans(tr, false);
    if (bk.head == 0) {
      bk.head = create_gstore(SPLIT_OBJ, 1, 0, 0, 0);
      g_split_index = split_index(bk.head);
      commit_trans(tr);
      // The chain is made durable before its H line, so a booked head always names a chain that
      // survived. A kill between the two leaves no head in the book, and the next verify with make
      // set creates another chain.
      flush_redo_log(0);
      print_text(split_line("H", bk.head));
    } else {
      g_split_index = split_index(bk.head);
      check_pieces(g_split_index, bk, round, f, booked);
      commit_trans(tr);
    }
  } catch (ZMEx &e) {
    f.add("split table: error %d %s", e.no, curr_thd ? curr_thd->err_msg : "");
    clean_trans(tr);
  }
  // Also reached after an error, so rows already recognised as committed are booked even if the
  // check broke off later.
  print_text(booked);
}

void run_iot_split(uint64_t round) {
  if (g_split_index) std::thread(split_main, round).detach();
}

}  // namespace torture
