// Transactions of a system backup (sys_trans.h).
#include "tools/backup/sys_trans.h"

#include "storage/file/ctl_file.h"
#include "storage/txn/trans.h"

int64_t sys_backup_start_xpos(bool online) {
  int64_t start = g_ctl_var.chkpt_xpos;
  if (online) {
    long t0 = 0;
    // On -1 the checkpoint position stays; any other result replaces it, without comparing which
    // of the two is lower.
    long x = get_trans_min_xpos(t0);
    if (x != -1) start = x;
  }
  return start;
}

void sys_hold_new_trans(bool hold) { enable_new_trans(!hold); }
