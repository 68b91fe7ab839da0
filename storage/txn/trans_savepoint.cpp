// Savepoints: create_savepoint, rollback_trans_to (by name and by level)
// and the undo marks of savepoints and command begins.
//
// A transaction that has not written yet keeps no undo: its savepoints get
// no mark, and a later rollback to one of them, finding no mark, takes back
// everything written since, which is all that followed the savepoint.
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_life_int.h"
#include "storage/undo/undo.h"

namespace {

// Byte by byte; with catalog names upper-cased, a-z as A-Z.
bool sp_name_eq(const char *a, const char *b) {
  if (!a || !b) return false;
  const bool caps = g_cata_caps != 0;
  for (;; ++a, ++b) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (caps) {
      if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
      if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
    }
    if (x != y) return false;
    if (!x) return true;
  }
}

// Makes room for name slot `level` (slots 0 .. level).
void sp_names_reserve(TransCtl *t, int32_t level) {
  if (level < t->sp_cap) return;
  int32_t cap = t->sp_cap ? t->sp_cap : 16;
  while (cap <= level) cap *= 2;
  char **n = (char **)mc_alloc0(&t->mem, (uint32_t)(cap * sizeof(char *)));
  if (t->sp_names) {
    memcpy((void *)n, (void *)t->sp_names, (size_t)t->sp_cap * sizeof(char *));
    mc_free(&t->mem, t->sp_names);
  }
  t->sp_names = n;
  t->sp_cap = cap;
}

void free_sp_name(TransCtl *t, int32_t k) {
  if (k < 1 || k >= t->sp_cap || !t->sp_names[k]) return;
  mc_free(&t->mem, t->sp_names[k]);
  t->sp_names[k] = nullptr;
}

void free_sp_names(TransCtl *t, int32_t from, int32_t to) {
  for (int32_t k = from; k <= to; ++k) free_sp_name(t, k);
}

// The counts of levels from..to are dropped: rows inserted after the
// savepoint are gone with the undo, not left as deleted rows.
void drop_level_counts(TransCtl *t, int32_t from, int32_t to) {
  for (RowNumDelta *d = t->row_deltas; d; d = d->next) {
    d->cmd_ins = d->cmd_del = 0;
    for (int32_t k = from < 0 ? 0 : from; k <= to && k < d->ins_by_level.cap; ++k) d->ins_by_level[k] = 0;
    for (int32_t k = from < 0 ? 0 : from; k <= to && k < d->del_by_level.cap; ++k) d->del_by_level[k] = 0;
  }
}

int64_t reg_mark(TransCtl *t, uint16_t kind, int32_t value) {
  uint8_t item[UNDO_HEAD_LEN];
  init_undo_head(item, kind, t->tid, value);
  return reg_undo_item(t, item, UNDO_HEAD_LEN);
}

void tell_nodes_rollback_to(TransCtl *t, int32_t level) {
  (void)wait_sync_finish(t);
  if (trans_has_participants(t)) send_rtrans_ctls(t, RT_ROLLBACK_TO, level);
  if (trans_has_modi_stubs(t)) send_modify_ctls(t, RT_ROLLBACK_TO, level);
}

}  // namespace

int64_t undo_reg_savepoint(TransCtl *t) { return reg_mark(t, UK_SAVEPOINT, (int16_t)t->sp_level); }

int64_t undo_reg_cmd_begin(TransCtl *t) { return reg_mark(t, UK_CMD_BEGIN, t->cmd_no); }

void create_savepoint(const char *name) {
  if (!name) name = "";
  TransCtl *t = curr_trans_rec();
  if (!t->active) begin_trans(true);
  if (t->sp_level >= MAX_SAVEPOINTS) zm_raise(ERROR, 34, MAX_SAVEPOINTS + 1);
  for (int32_t k = 1; k <= t->sp_level && k < t->sp_cap; ++k)
    if (sp_name_eq(t->sp_names[k], name)) free_sp_name(t, k);
  fold_cmd_row_deltas(t);
  sp_names_reserve(t, t->sp_level + 1);
  t->sp_level += 1;
  t->sp_names[t->sp_level] = nullptr;
  if (strlen(name) > (size_t)MAX_SAVEPOINT_NAME) zm_raise(ERROR, 69);
  t->sp_names[t->sp_level] = mc_strdup(&t->mem, name);
  if (!t->no_write) undo_reg_savepoint(t);
  if (trans_has_participants(t)) {
    send_rtrans_ctls(t, RT_SAVEPOINT, t->sp_level);
    trans_answer_wait(t, ANS_PARTICIPANTS);
  }
}

void rollback_trans_to(const char *name) {
  TransCtl *t = curr_trans_rec();
  if (!t) return;
  do_all_on_cmd_err();
  int32_t j = 0;
  if (name)
    for (int32_t k = 1; k <= t->sp_level && k < t->sp_cap; ++k)
      if (sp_name_eq(t->sp_names[k], name)) {
        j = k;
        break;
      }
  if (!j) {
    zm_raise(NOTICE, 36, name ? name : "");
    return;
  }
  tell_nodes_rollback_to(t, j);
  int32_t end = t->sp_level;
  t->sp_level = j;
  if (!t->no_write) undo_trans_to(t, j);
  drop_callbacks_from_level(t, j);
  // The command's start may have been undone with the rest.
  t->cmd_undo_pos = t->last_undo_pos;
  free_sp_names(t, j + 1, end);
  if (trans_has_participants(t)) trans_answer_wait(t, ANS_PARTICIPANTS);
  drop_level_counts(t, j, end);
}

void rollback_trans_to(int level) {
  TransCtl *t = curr_trans_rec();
  tell_nodes_rollback_to(t, level);
  do_all_on_cmd_err();
  int32_t end = t->sp_level;
  // Level 0 or below is the transaction's start.
  t->sp_level = level < 0 ? 0 : level;
  if (!t->no_write) {
    if (level < 1) {
      undo_trans(t);
      if (!undo_log_empty(t->undo_log)) reset_undo_log(t->undo_log);
      // The log fills its block from the start again: a snapshot can no
      // longer tell items apart by their place.
      ++t->blk_gen;
    } else {
      undo_trans_to(t, level);
    }
  }
  drop_callbacks_from_level(t, level < 0 ? 0 : level);
  t->cmd_undo_pos = t->last_undo_pos;
  free_sp_names(t, level + 1, end);
  drop_level_counts(t, level, end);
  if (trans_has_participants(t)) trans_answer_wait(t, ANS_PARTICIPANTS);
}
