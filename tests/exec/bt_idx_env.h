// A one-piece B-tree index over column C1 of the heap scan environment's
// table (heap_scan_env.h), ascending or descending, with the leaf rows
// and the fill helper the index scan and index link tests share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "catalog/table/table.h"
#include "exec/scan/bt_idx_scan.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"
#include "tests/exec/heap_scan_env.h"

namespace bt_idx_env {

using namespace heap_scan_test;

inline std::string key_of(int i) {
  char b[16];
  snprintf(b, sizeof b, "k%04d", i);
  return b;
}

// A leaf row of one key column.
inline std::vector<uint8_t> leaf_row(int64_t pos, const std::string &key) {
  int len = BT_LROW_HEAD + 2 + (int)key.size();
  std::vector<uint8_t> r((size_t)len, 0);
  bt_set_lrow_pos(r.data(), pos);
  bt_wr16(r.data(), 8, (int16_t)len);
  bt_wr16(r.data(), BT_LROW_HEAD, (int16_t)(BT_LROW_HEAD + 2));
  memcpy(r.data() + BT_LROW_HEAD + 2, key.data(), key.size());
  return r;
}

// An index over column C1 of the scan environment's table: one piece,
// ascending or descending.
struct IdxEnv {
  ScanEnv &env;
  Store *piece = nullptr;
  uint8_t types[1];
  int32_t key_cols[1] = {0};
  uint8_t key_types[1] = {(uint8_t)TID_CHAR};
  void *lets[1] = {nullptr};
  IdxKey keys[1]{};
  IdxParti parti{};
  Index ix{};

  IdxEnv(ScanEnv &e, uint32_t gsto, bool desc) : env(e) {
    types[0] = (uint8_t)(TID_CHAR | (desc ? BT_DESC_FLAG : 0));
    piece = env.heap.new_store(STO_MAJOR, gsto);
    cache_one_copy({.gsto_no = gsto, .store_no = piece->store_no, .obj_id = (uint64_t)1 << 32 | 4243});
    btlet_init_root_page(piece, false, false);
    lets[0] = get_btlet_info((uint16_t)my_node_id, piece->store_no, 1);
    parti.head_gsto_no = gsto;
    parti.let_num = 1;
    parti.lets = lets;
    ix.db_id = 1;
    ix.table_id = 4242;
    ix.index_id = 9;
    ix.index_name = (char *)"IX";
    ix.table = &env.tab;
    ix.key_num = 1;
    ix.key_cols = key_cols;
    ix.key_types = key_types;
    keys[0].type_id = TID_CHAR;
    keys[0].is_desc = desc ? 1 : 0;
    ix.keys = keys;
    ix.usable = 1;
    ix.parti_num = ix.subparti_num = 1;
    ix.idx_partis = &parti;
    env.tab.charset_id = 0;
  }
  void add(int64_t gpos, const std::string &key) {
    auto r = leaf_row(gpos, key);
    ASSERT_EQ(btlet_insert(piece, r.data(), types, 1), 0);
  }
};

inline int64_t gpos(uint32_t gsto, int64_t local_pos) { return (int64_t)((uint64_t)gsto << 32 | (uint32_t)local_pos); }

// Rows k0000 .. k(n-1), inserted from the highest key down so that heap
// order is the reverse of key order, indexed in `ies`; `gone` deleted.
inline void fill(ScanEnv &env, std::vector<IdxEnv *> ies, int n, const std::vector<int> &gone = {}) {
  Writer w;
  std::map<int, int64_t> pos;
  for (int i = n - 1; i >= 0; --i) {
    pos[i] = gpos(GSTO, w.insert(env.store, key_of(i)));
    for (IdxEnv *ie : ies) ie->add(pos[i], key_of(i));
  }
  w.commit();
  Writer d;
  for (int i : gone) d.remove(env.store, pos[i]);
  d.commit();
}

}  // namespace bt_idx_env
