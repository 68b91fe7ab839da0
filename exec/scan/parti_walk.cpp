// The heap scans' partition walk and the descriptor of a run.
#include "exec/scan/parti_walk.h"

#include <cstring>
#include <new>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "exec/scan.h"
#include "exec/scan/parti_keys.h"
#include "runtime/log.h"

namespace {

// Moves a heap scan through a table's stores, partition by partition, and provides the descriptor
// the walk reads. walk_next_gstore() follows the current chain and turns to walk_next_parti() at
// its end; walk_start() drives it until a store can be started. The position lives in the caller's
// PartiWalk, prepared by walk_reset(), while the name and key tests go through one global function
// table. walk_next_chain() is a separate walk that applies no filter.
constexpr int kWalkNoMajor = 847;
constexpr int kWalkTableGone = 1126;

// The table layer's partition tests (catalog/parti/parti_prune.h).
SeqPartiIf real_walk_if() {
  SeqPartiIf f{};
  f.test_parti_cond = [](Table *t, const Key *lows, const Key *highs, int32_t n, int32_t p) {
    return test_parti_cond((const Table *)t, lows, highs, n, p);
  };
  f.test_subparti_cond = [](Table *t, const Key *lows, const Key *highs, int32_t n, int32_t sp) {
    return test_subparti_cond((const Table *)t, lows, highs, n, sp);
  };
  f.test_parti_name = [](Table *t, void *clip, int32_t p) {
    return test_parti_name(t, p, (const CataPartiClip *)clip);
  };
  // A PARTITION clause keeps every sub-partition of the partitions it
  // names; a SUBPARTITION clause names sub-partitions in every partition.
  f.test_subparti_name = [](Table *t, void *clip, int32_t, int32_t sp) {
    return test_subparti_name(t, sp, (const CataPartiClip *)clip);
  };
  return f;
}

SeqPartiIf g_walk_if = real_walk_if();

bool bit_set(const uint8_t *map, int32_t n) { return (map[n / 8] >> (n % 8)) & 1; }

template <class T>
T *copy_array(MemCtx *mem, const T *src, int32_t n) {
  // An array the table lacks stays null in the copy, so checks such as the one on `parti_online`
  // come out the same for both.
  if (src == nullptr || n <= 0) return nullptr;
  T *out = (T *)mc_alloc(mem, (uint32_t)(sizeof(T) * (size_t)n));
  memcpy((void *)out, (const void *)src, sizeof(T) * (size_t)n);
  return out;
}

// The partitioning part of `t`, with arrays of its own: what the walk,
// the partition tests and the copy choice read.
Table *copy_parti_part(const Table *t) {
  MemCtx *mem = curr_mem();
  Table *c = new (mc_alloc0(mem, sizeof(Table))) Table();
  c->obj_id = t->obj_id;
  c->db_id = t->db_id;
  c->schema_id = t->schema_id;
  c->user_id = t->user_id;
  c->obj_type = t->obj_type;
  c->name = t->name ? mc_strdup(mem, t->name) : nullptr;
  c->table_type = t->table_type;
  c->temp_type = t->temp_type;
  c->charset_id = t->charset_id;
  c->field_num = t->field_num;
  c->fields = t->fields;  // column descriptors do not change with partitions
  c->slow_modify = t->slow_modify;
  c->auto_parti_type = t->auto_parti_type;
  c->parti_type = t->parti_type;
  c->parti_num = t->parti_num;
  c->parti_key_num = t->parti_key_num;
  c->parti_keys = copy_array(mem, t->parti_keys, t->parti_key_num);
  c->subparti_type = t->subparti_type;
  c->subparti_num = t->subparti_num;
  c->subparti_key_num = t->subparti_key_num;
  c->subparti_keys = copy_array(mem, t->subparti_keys, t->subparti_key_num);
  // A level without partitions counts as one slot, so 10 partitions without sub-partitions give 10
  // store numbers and a bitmap of 2 bytes.
  int32_t pn = t->parti_num > 0 ? t->parti_num : 1;
  int32_t sn = t->subparti_num > 0 ? t->subparti_num : 1;
  c->parti_names = copy_array(mem, t->parti_names, pn);
  c->parti_vals = copy_array(mem, t->parti_vals, pn);
  c->parti_online = copy_array(mem, t->parti_online, (pn + 7) / 8);
  c->subparti_names = copy_array(mem, t->subparti_names, sn);
  c->subparti_vals = copy_array(mem, t->subparti_vals, sn);
  c->gsto_no = t->gsto_no;
  // `gsto_nos` may point at the table's own `gsto_no`. The copy then points at its own field,
  // since keeping the old pointer would tie it to the original descriptor.
  c->gsto_nos = t->gsto_nos == &t->gsto_no ? &c->gsto_no : copy_array(mem, t->gsto_nos, pn * sn);
  return c;
}

}  // namespace

void set_seq_parti_if(const SeqPartiIf &f) {
  // All four entries are set on every call, so passing an empty SeqPartiIf brings all the defaults
  // back.
  SeqPartiIf d = real_walk_if();
  g_walk_if.test_parti_name = f.test_parti_name ? f.test_parti_name : d.test_parti_name;
  g_walk_if.test_subparti_name = f.test_subparti_name ? f.test_subparti_name : d.test_subparti_name;
  g_walk_if.test_parti_cond = f.test_parti_cond ? f.test_parti_cond : d.test_parti_cond;
  g_walk_if.test_subparti_cond = f.test_subparti_cond ? f.test_subparti_cond : d.test_subparti_cond;
}

void walk_reset(PartiWalk &w) {
  // Equal `gsto` and `tail_gsto` make walk_next_gstore() skip the chain step, so its first call
  // goes straight to looking for a slot.
  w.gsto = (uint32_t)-1;
  w.tail_gsto = (uint32_t)-1;
  w.parti = -1;
  w.subparti = -1;
}

bool walk_next_parti(PartiWalk &w, const WalkFilter &f) {
  Table *t = w.tab;
  bool parted = t->parti_type != 0;
  int32_t pnum = parted ? t->parti_num : 1;
  int32_t snum = parted && t->subparti_type != 0 ? t->subparti_num : 1;
  bool sub = snum > 1 || (parted && t->subparti_type != 0);
  // An empty merged list means no pruning by key, so it is turned into null and the tests are not
  // called with zero ranges.
  const PartiKeys *pk = f.pkeys && f.pkeys->num > 0 ? f.pkeys : nullptr;
  const PartiKeys *spk = f.spkeys && f.spkeys->num > 0 ? f.spkeys : nullptr;
  auto parti_ok = [&](int32_t p) {
    if (parted && t->parti_online && !bit_set(t->parti_online, p)) return false;
    if (f.clip) {
      if (!g_walk_if.test_parti_name(t, f.clip, p)) return false;
    }
    if (parted && pk) {
      if (!g_walk_if.test_parti_cond(t, pk->lows, pk->highs, pk->num, p)) return false;
    }
    return true;
  };
  for (;;) {
    if (sub && w.parti >= 0 && w.subparti + 1 < snum) {
      ++w.subparti;
      if (f.clip) {
        if (!g_walk_if.test_subparti_name(t, f.clip, w.parti, w.subparti)) continue;
      }
      if (spk) {
        if (!g_walk_if.test_subparti_cond(t, spk->lows, spk->highs, spk->num, w.subparti)) continue;
      }
    } else {
      if (w.parti + 1 >= pnum) return false;
      ++w.parti;
      if (!parti_ok(w.parti)) continue;
      if (sub) {
        w.subparti = -1;
        continue;
      }
      w.subparti = 0;
    }
    // Slots are numbered partition first: with 4 sub-partitions each, partition 2 and
    // sub-partition 1 read entry 2 * 4 + 1 = 9.
    uint32_t head_no = t->gsto_nos ? t->gsto_nos[w.parti * snum + w.subparti] : t->gsto_no;
    if (head_no == 0) continue;  // nothing stored for this slot
    w.gsto = head_no;
    w.tail_gsto = get_tail_gstore(head_no);
    return true;
  }
}

bool walk_next_gstore(PartiWalk &w, const WalkFilter &f) {
  // The recorded tail is the last store to visit: even if it has a successor by now, the walk
  // leaves the chain here.
  if (w.gsto != w.tail_gsto) {
    uint32_t n = get_next_gstore(w.gsto);
    if (n != 0) {
      w.gsto = n;
      return true;
    }
  }
  return walk_next_parti(w, f);
}

bool walk_next_chain(const Table *t, int32_t first, int32_t &parti, int32_t &subparti, uint32_t &gsto) {
  // No tail is recorded in this walk: the chain is followed until get_next_gstore() gives 0, so
  // stores appended meanwhile are visited too.
  if (gsto != (uint32_t)-1) {
    uint32_t n = get_next_gstore(gsto);
    if (n != 0) {
      gsto = n;
      return true;
    }
  }
  int32_t pnum = t->parti_num > 0 ? t->parti_num : 1;
  int32_t snum = t->subparti_num > 0 ? t->subparti_num : 1;
  for (;;) {
    if (parti < 0) {
      // With `first` 2 and 3 sub-partitions each, the entries read are 6, 7 and 8, then 9 for
      // partition 3.
      parti = first < 0 ? 0 : first;
      subparti = 0;
    } else if (subparti + 1 < snum) {
      ++subparti;
    } else {
      ++parti;
      subparti = 0;
    }
    if (parti >= pnum) return false;
    uint32_t head_no = t->gsto_nos ? t->gsto_nos[parti * snum + subparti] : t->gsto_no;
    if (head_no == 0) continue;  // an empty (sub-)partition
    gsto = head_no;
    return true;
  }
}

bool walk_start(PartiWalk &w, const WalkFilter &f, const std::function<bool()> &start) {
  for (;;) {
    try {
      // The first call runs on the store `w` already stands on, so the caller has to have entered
      // a slot before.
      if (start()) return true;
    } catch (ZMEx1 &e) {
      if (e.no != kWalkNoMajor || !seqscan_skip_err.load(std::memory_order_relaxed)) throw;
      // Written before the walk moves on, while `w.gsto` is still the store that failed.
      reg_sys_trace("STORE_ERR", "tab=%s,gsto=%d not have marjor", w.tab->name, (int)w.gsto);
      if (curr_thd->err_level > 1) clear_error();
    }
    if (!walk_next_gstore(w, f)) return false;
  }
}

Table *scan_open_table(TabScan *scan) {
  Table *t = scan->table;
  if (!t) {
    t = open_table(scan->db_id, scan->tab_id, LOCK_NONE);
    if (!t) zm_raise(ERROR, kWalkTableGone);
  }
  return t;
}

Table *scan_fix_table(TabScan *scan) {
  Table *t = scan_open_table(scan);
  if (t->auto_parti_type == 0 || t->parti_type == 0) return t;
  // The return value is built before the lock's destructor runs, so the arrays are copied under
  // the lock, and it is released even if the copy raises.
  PartiReadLock lock(t->db_id, t->obj_id, true);
  return copy_parti_part(t);
}
