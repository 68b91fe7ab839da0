// The index-organised table of the IOT scan tests: two real iotlets (the
// second from key "m") of one CHAR key column, over the heap scan tests'
// environment, and a writer of its rows on a thread of its own.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "exec/scan/iot_scan.h"
#include "storage/btree/btlet.h"
#include "storage/iot/iot.h"
#include "tests/exec/heap_scan_env.h"
#include "types/registry.h"

namespace iot_scan_test {

using namespace heap_scan_test;

inline constexpr uint8_t kIotsRaw[1] = {0};
inline std::atomic<uint64_t> iots_rec_ids{0};
inline uint64_t iots_next_rec_id() { return iots_rec_ids.fetch_add(1, std::memory_order_relaxed) + 1; }

class IotScanEnv {
 public:
  IotScanEnv() {
    init_iotlet();
    set_iot_rec_id_fn(iots_next_rec_id);
    lo = env.heap.new_store(STO_MAJOR, 710);
    hi = env.heap.new_store(STO_MAJOR, 711);
    put_gstore(710, 711, 711, true, lo);
    put_gstore(711, 710, 0, false, hi);
    lets[0] = get_iotlet_info(0, lo->store_no, 1);
    get_iotlet_info(0, hi->store_no, 1);
    Rec low({Col{"m"}});
    uint8_t *r = (uint8_t *)make_iot_row(curr_mem(), &low.rec);
    lets[1] = make_iotlet(r, 711, 1);
    mc_free(curr_mem(), r);
    list = BtParti{710, 2, lets};
    idx.key_num = 1;
    idx.key_cols = key_cols;
    idx.key_types = key_types;
    keys[0].type_id = TID_CHAR;
    idx.keys = keys;
    idx.table = &env.tab;
    idx.parti_num = idx.subparti_num = 1;
    idx.idx_partis = &list;
    env.tab.table_type = TAB_IOT;
    env.tab.gsto_no = 0;
    env.tab.gsto_nos = nullptr;
    env.tab.iot_index = &idx;
  }
  ~IotScanEnv() { set_iot_rec_id_fn(nullptr); }

  Store *piece_of(const std::string &k) { return k < "m" ? lo : hi; }
  IotSeqScan *scan(Eval *flt = nullptr, bool for_upd = false) {
    exec_reset_planning(exec_thd());
    return new (env.plan)
        IotSeqScan(&env.tab, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0, flt, nullptr, for_upd, 1, 1);
  }
  // Column 0 of every row, in the order the scan gives them.
  std::vector<std::string> rows(Eval *flt = nullptr, bool for_upd = false) {
    std::vector<std::string> out;
    Scan *s = scan(flt, for_upd);
    drive_scan(s, [&](char *frame) { out.push_back(bytes_of(scan_cells(s, frame)[0])); });
    return out;
  }

  ScanEnv env;
  Store *lo = nullptr, *hi = nullptr;
  void *lets[2] = {};
  BtParti list{};
  int32_t key_cols[1] = {0};
  uint8_t key_types[1] = {(uint8_t)TID_CHAR};
  IdxKey keys[1]{};
  Index idx{};
};

inline Eval *iots_text(LinkMem *plan, const std::string &v) {
  ZMVar c{};
  SetData(&c, v.data(), (uint32_t)v.size());
  Eval *k = make_const_node(plan, &c, TID_CHAR);
  var_release(&c);
  return k;
}

struct IotRange {
  std::string lo, hi;  // "" an open side
};

// Low and high IKey lists of one column over the ranges, in `plan`.
inline void iots_ikeys(LinkMem *plan, const std::vector<IotRange> &ranges, IKey **&lo, IKey **&hi) {
  auto n = ranges.size();
  lo = (IKey **)mc_alloc0(plan, (uint32_t)(sizeof(IKey *) * (n + 1)));
  hi = (IKey **)mc_alloc0(plan, (uint32_t)(sizeof(IKey *) * (n + 1)));
  for (size_t i = 0; i < n; ++i) {
    Eval *l = ranges[i].lo.empty() ? IKEY_BELOW : iots_text(plan, ranges[i].lo);
    Eval *h = ranges[i].hi.empty() ? IKEY_ABOVE : iots_text(plan, ranges[i].hi);
    lo[i] = make_ikey(plan, 1, &l);
    hi[i] = make_ikey(plan, 1, &h);
  }
}

// A writer of iotlet rows on a thread of its own.
struct IotWriter : Writer {
  ROWID put(IotScanEnv &e, const std::string &k, const std::string &pad = "") {
    return w.run([&] {
      Rec r({Col{k + pad}, Col{"v"}});
      uint8_t *b = (uint8_t *)make_iot_row(curr_mem(), &r.rec);
      ROWID id{};
      EXPECT_EQ(insert_iot_row(e.piece_of(k), b, kIotsRaw, 1, id, 0), 0) << k;
      mc_free(curr_mem(), b);
      return id;
    });
  }
  // Column 1 of the row of key k becomes v.
  void upd(IotScanEnv &e, const std::string &k, const ROWID &id, const std::string &v) {
    w.run([&] {
      Rec r({Col{k}, Col{v}});
      r.cells[1].cap |= CF_CHANGED;
      EXPECT_EQ(update_iot_row(e.piece_of(k), iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id,
                               &r.rec, 0),
                0);
    });
  }
  void del(IotScanEnv &e, const std::string &k, const ROWID &id) {
    w.run([&] {
      EXPECT_EQ(delete_iot_row(e.piece_of(k), iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, 0),
                0);
    });
  }
};

// The rows of an IotIdxScan over the ranges, in the order it gives them.
inline std::vector<std::string> iots_range_rows(IotScanEnv &e, const std::vector<IotRange> &ranges, Eval *local = nullptr) {
  exec_reset_planning(exec_thd());
  auto n = ranges.size();
  IKey **lo = nullptr, **hi = nullptr;
  iots_ikeys(e.env.plan, ranges, lo, hi);
  auto *s = new (e.env.plan) IotIdxScan(&e.env.tab, col0(e.env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0, lo,
                                        hi, (int32_t)n, nullptr, local, false, 1, 1);
  std::vector<std::string> out;
  drive_scan(s, [&](char *frame) { out.push_back(bytes_of(scan_cells(s, frame)[0])); });
  return out;
}

using IotKeys = std::vector<std::string>;

}  // namespace iot_scan_test
