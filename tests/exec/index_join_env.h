// The index join tests' table, shared by the serial operator's tests and
// the stage's: the heap scan environment's table with its CHAR column C1
// indexed by one ascending B-tree piece, and the driving rows {key, tag}
// with the rows {key, tag, C1} each kind gives. The work memory the join's
// batches take: work_mem_scope.h.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/ops/join_kind.h"
#include "tests/exec/bt_idx_env.h"
#include "tests/exec/work_mem_scope.h"

namespace index_join_env {

using namespace heap_scan_test;
using bt_idx_env::key_of;

using IjRow = std::vector<std::string>;  // driving key, driving tag, index key

// The table's C1 indexed by one ascending piece of `gsto`.
struct IjIndex : bt_idx_env::IdxEnv {
  std::map<std::string, int64_t> pos;

  IjIndex(ScanEnv &e, uint32_t gsto) : IdxEnv(e, gsto, false) {}
  // Committed rows of these keys, indexed; then `gone` deleted.
  void fill(const std::vector<std::string> &vals, const std::vector<std::string> &gone = {}) {
    Writer w;
    for (const std::string &v : vals) {
      int64_t p = bt_idx_env::gpos(GSTO, w.insert(env.store, v));
      pos[v] = p;
      add(p, v);
    }
    w.commit();
    Writer d;
    for (const std::string &v : gone) d.remove(env.store, pos[v]);
    d.commit();
  }
};

// The keys k0000 .. k(n-1).
inline std::vector<std::string> ij_keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(key_of(i));
  return keys;
}

// A null-ended list of `v` in `m`.
inline Eval **ij_list(MemCtx *m, const std::vector<Eval *> &v) {
  auto **t = (Eval **)mc_alloc0(m, (uint32_t)(sizeof(Eval *) * (v.size() + 1)));
  for (size_t i = 0; i < v.size(); ++i) t[i] = v[i];
  return t;
}

// A join of the driving rows on key = C1 with a residual filter
// tag <> `resid` (none if null), and the rows it must give.
struct IjCase {
  const char *id;
  int kind;
  const char *resid;
  std::vector<IjRow> want;
};

// The driving rows against the index of ij_keys(20) with k0004 deleted: a
// repeated key, the deleted key, a key without a row.
inline std::vector<IjRow> ij_drive_rows() {
  return {{key_of(3), "a"}, {key_of(3), "b"}, {key_of(4), "c"}, {"k0099", "d"}, {key_of(7), "e"}, {key_of(19), "f"}};
}

// The inner and right kinds over ij_drive_rows(); the index columns of an
// unmatched row are "<null>".
inline std::vector<IjCase> ij_kind_cases() {
  const std::string N = "<null>";
  return {
      {"inner: repeated key twice, deleted and missing rows nothing", JT_INNER, nullptr,
       {{key_of(3), "a", key_of(3)}, {key_of(3), "b", key_of(3)}, {key_of(7), "e", key_of(7)}, {key_of(19), "f", key_of(19)}}},
      {"right: every driving row, unmatched ones with NULL index columns", JT_RIGHT, nullptr,
       {{key_of(3), "a", key_of(3)}, {key_of(3), "b", key_of(3)}, {key_of(4), "c", N}, {"k0099", "d", N},
        {key_of(7), "e", key_of(7)}, {key_of(19), "f", key_of(19)}}},
      // e's only pair fails the residual filter: it is not returned
      // unmatched either; the unmatched rows pass the filter themselves.
      {"right with a residual filter", JT_RIGHT, "e",
       {{key_of(3), "a", key_of(3)}, {key_of(3), "b", key_of(3)}, {key_of(4), "c", N}, {"k0099", "d", N},
        {key_of(19), "f", key_of(19)}}},
  };
}

}  // namespace index_join_env
