// Opening, NEXTVAL, closing and the memory-only kind.
#include "catalog/seq/seq.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/seq/seq_int.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_open.h"
#include "cluster/gstore/gcall.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_seq.h"
#include "storage/store/store.h"
#include "storage/txn/glock_if.h"

namespace {

std::atomic<decltype(SeqRemoteIf::rfc_alloc_seq_cache)> g_rfc_alloc{nullptr};
constexpr int ERR_NODE_LOST = 1125;

// The row's first value of a new block, wherever its major copy is.
int reserve_block(Sequence *s, int64_t &first, uint64_t &redo_at) {
  redo_at = 0;
  uint32_t gsto = heap_pos_store(s->row_pos);
  int16_t blk = heap_pos_blk(s->row_pos), slot = heap_pos_slot(s->row_pos);
  uint16_t lost = 0;
  for (;;) {
    uint16_t node = 0;
    uint32_t store_no = 0, split = 0;
    get_major_info(gsto, node, store_no, split);
    int r;
    if (node == (uint16_t)my_node_id) {
      r = alloc_seq_cache(get_store(store_no), blk, slot, first, &redo_at);
    } else {
      auto fn = g_rfc_alloc.load(std::memory_order_acquire);
      if (fn == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
      r = fn(node, store_no, blk, slot, &first);
    }
    if (r == ERR_NODE_LOST && node != lost) {
      // The major's node died: once the recovery is over the store may
      // have a new major; the same node twice means it has none yet.
      lost = node;
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } while (deading_num.load(std::memory_order_acquire) > 0);
      reget_gstore(gsto);
      continue;
    }
    if (r != HEAP_NOT_MAJOR) return r;
    reget_gstore(gsto);
  }
}

// The next value of a stored sequence, reserving a block when the one held
// is used up; `wait_at` gets the redo position that must be durable before
// the value is handed out.
int64_t next_block_val(Sequence *s, uint64_t &wait_at) REQUIRES(s->mutex) {
  if (s->used_num < s->cache_val) {
    ++s->used_num;
  } else {
    int64_t first = 0;
    uint64_t redo_at = 0;
    int r = reserve_block(s, first, redo_at);
    if (r == SEQ_OUT_OF_RANGE) zm_raise(ERROR, SEQ_OUT_OF_RANGE, s->name ? s->name : "");
    if (r != 0) zm_raise(ERROR, r);
    s->curr_val = first;
    s->used_num = 1;
    s->block_redo = redo_at;
  }
  wait_at = s->block_redo;
  int64_t v = s->curr_val, n;
  // Past the 64-bit range counts as past the bound: the next call reserves
  // again, which starts over (CYCLE) or fails.
  if (!__builtin_add_overflow(v, s->step_val, &n) && n >= s->min_val && n <= s->max_val)
    s->curr_val = n;
  else
    s->used_num = s->cache_val;
  return v;
}

}  // namespace

void set_seq_remote_if(const SeqRemoteIf &f) {
  if (f.rfc_alloc_seq_cache) g_rfc_alloc.store(f.rfc_alloc_seq_cache, std::memory_order_release);
}

Sequence *new_sequence(MemCtx *mem) {
  void *p = mc_alloc0(mem, sizeof(Sequence));
  auto *s = new (p) Sequence();
  s->mutex.init();
  s->obj_type = OBJT_SEQ;
  return s;
}

Sequence *seq_from_row(CScan *cs, int db) {
  Sequence *s = new_sequence(cata_mem);
  s->obj_id = get_field_i4(cs, "SEQ_ID");
  s->db_id = db;
  s->schema_id = get_field_i4(cs, "SCHEMA_ID");
  s->user_id = get_field_i4(cs, "USER_ID");
  char *name = get_field_str(cs, "SEQ_NAME");
  s->name = mc_strdup(cata_mem, name ? name : "");
  cata_free_text(name);
  s->is_sys = get_field_bool(cs, "IS_SYS");
  s->is_cycle = get_field_bool(cs, "IS_CYCLE");
  s->max_val = get_field_i8(cs, "MAX_VAL");
  s->min_val = get_field_i8(cs, "MIN_VAL");
  s->step_val = get_field_i8(cs, "STEP_VAL");
  s->cache_val = get_field_i4(cs, "CACHE_VAL");
  ROWID rid{};
  memcpy(&rid, var_ptr(cs->cell(cs->table()->field_num)), sizeof rid);
  s->row_pos = rid.pos;
  MutexLock g(s->mutex);
  s->curr_val = get_field_i8(cs, "CURR_VAL");
  s->used_num = s->cache_val;
  return s;
}

void free_sequence(Sequence *s) {
  s->mutex.destroy();
  cata_free_text(s->name);
  s->name = nullptr;
  MemCtx *owner = mc_owner(s);
  s->~Sequence();
  mc_free(owner, s);
}

Sequence *open_sequence(int db, int schema, const char *name, int mode) {
  ObjInfo oi = get_obj_info(db, schema, name);
  if (oi.obj_type != OBJT_SEQ) return nullptr;
  uint64_t lid = tab_lock_id(db, (int32_t)oi.obj_id);
  if (mode != LOCK_NONE) glock(lid, (LockT)mode, -1);
  auto cached = [&]() -> Sequence * {
    auto *o = (ZMDBObj *)cache_get_obj(db, (int)oi.obj_id);
    return o != nullptr && o->obj_type == OBJT_SEQ ? static_cast<Sequence *>(o) : nullptr;
  };
  if (Sequence *s = cached()) return s;
  ObjNameLock lk(db);
  if (Sequence *s = cached()) return s;
  std::string sname = oi.obj_name ? oi.obj_name : "";
  ZMVar kn = text_key(sname.c_str()), ks = int_key((int32_t)oi.schema_id), kf = bool_key(false);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_SEQUENCES), "SEQ_NAME", &kn, false));
  cs->add_key("SCHEMA_ID", &ks);
  cs->add_key("IS_SYS", &kf);
  if (!cs->begin() || !cs->next()) {
    if (mode != LOCK_NONE) gunlock(lid, (LockT)mode);
    return nullptr;
  }
  Sequence *s = seq_from_row(cs.get(), db);
  s->is_sys = 0;
  cache_add_obj(db, s->schema_id, s->name, s);
  return s;
}

Sequence *open_sequence(int db, int seq_id) {
  if (auto *o = (ZMDBObj *)cache_get_obj(db, seq_id))
    return o->obj_type == OBJT_SEQ ? static_cast<Sequence *>(o) : nullptr;
  ObjNameLock lk(db);
  if (auto *o = (ZMDBObj *)cache_get_obj(db, seq_id))
    return o->obj_type == OBJT_SEQ ? static_cast<Sequence *>(o) : nullptr;
  auto cs = cata_scan(db, SYSTAB_SEQUENCES, "SEQ_ID", seq_id, false);
  if (!cs->begin() || !cs->next()) return nullptr;
  Sequence *s = seq_from_row(cs.get(), db);
  cache_add_obj(db, s->schema_id, s->name, s);
  return s;
}

int64_t get_next_seq_val(Sequence *s) {
  MutexLock g(s->mutex);
  if (!s->mem_only) {
    uint64_t wait_at = 0;
    int64_t v = next_block_val(s, wait_at);
    g.unlock();
    // The reservation's redo is waited for outside the mutex, so that the
    // sessions that reserve meanwhile share the writer's sync.
    if (wait_at != 0) seq_wait_durable(wait_at);
    return v;
  }
  // No block and no bound (one session's; the mutex is never contended);
  // past the 64-bit range it ends.
  int64_t v = s->curr_val, n;
  if (__builtin_add_overflow(v, s->step_val, &n)) zm_raise(ERROR, SEQ_OUT_OF_RANGE, s->name ? s->name : "");
  s->curr_val = n;
  return v;
}

void close_sequence(Sequence *s) {
  if (s == nullptr) return;
  if (s->mem_only) {
    free_sequence(s);
    return;
  }
  void *o = cache_remove_obj(s->db_id, s->obj_id);
  if (o == s) free_sequence(s);
}

Sequence *create_temp_sequence(MemCtx *mem, int64_t start, int64_t step) {
  Sequence *s = new_sequence(mem);
  s->mem_only = 1;
  s->db_id = curr_thd ? curr_thd->db_id : 0;
  s->step_val = step;
  s->cache_val = 2147483647;
  MutexLock g(s->mutex);
  s->curr_val = start;
  s->used_num = 0;
  return s;
}

SeqRemoteIf seq_remote_if_now() {
  SeqRemoteIf s{};
  s.rfc_alloc_seq_cache = g_rfc_alloc.load(std::memory_order_acquire);
  return s;
}
