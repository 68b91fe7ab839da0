// The heap rows a transaction inserted, by command. An inserted row's
// image names no undo item (its undo address is -1), so this record is
// how the snapshot rule (trans_visible.h) learns which command of the
// row's own transaction inserted it.
//
// For each block of a local store the transaction inserted into, the
// first slot each command took there. A heap block's slots only grow (a
// row is appended, never put into a freed slot), so the row in slot s was
// inserted by the last command whose first slot is s or below.
//
// Each block also keeps the highest slot the transaction inserted there,
// for a reader that outlives its command (mark_own_inserts).
//
// Memory: the transaction's `mem`, dropped with it (reset_trans_ctl). At
// every begin_command that no cursor's older snapshot needs it past, the
// earlier commands' entries are aged (age_own_inserts): they keep the
// blocks and their highest slots, not the commands.
// Concurrency: under the transaction's trans_op_lock (the threads bound to
// one transaction may insert side by side).
#pragma once

#include <cstdint>

struct MemCtx;
struct OwnInserts;
struct TransCtl;

// Notes that command t->cmd_no inserted the row at (store_no, blk, slot).
// Raises the out-of-memory error with the lock released.
void note_own_insert(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot);
// The command that inserted the row at (store_no, blk, slot); 0 when no
// noted insert covers it (one from before the record was last dropped).
int32_t own_insert_cmd(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot);
// Forgets every noted insert.
void drop_own_inserts(TransCtl *t);
// The commands below t->cmd_no are no longer told apart: their inserts
// answer 0, as before the record was made.
void age_own_inserts(TransCtl *t);

// For a reader that reads on after this command (a cursor's stage): the
// transaction's inserts so far (t null: none), copied into `mem`, each
// answering 0, and every later one answering `later_cmd` — a slot above a
// block's highest so far, or a block not named. Lent to a record of the
// reader's own as its `own_ins`, it is taken back before that record is
// reset. Raises the out-of-memory error with the lock released.
OwnInserts *mark_own_inserts(TransCtl *t, MemCtx *mem, int32_t later_cmd);
