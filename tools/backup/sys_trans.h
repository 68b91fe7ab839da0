// The transaction side of a system backup, apart from the front end's
// headers (both name a different enable_new_trans).
#pragma once

#include <cstdint>

// The redo position a backup must be replayed from: the checkpoint's, or
// online the first position of the oldest transaction that has written.
int64_t sys_backup_start_xpos(bool online);
// Holds back (true) or lets go new transactions.
void sys_hold_new_trans(bool hold);
