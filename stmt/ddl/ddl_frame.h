// The frame every DDL handler runs in: the statement is its own unit of
// work. Construction refuses a statement from inside a trigger (1273,
// nothing touched), commits whatever the user had open and begins the DDL
// transaction. The handler then calls, in its own order, `audit`,
// `lock_catalog` and `check_right`, does its work and calls `finish`,
// which commits, drops the stores queued for after the commit and gives
// the user a fresh transaction of the old kind when one was open.
//
// Leaving the scope without `finish` (an error on the way) forgets the
// queued drops (the rollback keeps those stores in use), rolls back,
// commits, reopens the user's transaction as `finish` would; the error
// itself travels on unchanged. The user's work committed at the start
// stays committed. The thread's schema and user are put back on every
// exit.
//
// The frame holds no mutex; the thread fields it touches are the thread's
// own. Global locks it takes belong to the DDL transaction and end with it.
#pragma once

#include <atomic>
#include <cstdint>

// Security-definition lock (AUDIT, policy statements).
inline uint64_t ddl_secdef_lock_id(int32_t db) { return 0x1100000000000000ull | (uint32_t)db; }
// User-and-role lock (DROP USER, DROP ROLE).
inline uint64_t ddl_user_lock_id(int32_t db) { return 0x1300000000000000ull | (uint32_t)db; }
// Database-creation lock (CREATE and DROP DATABASE).
inline constexpr uint64_t DDL_DB_CREATE_LOCK_ID = 0x1100000000000001ull;
// Object lock: 2 in the top four bits, the database in bits 32-59.
inline uint64_t ddl_obj_lock_id(int32_t db, int32_t obj) {
  return 0x2000000000000000ull | ((uint64_t)((uint32_t)db & 0x0FFFFFFFu) << 32) | (uint32_t)obj;
}

// Called by `finish` between the commit and the queued drops when set: a
// test node ends the process there to show what a kill at that moment
// leaves. Null in the server. Set before requests run or at any time
// (release), read at each finish (acquire).
extern std::atomic<void (*)()> ddl_committed_hook;

class DdlFrame {
 public:
  // Steps up to the DDL transaction's begin. 1273 inside a trigger; an
  // error of the user's commit propagates as it is.
  DdlFrame();
  ~DdlFrame();
  DdlFrame(const DdlFrame &) = delete;
  DdlFrame &operator=(const DdlFrame &) = delete;

  // Queues the audit record of the class when auditing is on, the
  // statement comes from no stored program and the server runs normally.
  void audit(int audit_class, int32_t schema, int32_t obj, const char *name, int obj_kind, int action);
  // The database's catalog lock (db_ddl_lock_id), X, waiting without
  // limit.
  void lock_catalog();
  // Object lock X; `wait` in ms, -1 without limit. False when not granted.
  bool lock_object(int32_t obj, int wait);
  // 168 when the user may not act.
  void check_right(int32_t obj, int32_t schema, int32_t owner, int kind, int action);
  // Commit, queued drops, the user's transaction reopened.
  void finish();

  // The DDL transaction has committed (an error of `finish` after this
  // point leaves the change in place).
  bool committed() const { return done_; }
  int32_t db() const { return db_; }
  int32_t user() const { return user_; }

 private:
  void reopen();

  int32_t db_, user_, schema_;
  bool was_active_, was_deferred_;
  bool done_ = false;
};
