// CREATE, ALTER and DROP of sequences, the SERIAL columns' sequences and
// the registrations of the kind.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_qual.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/seq/seq_int.h"
#include "catalog/syn/synonym.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_fields.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap_seq.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/glock_if.h"
#include "types/late_hooks.h"

namespace {

constexpr int kMaxBelowMin = 862, kStartOutside = 958, kNoSysDrop = 880, kSeqDepended = 889;
constexpr int kActCreate = 10, kActAlter = 26, kSeqActDrop = 32;
// The lock's kind fills the top byte and the low 32 bits are zero, so or-ing in the database
// number gives each database its own name lock.
constexpr uint64_t kNameLock = 0x1200000000000000ull;

uint64_t curr_tid() {
  Thd *t = curr_thd;
  TransCtl *tr = t && t->sto ? sto_thd(t)->curr_trans : nullptr;
  return tr ? tr->tid : 0;
}

// An option's text as a number: 71 when it is none, 73 out of range.
int64_t parse_num(const char *text, int64_t lo, int64_t hi) {
  const char *p = text;
  while (*p == ' ') ++p;
  if (*p == 0) zm_raise(ERROR, ERR_DATA_FORMAT);
  // strtoll sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // make a good number fail.
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(p, &end, 10);
  while (end && *end == ' ') ++end;
  if (end == p || (end && *end != 0)) zm_raise(ERROR, ERR_DATA_FORMAT);
  // The errno test is needed even with full 64-bit bounds: a text past the range comes back as
  // LLONG_MAX or LLONG_MIN, which lies within lo and hi.
  if (errno == ERANGE || v < lo || v > hi) zm_raise(ERROR, ERR_DATA_LEN);
  return v;
}

int64_t parse_i8(const char *t) { return parse_num(t, LLONG_MIN, LLONG_MAX); }
int32_t parse_i4(const char *t) { return (int32_t)parse_num(t, INT32_MIN, INT32_MAX); }

// The checks of CREATE and ALTER in their order; the bounds' difference
// is taken exactly.
void check_values(const char *name, bool cycle, int64_t value, int64_t lo, int64_t hi, int64_t step, int32_t cache) {
  if (lo > hi) zm_raise(ERROR, kMaxBelowMin);
  if (value < lo || value > hi) zm_raise(ERROR, kStartOutside);
  // 128 bits, because bounds of LLONG_MIN and LLONG_MAX differ by 2^64 - 1, and the magnitude of a
  // step of LLONG_MIN does not fit in a signed 64-bit value either.
  __int128 diff = (__int128)hi - (__int128)lo;
  __int128 inc = step < 0 ? -(__int128)step : (__int128)step;
  // Equal bounds give a difference of 0, so any nonzero step is refused. The caller must have
  // ruled out a step of 0, since the cache test below divides by it.
  if (inc > diff) zm_raise(ERROR, ERR_SEQ_7015);
  // A block of no values would hand out one value for ever.
  if (cache == 0) zm_raise(ERROR, ERR_SEQ_7013, "CACHE");
  if (cache < 0) zm_raise(ERROR, ERR_DATA_LEN);
  // One cycle holds diff / inc + 1 values; without CYCLE that is no limit. Bounds 1 to 10 with
  // step 3 give 9 / 3 = 3, so a cache of 4 (1, 4, 7, 10) passes and 5 is refused.
  if (cycle && (__int128)(cache - 1) > diff / inc) zm_raise(ERROR, ERR_SEQ_7012, name ? name : "");
}

void set_seq_row(Record *r, Table *t, bool cycle, int64_t curr, int64_t lo, int64_t hi, int64_t step, int32_t cache) {
  set_field_bool(r, t, "IS_CYCLE", cycle ? 1 : 0);
  set_field_i4(r, t, "CACHE_VAL", cache);
  set_field_i8(r, t, "CURR_VAL", curr);
  set_field_i8(r, t, "MAX_VAL", hi);
  set_field_i8(r, t, "MIN_VAL", lo);
  set_field_i8(r, t, "STEP_VAL", step);
}

void lock_x(int db, int id) {
  if (glock(tab_lock_id(db, id), LOCK_X, ddl_timeout) == 0) zm_raise(ERROR, 874);
}

}  // namespace

// Schema and owner are settled first, then the name is tested under the name lock and the values
// are checked before an id is drawn. The two catalog rows follow under the object lock, and the
// cached record comes last because it needs the row's position.
int cmd_create_sequence(int db, const char *name, int owner, bool cycle, int64_t start, int64_t min_val,
                        int64_t max_val, int64_t step, int32_t cache, bool is_sys, const char *comment) {
  if (owner == 0) owner = cata_curr_user();
  int schema = 1, id = 0;
  std::string sname;
  if (name != nullptr) {
    schema = cata_curr_schema();
    sname = split_obj_name(db, name, schema, 3);
    // A leading $ is kept for the generated names of system sequences, so a user's sequence cannot
    // collide with one of them.
    if (sname.empty() || sname[0] == '$') zm_raise(ERROR, OBJ_NAME_ERR, name);
    if (!sys_check_auth(db, cata_curr_user(), 0, schema, get_schema_owner(db, schema), (int8_t)OBJT_SEQ, kActCreate))
      zm_raise(ERROR, ERR_NO_AUTH);
    if (!schema_exists(db, schema)) {
      // A one-part name in the user's own schema, made on first use.
      char *uname = get_user_name(db, schema);
      std::string u = uname ? uname : "";
      cata_free_text(uname);
      if (u.empty()) zm_raise(ERROR, SCHEMA_NOT_EXIST, name);
      create_schema(db, u.c_str(), schema, true, false, nullptr);
    }
    // A user's own schema carries the user's id as its number. User 7 creating in schema 7 stays
    // the owner; in schema 9 the sequence goes to the owner of schema 9.
    if (owner != schema) owner = get_schema_owner(db, schema);
    uint64_t name_lock = kNameLock | (uint32_t)db;
    // The lookup happens under the lock so that two creates cannot both find the name free. Only
    // the branch for a taken name releases it here; otherwise it still covers the SYS_OBJECTS row
    // written below.
    glock(name_lock, LOCK_X, -1);
    if (get_obj_info(db, schema, sname.c_str()).obj_type != 0) {
      gunlock(name_lock, LOCK_X);
      zm_raise(ERROR, OBJ_EXIST, sname.c_str());
    }
    check_values(sname.c_str(), cycle, start, min_val, max_val, step, cache);
    id = alloc_oid(db);
  } else {
    check_values(nullptr, cycle, start, min_val, max_val, step, cache);
    id = alloc_oid(db);
    char buf[32];
    snprintf(buf, sizeof buf, "$SYS_SEQ_%d", id);
    sname = buf;
  }
  glock(tab_lock_id(db, id), LOCK_X, -1);

  Table *t = open_sys_table(SYSTAB_SEQUENCES);
  CataRec cr(t);
  Record *r = cr.p();
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", schema);
  set_field_i4(r, t, "USER_ID", owner);
  set_field_i4(r, t, "SEQ_ID", id);
  set_field_str(r, t, "SEQ_NAME", sname.c_str());
  set_seq_row(r, t, cycle, start, min_val, max_val, step, cache);
  set_field_bool(r, t, "IS_ORDER", 0);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load(std::memory_order_relaxed));
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  set_field_bool(r, t, "VALID", 1);
  if (comment && *comment) set_field_str(r, t, "COMMENTS", comment);
  ROWID rid{};
  insert_table_row(t, r, &rid, 0);
  reg_obj_info(db, owner, schema, id, sname.c_str(), OBJT_SEQ, is_sys);

  Sequence *s = new_sequence(cata_mem);
  s->obj_id = id;
  s->db_id = db;
  s->schema_id = schema;
  s->user_id = owner;
  s->row_ver = curr_tid();
  s->name = mc_strdup(cata_mem, sname.c_str());
  s->is_sys = is_sys ? 1 : 0;
  s->row_pos = rid.pos;
  s->max_val = max_val;
  s->min_val = min_val;
  s->step_val = step;
  s->cache_val = cache;
  s->is_cycle = cycle ? 1 : 0;
  {
    MutexLock g(s->mutex);
    s->curr_val = start;
    // A count equal to the cache size means no block is held, so the first NEXTVAL reserves one
    // from the row, whose CURR_VAL is the start value.
    s->used_num = cache;
  }
  cache_add_obj(db, schema, s->name, s);
  // A create that rolls back leaves no cached sequence behind.
  reg_undo_open_obj(db, id);
  return id;
}

int cmd_create_sequence(const char *name, bool cycle, const char *start, const char *min_val, const char *max_val,
                        const char *increment, const char *cache, const char *comment) {
  int64_t step = 1;
  if (increment) {
    step = parse_i8(increment);
    if (step == 0) zm_raise(ERROR, ERR_SEQ_7013, "INCREMENT");
  }
  // The defaults follow the direction of the step. An increment of -2 alone gives bounds LLONG_MIN
  // to -1 and a start of -1, so the values run -1, -3, -5; a positive step starts at the lower
  // bound, 1 by default.
  int64_t lo = min_val ? parse_i8(min_val) : (step > 0 ? 1 : LLONG_MIN);
  int64_t hi = max_val ? parse_i8(max_val) : (step < 0 ? -1 : LLONG_MAX);
  int64_t first = start ? parse_i8(start) : (step > 0 ? lo : hi);
  int32_t c = cache ? parse_i4(cache) : 1;
  // The bounds are checked before the numeric form resolves the name.
  std::string plain = name ? name : "";
  const char *dot = strrchr(plain.c_str(), '.');
  check_values(dot ? dot + 1 : plain.c_str(), cycle, first, lo, hi, step, c);
  int db = curr_thd ? curr_thd->db_id : 0;
  return cmd_create_sequence(db, name, cata_curr_user(), cycle, first, lo, hi, step, c, false, comment);
}

// The options not given keep the values of the cached record, and the merged set is checked as a
// whole before the row is touched. The object lock comes before the open, which therefore asks for
// none.
int cmd_alt_sequence(int db, const char *name, int cycle, const char *curr_val, const char *min_val,
                     const char *max_val, const char *increment, const char *cache) {
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_SEQ) zm_raise(ERROR, ERR_SEQ_NO_EXIST, name);
  int id = (int)oi.obj_id;
  lock_x(db, id);
  close_depend_objs(db, OBJT_SEQ, id, ddl_timeout, true, true);
  Sequence *s = open_sequence(db, 0, name, LOCK_NONE);
  if (s == nullptr) zm_raise(ERROR, ERR_SEQ_NO_EXIST, name);
  if (!sys_check_auth(db, cata_curr_user(), id, s->schema_id, s->user_id, (int8_t)OBJT_SEQ, kActAlter))
    zm_raise(ERROR, ERR_NO_AUTH);
  bool cyc = s->is_cycle != 0;
  int64_t lo = s->min_val, hi = s->max_val, step = s->step_val;
  int32_t c = s->cache_val;
  if (cycle == 1) cyc = true;
  if (cycle == 2) cyc = false;
  if (increment) {
    step = parse_i8(increment);
    if (step == 0) zm_raise(ERROR, ERR_SEQ_7013, "INCREMENT");
  }
  if (min_val) lo = parse_i8(min_val);
  if (max_val) hi = parse_i8(max_val);
  bool has_curr = curr_val != nullptr;
  int64_t now = 0;
  if (has_curr) now = parse_i8(curr_val);
  if (cache) c = parse_i4(cache);
  {
    MutexLock g(s->mutex);
    // Without a new current value this node's own serves for the check only and is not written to
    // the row. Raising the minimum to 100 while it stands at 40 is refused as outside the bounds.
    if (!has_curr) now = s->curr_val;
  }
  check_values(s->name, cyc, now, lo, hi, step, c);

  // The stored current value stays ahead of every block any node holds:
  // only a given current value replaces it. The blocks held go (here at
  // once, on the other nodes with the notice), so no value repeats.
  auto cs = cata_scan(db, SYSTAB_SEQUENCES, "SEQ_ID", id, true);
  if (cs->begin() && cs->next()) {
    Table *t = cs->table();
    CataRec cr(t);
    Record *r = cr.p();
    if (cycle != 0) set_field_bool(r, t, "IS_CYCLE", cyc ? 1 : 0);
    set_field_i8(r, t, "MAX_VAL", hi);
    set_field_i8(r, t, "MIN_VAL", lo);
    set_field_i8(r, t, "STEP_VAL", step);
    set_field_i4(r, t, "CACHE_VAL", c);
    if (has_curr) set_field_i8(r, t, "CURR_VAL", now);
    // This node reserves nothing while the row changes.
    MutexLock g(s->mutex);
    // The row is written before the cached record, so an update that raises leaves the record with
    // its old values.
    cs->update(r);
    s->max_val = hi;
    s->min_val = lo;
    s->step_val = step;
    s->is_cycle = cyc ? 1 : 0;
    s->cache_val = c;
    if (has_curr) s->curr_val = now;
    // This must equal the new cache size. With an old cache of 5 used up and a new one of 10, a
    // count left at 5 would hand out five values nobody reserved. If values 1 to 5 were held and
    // two used, the row stands at 6, so the next value is 6 and 3 to 5 are skipped.
    s->used_num = c;
  }
  if (!s->is_sys) ddl_notify(db, id, NT_CHANGED, 0, nullptr);
  return id;
}

// A mode other than 0 skips the rights check, the dependency check and the log entry, but a system
// sequence is refused in every mode.
void drop_sequence(int db, const char *name, int mode) {
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_SEQ) zm_raise(ERROR, ERR_SEQ_NO_EXIST, name);
  if (oi.is_sys) zm_raise(ERROR, kNoSysDrop);
  if (mode == 0) {
    if (!sys_check_auth(db, cata_curr_user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id, (int8_t)OBJT_SEQ,
                        kSeqActDrop))
      zm_raise(ERROR, ERR_NO_AUTH);
    if (check_depend(db, (int)oi.obj_id)) zm_raise(ERROR, kSeqDepended, name);
  }
  drop_sequence(db, oi);
  if (mode == 0) cata_log_captured(10, db, (int)oi.schema_id, OBJT_SEQ, (int)oi.obj_id);
}

// The list of dependents is read first, because remove_depend comes before the list is used, and
// they are invalidated last, once the sequence's rows are gone. Rights and dependencies are not
// checked here; the form by name does that.
void drop_sequence(int db, const ObjInfo &oi) {
  int id = (int)oi.obj_id;
  DependList deps = get_depend_list(db, OBJT_SEQ, id, ddl_timeout, true, false);
  ddl_notify(db, id, NT_DROPPED, 0, nullptr);
  std::string name = oi.obj_name ? oi.obj_name : "";
  del_obj_audits(db, id);
  drop_synonym_of(db, (int)oi.schema_id, name.c_str());
  tab_ddl_if().remove_acls(db, id, OBJT_SEQ);
  remove_depend(db, id);
  if (auto *o = (ZMDBObj *)cache_get_obj(db, id); o != nullptr && o->obj_type == OBJT_SEQ)
    close_sequence(static_cast<Sequence *>(o));
  {
    ZMVar kn = text_key(name.c_str()), ks = int_key((int32_t)oi.schema_id);
    std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_SEQUENCES), "SEQ_NAME", &kn, true));
    cs->add_key("SCHEMA_ID", &ks);
    if (cs->begin() && cs->next()) cs->remove();
  }
  delete_obj_info(db, id);
  invalidate_depend_list(db, deps, true, true);
}

// Removes the two catalog rows only. A copy in this node's cache and the notice to the other nodes
// are the caller's business, as in drop_serial below.
void cata_drop_serial(int db, int seq_id) {
  auto cs = cata_scan(db, SYSTAB_SEQUENCES, "SEQ_ID", seq_id, true);
  if (cs->begin() && cs->next()) cs->remove();
  delete_obj_info(db, seq_id);
}

namespace {

const SeqHooks kSeqHooks = {
    [](int32_t db, int32_t seq_id, int64_t *out) {
      // Opening by id takes no object lock and loads the sequence into the cache on first use.
      // When there is none, the result is false and the output stays untouched.
      Sequence *s = open_sequence(db, seq_id);
      if (s == nullptr) return false;
      *out = get_next_seq_val(s);
      return true;
    },
};

}  // namespace

void install_sequences() {
  set_seq_hooks(&kSeqHooks);
  set_obj_closer(OBJT_SEQ, [](ZMDBObj *o, int) { close_sequence(static_cast<Sequence *>(o)); });
  set_obj_dropper(OBJT_SEQ, [](int db, const ObjInfo &oi) { drop_sequence(db, oi); });
  TabFieldIf f{};
  f.open_sequence = [](int32_t db, int32_t id) { return open_sequence(db, id); };
  f.create_temp_sequence = [](MemCtx *mem, int64_t start, int64_t step) { return create_temp_sequence(mem, start, step); };
  set_tab_field_if(f);
  // The current table is read, one entry replaced and the whole written back, so that entries
  // installed by others survive.
  TabDdlIf d = tab_ddl_if();
  // A SERIAL column's sequence goes with its table: its rows, this node's
  // copy and the other nodes' copies.
  d.drop_serial = [](int32_t db, int32_t id) {
    if (auto *o = (ZMDBObj *)cache_get_obj(db, id); o != nullptr && o->obj_type == OBJT_SEQ)
      close_sequence(static_cast<Sequence *>(o));
    ddl_notify(db, id, NT_DROPPED, 0, nullptr);
    cata_drop_serial(db, id);
  };
  set_tab_ddl_if(d);
}
