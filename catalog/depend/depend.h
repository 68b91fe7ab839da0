// Object dependencies: one SYS_DEPENDS row per use, object 2 (OBJ_TYPE2,
// OWNER_ID2, OBJ_ID2) depends on object 1 (OBJ_TYPE1, OWNER_ID1, OBJ_ID1);
// a row whose two types are 5 records a foreign key of table 2 on table 1.
// reg_depend never stores OBJ_ID1 = OBJ_ID2 and stores a pair once.
//
// The walk (get_depend_list) is breadth first over all rows of the
// database, level by level: a dependant enters the result once, with the
// first edge found, and rows leading back to the start are skipped, so a
// cycle ends; the dependants of tables and indexes are not followed.
//
// Locking (lock_depend_objs and the `lock` forms): X global locks (id
// 0x2 | db << 32 | id) on the object, the tables it refers to by foreign
// keys (type 5), then per edge in walk order: an index's table, a
// trigger's table (not a view's), any other dependant itself. Each waits
// at most `wait` ms (negative: no limit); one not granted raises 874 at
// level 3 and the locks taken before stay with the transaction.
//
// Invalidation (invalidate_obj) by the dependant's type: a table closes
// (and notice 32 goes) only when it depends on a program or type (7, 18,
// 19); programs and types close, turn invalid and (notify) notice 26;
// a view closes, turns invalid with `views_too`, and (notify) notice 26;
// an index turns invalid in SYS_INDEXES and in its cached table, notice 12
// always; a trigger turns invalid, (notify) notice 26, and is reloaded in
// the cached table or view it belongs to, with notice 24. Reloading a
// trigger belongs to the stored-program layer (set_trig_reload); without
// it a trigger that must be reloaded raises 245.
//
// The tests (check_*) raise nothing of their own. Everything runs in the
// caller's DDL transaction; errors of the row operations and handlers
// pass on.
#pragma once

#include <cstdint>
#include <vector>

struct DependObj {
  int32_t obj_type1;
  int32_t obj_id1;
  int32_t obj_type2;
  int32_t obj_id2;
};
using DependList = std::vector<DependObj>;

void reg_depend(int db, int type1, int owner1, int id1, int type2, int owner2, int id2);
// What obj depends on (OBJ_ID2 = obj).
void remove_depend(int db, int obj);
// What depends on obj (OBJ_ID1 = obj); table-on-table rows only with all.
void remove_depended(int db, int obj, bool all);
bool check_depend(int db, int obj);
// Whether a table or an index depends on obj (any of its rows).
bool check_tab_depend(int db, int obj);
// Whether an object of another owner depends on one of the user's.
bool check_user_depend(int db, int user);

DependList get_depend_list(int db, int obj);
DependList get_depend_list(int db, int type, int obj, int wait, bool lock, bool unused);
void lock_depend_objs(int db, int type, int obj, int wait);
void invalidate_obj(int db, const DependObj &edge, bool notify, bool views_too);
void invalidate_depend_list(int db, DependList &edges, bool notify, bool views_too);
void invalidate_depend_objs(int db, int type, int obj, int wait, bool lock, bool notify, bool views_too);
void close_depend_objs(int db, int type, int obj, int wait, bool lock, bool notify);
void ddl_notify_reopen_trig(int db, int obj);

// Reloads a trigger in its cached table or view (close, then open);
// filled by the stored-program layer; null unsets.
using TrigReloadFn = void (*)(void *owner, int trig_id);
// Filled by: nothing yet; waits for the procedural language (triggers).
void set_trig_reload(TrigReloadFn fn);

// The lock id of a catalog object.
inline uint64_t depend_lock_id(int db, int obj) {
  return 0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)obj;
}

// Fills the table DDL's dependency doors with these operations.
void install_depend_doors();
