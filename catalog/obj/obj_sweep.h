// Sweeps over the objects of a schema or of a user (SYS_OBJECTS rows by
// SCHEMA_ID or USER_ID): dropping them all, giving them all to another
// owner, and on a node that hears of a schema's new owner (notice 8)
// giving it the schema's cached objects. Each sweep buffers its rows
// first, so the per-object operations may change SYS_OBJECTS meanwhile;
// they run in the caller's transaction under its locks.
//
// The drops refuse with 1114 (naming the object) before anything is
// dropped when the current transaction, or one it is nested in, holds the
// lock of one of the objects (a table it has used).
#pragma once

void drop_schema_objs(int db, int schema_id);
void drop_user_objs(int db, int user_id);
void chg_schema_objs_owner(int db, int schema_id, int new_owner);
void chg_user_objs_owner(int db, int user_id, int new_owner);
void on_chg_schema_objs_owner(int db, int schema_id, int new_owner);
