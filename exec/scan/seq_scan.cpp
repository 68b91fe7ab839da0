// SeqScan: the partition walk, the choice of the copy to read, the retry
// of moved stores and the skipping of stores without a major copy; rows
// come from the embedded USeqScan.
#include "exec/scan/seq_scan.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "runtime/log.h"
#include "storage/sto_thd.h"
#include "types/registry.h"
#include "types/ttype.h"

int seq_retry_ms = 100;

namespace {

constexpr int kNoMajor = 847;
constexpr int kMoved = 1148;
constexpr int kTableGone = 1126;

SeqPartiIf g_parti_if{};

}  // namespace

void set_seq_parti_if(const SeqPartiIf &f) { g_parti_if = f; }

SeqScan::SeqScan(Table *tab, Eval **tgts, int32_t tgt_num, Eval *flt, Eval *local_flt, bool for_upd,
                 bool latest_img)
    : unit(tgts, tgt_num, flt, for_upd, !for_upd && !latest_img) {
  set_common(T_SeqScan, tgts, tgt_num, flt, 0, 0, sizeof(State));
  for_update = for_upd ? 1 : 0;
  latest = latest_img ? 1 : 0;
  unit.latest = latest;
  plain_read = unit.plain_read;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
  local_filter = local_flt;
}

SeqScan::SeqScan(Table *tab, Eval **tgts, int32_t tgt_num, IKey **plow, IKey **phigh, int32_t pnum,
                 IKey **slow, IKey **shigh, int32_t snum, void *clip, Eval *flt, Eval *local_flt,
                 bool for_upd, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd, !for_upd) {
  set_common(T_SeqScan, tgts, tgt_num, flt, step, side, sizeof(State));
  for_update = for_upd ? 1 : 0;
  plain_read = unit.plain_read;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
  parti_low = plow;
  parti_high = phigh;
  parti_num = pnum;
  subparti_low = slow;
  subparti_high = shigh;
  subparti_num = snum;
  parti_clip = clip;
  local_filter = local_flt;
}

void SeqScan::add_key(MemCtx *mem, int32_t col, const ZMVar *val) {
  const FieldInfo &f = table->fields[col];
  TType *ty = f.type ? f.type : get_type_by_id(f.type_id);
  Operator *op = ty ? get_operator("=", ty, ty) : nullptr;
  if (!op) zm_raise(ERROR, 564, f.name);
  EvColDesc *cols = (EvColDesc *)mc_alloc0(mem, (uint32_t)(sizeof(EvColDesc) * (size_t)table->field_num));
  for (int32_t i = 0; i < table->field_num; ++i) {
    cols[i].type_id = table->fields[i].type_id;
    cols[i].prec = table->fields[i].scale;
  }
  int32_t cs = (int32_t)table->charset_id;
  Eval *cond = make_oper_node(mem, op, make_field_val(mem, cols, col, cs, cs), make_const_node(mem, val, f.type_id),
                              nullptr);
  cond->type = op->result->type_id;
  filter = filter ? make_bool_and(mem, filter, cond) : cond;
  unit.filter = filter;
}

void SeqScan::init(char *frame) {
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.plain_read = plain_read;
  unit.init(frame);
  head(frame)->cells = unit.head(frame)->cells;
  Table *t = table;
  if (!t) {
    t = open_table(db_id, tab_id, LOCK_NONE);
    if (!t) zm_raise(ERROR, kTableGone);
  }
  st(frame)->tab = t;
}

// The next (sub-)partition the clause, the existence of its store and the
// key ranges admit; its head store and the chain's tail at this moment.
bool SeqScan::switch_parti(char *frame) {
  State *s = st(frame);
  Table *t = s->tab;
  bool parted = t->parti_type != 0;
  int32_t pnum = parted ? t->parti_num : 1;
  int32_t snum = parted && t->subparti_type != 0 ? t->subparti_num : 1;
  bool sub = snum > 1 || (parted && t->subparti_type != 0);
  auto parti_ok = [&](int32_t p) {
    if (parti_clip) {
      if (!g_parti_if.test_parti_name) exec_door_closed();
      if (!g_parti_if.test_parti_name(parti_clip, p)) return false;
    }
    if (parted && s->pkeys.num > 0) {
      if (!g_parti_if.test_parti_cond) exec_door_closed();
      if (!g_parti_if.test_parti_cond(t, s->pkeys.lows, s->pkeys.highs, s->pkeys.num, p)) return false;
    }
    return true;
  };
  for (;;) {
    if (sub && s->parti >= 0 && s->subparti + 1 < snum) {
      ++s->subparti;
      if (parti_clip) {
        if (!g_parti_if.test_subparti_name) exec_door_closed();
        if (!g_parti_if.test_subparti_name(parti_clip, s->parti, s->subparti)) continue;
      }
      if (s->spkeys.num > 0) {
        if (!g_parti_if.test_subparti_cond) exec_door_closed();
        if (!g_parti_if.test_subparti_cond(t, s->spkeys.lows, s->spkeys.highs, s->spkeys.num, s->subparti))
          continue;
      }
    } else {
      if (s->parti + 1 >= pnum) return false;
      ++s->parti;
      if (!parti_ok(s->parti)) continue;
      if (sub) {
        s->subparti = -1;
        continue;
      }
      s->subparti = 0;
    }
    uint32_t head_no = t->gsto_nos ? t->gsto_nos[s->parti * snum + s->subparti] : t->gsto_no;
    if (head_no == 0) continue;  // nothing stored for this slot
    s->gsto = head_no;
    s->tail_gsto = get_tail_gstore(head_no);
    return true;
  }
}

// The chain's next store up to the tail recorded on entry, else the next
// admitted partition's head.
bool SeqScan::next_gstore(char *frame) {
  State *s = st(frame);
  if (s->gsto != s->tail_gsto) {
    uint32_t n = get_next_gstore(s->gsto);
    if (n != 0) {
      s->gsto = n;
      return true;
    }
  }
  return switch_parti(frame);
}

// The copy of the current global store, written into the unit.
bool SeqScan::start_unit(char *frame) {
  State *s = st(frame);
  USeqScan::State *u = unit.st(frame);
  auto choose = [&] {
    bool slow = s->tab->slow_modify != 0;
    if (plain_read && (enable_read_copy2.load(std::memory_order_relaxed) || slow)) {
      get_copy_info2(s->gsto, u->node, u->store_no, 1 + (slow ? 2 : 0));
    } else {
      uint32_t split = 0;
      get_major_info(s->gsto, u->node, u->store_no, split);
    }
  };
  choose();
  u->r.gsto_no = s->gsto;
  for (int tries = 0; !unit.begin(frame); ++tries) {
    if (u->err != kMoved) return false;
    if (tries >= SEQ_RETRY_NUM) zm_raise(ERROR, kMoved);
    u->err = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(seq_retry_ms));
    reget_gstore(s->gsto);
    uint32_t split = 0;
    get_major_info(s->gsto, u->node, u->store_no, split);
  }
  return true;
}

// Starts the unit on the current store, passing over stores without a
// major copy when seqscan_skip_err allows; false when none is left.
bool SeqScan::start_store(char *frame) {
  State *s = st(frame);
  for (;;) {
    try {
      if (start_unit(frame)) return true;
    } catch (ZMEx1 &e) {
      if (e.no != kNoMajor || !seqscan_skip_err.load(std::memory_order_relaxed)) throw;
      reg_sys_trace("STORE_ERR", "tab=%s,gsto=%d not have marjor", s->tab->name, (int)s->gsto);
      if (curr_thd->err_level > 1) clear_error();
    }
    if (!next_gstore(frame)) return false;
  }
}

bool SeqScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  if (const_filter_fails(frame)) {
    s->done = 1;
    return false;
  }
  s->gsto = (uint32_t)-1;
  s->parti = -1;
  s->subparti = -1;
  s->pkeys = PartiKeys{};
  s->spkeys = PartiKeys{};
  init_parti_keys(this, frame, s->pkeys, s->spkeys);
  if (!switch_parti(frame) || !start_store(frame)) {
    s->done = 1;
    return false;
  }
  return true;
}

bool SeqScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  check_cancel(frame);
  ++head(frame)->rows;
  for (;;) {
    if (unit.next(frame)) {
      head(frame)->cells = unit.head(frame)->cells;
      if (cond_passes(local_filter, frame)) return true;
      continue;
    }
    unit.stop(frame);
    if (!next_gstore(frame) || !start_store(frame)) {
      s->done = 1;
      return false;
    }
    check_cancel(frame);
  }
}

void SeqScan::pause(char *frame) { unit.pause(frame); }

void SeqScan::stop(char *frame) { unit.stop(frame); }

void SeqScan::clean(char *frame) {
  unit.clean(frame);
  head(frame)->cells = nullptr;
  st(frame)->tab = nullptr;
}
