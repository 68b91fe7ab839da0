// The undo blocks a transaction's log took since its latest command began
// (undo.h): an open hash of block addresses in the transaction's `mem`,
// which a command's snapshot asks instead of reading the undo item of
// every own row version it meets.
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo.h"

struct UndoBlks {
  uint32_t cap;  // a power of two
  uint32_t num;
  uint64_t *keys;  // UB_KEY_USED | space << 32 | block; 0 empty
};

namespace {

constexpr uint64_t UB_KEY_USED = 1ull << 63;
constexpr uint32_t UB_FIRST_CAP = 64;

uint64_t ub_key(uint32_t space, uint32_t blk) { return UB_KEY_USED | (uint64_t)space << 32 | blk; }

uint64_t *ub_slot(uint64_t *keys, uint32_t cap, uint64_t key) {
  for (uint32_t i = (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> 40) & (cap - 1);; i = (i + 1) & (cap - 1))
    if (keys[i] == key || keys[i] == 0) return &keys[i];
}

}  // namespace

void note_undo_blk(TransCtl *t, uint32_t space, uint32_t blk) {
  MemCtx *mem = &t->mem;
  UndoBlks *s = t->cmd_blks;
  if (!s) {
    s = (UndoBlks *)mc_alloc0(mem, sizeof(UndoBlks));
    s->keys = (uint64_t *)mc_alloc0(mem, (uint32_t)(sizeof(uint64_t) * UB_FIRST_CAP));
    s->cap = UB_FIRST_CAP;
    t->cmd_blks = s;
  }
  uint64_t key = ub_key(space, blk);
  if (*ub_slot(s->keys, s->cap, key) == key) return;
  if ((s->num + 1) * 2 > s->cap) {
    uint32_t cap = s->cap * 2;
    auto *keys = (uint64_t *)mc_alloc0(mem, (uint32_t)(sizeof(uint64_t) * cap));
    for (uint32_t i = 0; i < s->cap; ++i)
      if (s->keys[i]) *ub_slot(keys, cap, s->keys[i]) = s->keys[i];
    mc_free(mem, s->keys);
    s->keys = keys;
    s->cap = cap;
  }
  *ub_slot(s->keys, s->cap, key) = key;
  ++s->num;
}

bool undo_blk_taken(TransCtl *t, uint32_t space, uint32_t blk) {
  MutexLock g(trans_op_mutex(t));
  const UndoBlks *s = t->cmd_blks;
  if (!s) return false;
  uint64_t key = ub_key(space, blk);
  return *ub_slot(s->keys, s->cap, key) == key;
}

void clear_undo_blks(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  UndoBlks *s = t->cmd_blks;
  if (!s) return;
  mc_free(&t->mem, s->keys);
  mc_free(&t->mem, s);
  t->cmd_blks = nullptr;
}

int64_t undo_fill_point(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  if (!use_undo_space) return t->last_undo_pos;
  const UndoLog *log = t->undo_log;
  if (!log || log->head_no == 0 || log->curr_unit <= 0) return UNDO_NONE;
  return make_undo_addr(log->space, log->blk_no, (uint16_t)log->used);
}
