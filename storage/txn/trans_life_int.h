// Shared helpers of the transaction lifecycle files (trans_*.cpp), not for
// other subsystems: the answer wait of a transaction's end and the switch
// of a reading transaction to writing.
#pragma once

#include "base/thd.h"
#include "storage/sto_thd.h"

struct TransCtl;

// The calling thread's current transaction record.
inline TransCtl *curr_trans_rec() { return sto_thd(curr_thd)->curr_trans; }

// Waits until every node told about the transaction has answered
// (answered counter >= sent counter), or the thread is killed (error 1,
// level 4). Wait states 24 (participants) and 25 (modify-log nodes).
enum AnswerKind { ANS_PARTICIPANTS, ANS_MODIFY };
void trans_answer_wait(TransCtl *trans, AnswerKind kind);

// An active reading transaction becomes a writing one: its own X lock,
// then its begin record.
void trans_start_writing(TransCtl *trans);

// Is the participant list not empty (under the record's trans_op_lock).
bool trans_has_participants(TransCtl *trans);
bool trans_has_modi_stubs(TransCtl *trans);
// Takes the modify-log stubs off the record and returns them to the pool.
void trans_free_modi_stubs(TransCtl *trans);
