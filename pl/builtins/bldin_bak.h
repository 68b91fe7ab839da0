// Backup plans: the rows of SYS_BACKUP_PLANS and SYS_BACKUP_ITEMS that a
// plan runner reads, created, changed and dropped with their consistency
// checks. Nothing here takes a backup.
#pragma once

struct ZMVar;

void bldin_bak_create_plan(ZMVar *args, ZMVar *res);
void bldin_bak_modify_plan_state(ZMVar *args, ZMVar *res);
void bldin_bak_drop_plan(ZMVar *args, ZMVar *res);
void bldin_bak_add_bak_item(ZMVar *args, ZMVar *res);
void bldin_bak_add_inc_item(ZMVar *args, ZMVar *res);
void bldin_bak_add_exp_item(ZMVar *args, ZMVar *res);
void bldin_bak_add_file_item(ZMVar *args, ZMVar *res);
void bldin_bak_drop_item_by_no(ZMVar *args, ZMVar *res);
void bldin_bak_drop_item_by_objname(ZMVar *args, ZMVar *res);
void bldin_bak_modify_plan_curr_item(ZMVar *args, ZMVar *res);
void bldin_bak_modify_item_run_time(ZMVar *args, ZMVar *res);
