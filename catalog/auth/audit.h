// Audit definitions (SYS_AUDIT_DEFS rows, AUDIT and NOAUDIT) and audit
// records (rows of SYSAUDITOR.SYS_AUDIT_RESULTS and SYSSSO.SYS_AUDIT_RESULTS).
//
// Definition rows change in the caller's transaction, under the cluster
// lock audit_lock_id(db) that the AUDIT executor takes around create_audit
// and drop_audit (del_obj_audits and del_user_audits take it themselves);
// this node's cache changes at once, the others through notices 50-52.
//
// Records: an audited operation asks find_audit_def (audit_cache.h) and,
// on a non-zero setting, queues the record with audit_reg; the record is
// written when the command ends, and an error while writing is traced
// under "AUDIT" and never changes the command's outcome.
#pragma once

#include <cstdint>
#include <string>

struct Table;
struct Record;

inline constexpr uint64_t audit_lock_id(int db) { return 0x1100000000000000ull | (uint32_t)db; }

// DDL notice actions owned here.
inline constexpr int DDL_ACT_AUDIT_ADD = 50;
inline constexpr int DDL_ACT_AUDIT_DEL = 51;
inline constexpr int DDL_ACT_AUDIT_DROP = 52;

// The definition mask of `items` (bit t = audit type t) at `setting` (1 to
// 3): setting << 2t for each t.
uint64_t audit_items_mask(uint64_t items, int setting);

// AUDIT: makes the result tables when missing, ORs the mask into the
// (db, user, obj) row (inserted when absent), the cache, and notice 50.
void create_audit(int db, int32_t user, int32_t obj, uint64_t items, int16_t setting);
// NOAUDIT: clears exactly the named bits; the row goes when none is left.
// No row: nothing changes and nothing is sent.
void drop_audit(int db, int32_t user, int32_t obj, uint64_t items, int16_t setting);
void load_all_audits(int db);
// A new database's result tables (security_level > 0), each made when
// missing. Called once the database's creation has committed: the
// statement runner works in a transaction of its own, which sees only
// committed catalog rows.
void make_audit_results(int db);
// Deletes the rows only: the database's cache entries go when it is taken
// offline (cache_remove_db_audit).
void drop_all_audits(int db);
void del_obj_audits(int db, int32_t obj);
void del_user_audits(int db, int32_t user);
// A change made on another node: 50 add, 51 remove, 52 an object's or a
// user's definitions (read from the rows, which the sender deletes after
// the notice). Other actions are ignored.
void on_audit_notify(int action, int db, int32_t user, int32_t obj, uint64_t mask);

// Queues a record on the running command: when = 1 written if the command
// succeeds, 2 if it fails, otherwise whatever its end. obj_name may be
// null; it is copied.
void audit_reg(int audit_type, int db, int32_t schema, int32_t obj, const char *obj_name, int obj_type,
               int action, int when);
// Writes one record now (logins call it directly with the client address).
void insert_audit_row(int audit_type, int db, int32_t schema, int32_t obj, const char *obj_name,
                      int16_t obj_type, int16_t action, int32_t user, bool success, uint32_t client_addr);

// Which result tables take a record: bit 0 SYSAUDITOR's, bit 1 SYSSSO's.
// Logins go to both; other records of SYSDBA to both, of SYSAUDITOR only to
// SYSSSO's, of anyone else only to SYSAUDITOR's.
int audit_targets(int audit_type, int32_t user);
// The statement text as stored in SQL_TEXT: passwords masked, converted
// from the client's character set to the database's, cut at the last
// whole character within 1024 bytes. Character sets by registry record
// (null: no conversion).
struct CharSet;
std::string audit_sql_text(const CharSet *from, const CharSet *to, const char *text);

// The door to the table layer and the internal SQL runner, filled by those
// subsystems when they start. Until then every call raises 245.
// Filled by: server/audit_doors.cpp `fill_audit_doors` (open_result_table,
//  close_result_table, run_internal_sql, import_row); server/auth_login.cpp
//  `install_auth_login_if` (session_client_ip).
struct AuditIf {
  // SYS_AUDIT_RESULTS of the schema (2 SYSSSO, 3 SYSAUDITOR) of db, opened
  // for rows to be added (IX); null when the table does not exist.
  Table *(*open_result_table)(int db, int32_t schema_id);
  void (*close_result_table)(Table *tab);
  // Runs `sql` in db as the system user (-1) in schema_id with the UTF-8
  // character set, putting the session's database, schema and user back.
  void (*run_internal_sql)(int db, int32_t schema_id, const char *sql);
  // Stores the row by the bulk import path (flag 64), kept when the
  // failing command's changes are undone.
  void (*import_row)(Table *tab, Record *rec);
  // The calling session's client address (IPv4, host order) when its
  // connection is a network one; 0 otherwise.
  uint32_t (*session_client_ip)();
};
// Members left null keep what was set before.
void set_audit_if(const AuditIf &aif);
// The installed table (the start-up check of the doors).
AuditIf audit_if_now();
void reset_audit_if();
