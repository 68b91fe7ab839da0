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
// Memory: the transaction's `mem`, dropped with it (reset_trans_ctl) and
// at every begin_command that no cursor's older snapshot needs it past.
// Concurrency: under the transaction's trans_op_lock (the threads bound to
// one transaction may insert side by side).
#pragma once

#include <cstdint>

struct TransCtl;

// Notes that command t->cmd_no inserted the row at (store_no, blk, slot).
// Raises the out-of-memory error with the lock released.
void note_own_insert(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot);
// The command that inserted the row at (store_no, blk, slot); 0 when no
// noted insert covers it (one from before the record was last dropped).
int32_t own_insert_cmd(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot);
// Forgets every noted insert.
void drop_own_inserts(TransCtl *t);
