// The frame of an automatic or fast analysis: a transaction of its own in
// a record from the pool, the analysed database as the thread's current
// one, and the thread's standard clean-up when the analysis fails.
#pragma once

#include <cstdint>

#include "base/thd.h"

struct TransCtl;
struct CharSet;

class AnaTrans {
 public:
  // Takes a record (this node as its node), binds the thread to it and
  // begins a writing transaction.
  AnaTrans();
  // Rolls back what was neither committed nor cleaned up, binds the
  // thread back to its own record, gives the record back, and restores
  // the thread's database and character sets.
  ~AnaTrans();
  AnaTrans(const AnaTrans &) = delete;
  AnaTrans &operator=(const AnaTrans &) = delete;

  // Makes `db` the thread's database and `cs` (when given) its character set.
  void use_db(int32_t db, const CharSet *cs);
  // Commits and binds back to the thread's own record.
  void commit();
  // After an error of `level`: releases the latches and held resources
  // taken since the start (the caller's stay), runs the command's error callbacks, then by level:
  // 4 (killed) waits until the killer left the record, 7 rolls back and
  // re-arms the signal handlers, any other rolls back. A clean-up that
  // fails itself deactivates the transaction and frees its locks instead.
  void fail(int level);

 private:
  Thd *thd_;
  TransCtl *own_;
  TransCtl *rec_;
  bool ended_ = false;
  int32_t latch_depth_;
  HeldRes mark_{};  // on the held-resource list: what lies before it is the analysis's
  int32_t saved_db_;
  const CharSet *saved_client_cs_, *saved_db_cs_;
  void rollback_quietly();
};
