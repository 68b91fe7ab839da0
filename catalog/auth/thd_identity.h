// The calling thread's identity (database, schema, user and database
// character set) kept for a scope and put back at its end, also on an
// error: catalog work done on an object's or the system's behalf sets the
// identity it acts under through thd() and leaves the session's as it was.
// Without a thread record (thd() nullptr) there is nothing to keep.
#pragma once

#include <cstdint>

#include "base/pub_field.h"
#include "base/thd.h"

struct CharSet;

class ThdIdentity {
 public:
  ThdIdentity() : t_(curr_thd) {
    if (!t_) return;
    db_ = t_->db_id;
    schema_ = t_->schema_id;
    user_ = t_->user_id;
    cs_ = t_->db_cs;
  }
  ~ThdIdentity() {
    if (!t_) return;
    pub_store(t_->db_id, db_);
    t_->schema_id = schema_;
    t_->user_id = user_;
    t_->db_cs = cs_;
  }
  ThdIdentity(const ThdIdentity &) = delete;
  ThdIdentity &operator=(const ThdIdentity &) = delete;

  Thd *thd() const { return t_; }

  // Acts as `user` in `schema` of database `db` until the scope ends: the
  // database character set follows the database (UTF-8 when it has none).
  void act_as(int32_t db, int32_t schema, int32_t user);

 private:
  Thd *t_;
  int32_t db_ = 0, schema_ = 0, user_ = 0;
  const CharSet *cs_ = nullptr;
};
