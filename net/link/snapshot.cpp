// Snapshots over database links (snapshot.h).
#include "net/link/snapshot.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_remote.h"
#include "catalog/table/table.h"
#include "net/link/dl_client.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "storage/txn/lock.h"
#include "text/charset.h"

namespace {

// The refresh period when a snapshot gives none (seconds).
constexpr int32_t DEFAULT_SYNC_PERIOD = 600;
constexpr int64_t USECS = 1000000;
constexpr int MAX_KEY_COLS = 9;

// Raises instead of returning null, so callers use the table without a check.
Table *sys_tab(const char *name) {
  int pos = sys_tab_pos(name);
  Table *t = pos >= 0 ? sys_tables[pos] : nullptr;
  if (t == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

// Database 3 and snapshot 7 give 0x2000000300000007. The mask keeps the database out of the top
// four bits, and the uint32_t cast keeps a negative id from spreading its sign over the database
// bits.
uint64_t snap_lock_id(int32_t db, int32_t snap) {
  return 0x2000000000000000ull | ((uint64_t)((uint32_t)db & 0x0FFFFFFFu) << 32) | (uint32_t)snap;
}

// The text is copied and the catalog's buffer freed here, so callers have nothing to release; a
// null field reads as an empty string.
std::string field_text(CScan *cs, const char *col) {
  char *p = get_field_str(cs, col);
  std::string s = p ? p : "";
  cata_free_text(p);
  return s;
}

// Snapshot ids come from each database's own object counter, yet a
// source row names only its snapshot id: an id is taken only when no
// snapshot or source of any database has it, so a refresh or a drop in
// one database never reaches another's sources. The id's lock, held to
// the end of the transaction, keeps two databases from taking one id at
// once; one granted only after a wait is given up, as the holder's row
// may not be visible yet.
constexpr int32_t ANY_DB = 0x0FFFFFFF;  // no database has this id

bool snap_id_taken(int32_t id) {
  int r = lock(snap_lock_id(ANY_DB, id), LOCK_X, -1);
  // Any other lock result counts the id as taken; reg_snapshot then just draws another one.
  if (r != 1 && r != 3) return true;
  ZMVar k = int_key(id);
  // A source row alone also blocks the id: sources_of and drop_sources go by id only, so a new
  // snapshot with that id would take over the old rows.
  for (const char *name : {"SYS_SNAPSHOTS", "SYS_SNAPSRCS"}) {
    std::unique_ptr<CScan> cs(new CScan(0, sys_tab(name), "SNAPSHOT_ID", &k, false));
    if (cs->begin() && cs->next()) return true;
  }
  return false;
}

void drop_sources(int32_t snap) {
  ZMVar k = int_key(snap);
  // The last argument is true for the cursors here that remove or update rows and false for those
  // that only read.
  std::unique_ptr<CScan> cs(new CScan(0, sys_tab("SYS_SNAPSRCS"), "SNAPSHOT_ID", &k, true));
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

// Drops at most one snapshot per call, the first match in this database, together with its
// sources.
void drop_by(int32_t db, const char *col, const ZMVar &key) {
  std::unique_ptr<CScan> cs(new CScan(db, sys_tab("SYS_SNAPSHOTS"), col, &key, true));
  if (!cs->begin()) return;
  while (cs->next()) {
    if (get_field_i4(cs.get(), "DB_ID") != db) continue;
    // Read before the remove, while the cursor still stands on a live row; drop_sources needs it
    // afterwards.
    int32_t id = get_field_i4(cs.get(), "SNAPSHOT_ID");
    cs->remove();
    drop_sources(id);
    return;
  }
}

// The table's live columns, in order.
std::vector<int> live_cols(const Table *tab) {
  // Holds positions in tab->fields. A deleted column keeps its slot, so a table of three fields
  // whose middle one is deleted gives {0, 2}.
  std::vector<int> cols;
  for (int i = 0; i < tab->field_num; ++i)
    if (!tab->fields[i].deleted) cols.push_back(i);
  return cols;
}

// A record of the table filled from reply values from `first` on.
struct RowRec {
  // rec is built over the storage of cells, so cells must stay declared first and must never be
  // resized. Copying is barred because two objects would release the same values.
  std::vector<ZMVar> cells;
  Record rec;
  RowRec(const Table *tab, const std::vector<int> &live, const Record *row, int first)
      : cells((size_t)tab->field_num, ZMVar{}), rec((uint16_t)tab->field_num, cells.data()) {
    // With live {0, 2} and first 1, vals[1] goes to cells[0] and vals[2] to cells[2]. A row
    // shorter than the table ends the loop early and leaves the remaining cells zeroed.
    for (size_t i = 0; i < live.size() && first + (int)i < row->col_num; ++i) {
      ZMVar *v = &cells[(size_t)live[i]];
      var_copy(v, &row->vals[first + (int)i]);
      v->cap |= CF_CHANGED;
    }
    // Reaches the cells the loop above passed over as well: deleted columns and values a short row
    // did not bring.
    for (ZMVar &v : cells) v.cap |= CF_CHANGED;
  }
  ~RowRec() {
    for (ZMVar &v : cells) var_release(&v);
  }
  RowRec(const RowRec &) = delete;
  RowRec &operator=(const RowRec &) = delete;
};

// A cursor on the table's row whose key columns of `idx` equal the record's.
std::unique_ptr<CScan> find_by_key(Table *tab, Index *idx, Record *rec) {
  // The keys are passed as pointers into the record, so the record must stay alive while the
  // cursor is used. In apply_row it is declared before the cursor and is therefore destroyed after
  // it.
  const int c0 = idx->key_cols[0];
  std::unique_ptr<CScan> cs(new CScan(0, tab, tab->fields[c0].name, &rec->vals[c0], true));
  for (int k = 1; k < idx->key_num; ++k) cs->add_key(tab->fields[idx->key_cols[k]].name, &rec->vals[idx->key_cols[k]]);
  return cs;
}

// Applying the same change twice ends in the same state: "+" updates the row if its key is there
// and inserts it otherwise, "-" on a missing row does nothing. This matters because a refresh that
// failed midway asks for the same changes again.
void apply_row(Table *tab, Index *idx, const std::vector<int> &live, Record *row) {
  if (row->col_num < 1 || var_is_null(&row->vals[0])) return;
  char op = var_ptr(&row->vals[0])[0];
  if (op != '+' && op != '-') return;
  RowRec r(tab, live, row, 1);
  std::unique_ptr<CScan> cs = find_by_key(tab, idx, &r.rec);
  bool found = cs->begin() && cs->next();
  if (op == '-') {
    if (found) cs->remove();
    return;
  }
  if (found) {
    cs->update(&r.rec);
  } else {
    ROWID rid{};
    insert_table_row(tab, &r.rec, &rid, 0);
  }
}

// Inserts without looking for an existing row, so the table must have been emptied first.
// do_snapshot does that once, and each source then adds its rows.
void full_copy(Table *tab, DBLkResult *r) {
  std::vector<int> live = live_cols(tab);
  while (Record *row = dl_next_record(r)) {
    RowRec rec(tab, live, row, 0);
    ROWID rid{};
    insert_table_row(tab, &rec.rec, &rid, 0);
  }
}

// Every row of the table deleted inside the caller's transaction (the
// rows come back if it rolls back).
void empty_table(Table *tab) {
  std::unique_ptr<CScan> cs(new CScan(0, tab, nullptr, nullptr, true));
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

struct Source {
  std::string link, query;
  int64_t trans_id = 0, pos = 0;
};

// The sources are collected before any is refreshed, so this cursor is closed by the time
// save_positions updates the same system table.
std::vector<Source> sources_of(int32_t snap) {
  std::vector<Source> out;
  ZMVar k = int_key(snap);
  std::unique_ptr<CScan> cs(new CScan(0, sys_tab("SYS_SNAPSRCS"), "SNAPSHOT_ID", &k, false));
  if (!cs->begin()) return out;
  while (cs->next()) {
    Source s;
    s.link = field_text(cs.get(), "DBLINK_NAME");
    s.query = field_text(cs.get(), "QUERY_STR");
    s.trans_id = get_field_i8(cs.get(), "LAST_TRANS_ID");
    s.pos = get_field_i8(cs.get(), "LAST_SYNC_POS");
    out.push_back(std::move(s));
  }
  return out;
}

void save_positions(int32_t snap, const Source &s, const SyncCtl &ctl) {
  Table *t = sys_tab("SYS_SNAPSRCS");
  ZMVar k = int_key(snap), kl = text_key(s.link.c_str());
  std::unique_ptr<CScan> cs(new CScan(0, t, "SNAPSHOT_ID", &k, true));
  cs->add_key("DBLINK_NAME", &kl);
  if (!cs->begin()) return;
  while (cs->next()) {
    // One snapshot may have several sources on the same link; the query text tells them apart.
    if (field_text(cs.get(), "QUERY_STR") != s.query) continue;
    CataRec cr(t);
    set_field_i8(cr.p(), t, "LAST_TRANS_ID", (int64_t)ctl.low);
    set_field_i8(cr.p(), t, "LAST_SYNC_POS", (int64_t)ctl.pos);
    cs->update(cr.p());
    return;
  }
}

// Owns the connection and its reply. The reply refers to the connection, so it is deleted before
// the close, also when an error passes through refresh_source.
struct LinkConn {
  RDBC *c;
  DBLkResult *r = nullptr;
  explicit LinkConn(RDBC *x) : c(x) {}
  ~LinkConn() {
    delete r;
    dl_close(c);
  }
  LinkConn(const LinkConn &) = delete;
  LinkConn &operator=(const LinkConn &) = delete;
};

// One source of a refresh; false when it was skipped.
void refresh_source(int32_t db, int32_t snap, Table *tab, Index *idx, const Source &s) {
  RDBC *c = open_dblink(db, s.link.c_str());
  // A link that cannot be opened raises nothing. The stored position stays, so the next
  // incremental refresh asks for the same changes.
  if (c == nullptr) return;
  LinkConn conn(c);
  // No index means a full refresh: do_snapshot picks one only in mode 1.
  if (idx == nullptr) {
    conn.r = dl_direct_execute(c, s.query.c_str());
    if (conn.r->is_ok && conn.r->kind == 2 && check_snap_attr(tab, conn.r, false)) full_copy(tab, conn.r);
    return;
  }
  char sql_tail[128];
  // For node 2, transaction 812 and position 40 the tail is " FOR SNAPSHOT OF 2 AFTER  812 START
  // AT 40". It is appended to the stored query, which must therefore accept a clause at its end.
  // The longest numbers make 86 characters, so the buffer holds it.
  snprintf(sql_tail, sizeof sql_tail, " FOR SNAPSHOT OF %d AFTER  %lld START AT %lld", (int)my_node_id,
           (long long)s.trans_id, (long long)s.pos);
  conn.r = dl_direct_execute(c, (s.query + sql_tail).c_str());
  if (!conn.r->is_ok || conn.r->kind != 2 || !check_snap_attr(tab, conn.r, true)) return;
  SyncCtl ctl{(uint64_t)s.trans_id, 0, (uint64_t)s.pos};
  sync_table_data(conn.r, tab, idx, ctl);
  // Reached only when the rows were applied without an error; an exception above leaves the old
  // position in the source's row.
  save_positions(snap, s, ctl);
}

}  // namespace

// Stays on the grid laid by start and skips missed beats: start 0, period 600 s and now 1500 s
// give k = 3 and 1800 s. With now equal to start k is 1, so the result is later than now.
int64_t snap_next_time(int64_t start, int32_t period, int64_t now) {
  int64_t p = (int64_t)(period < 1 ? DEFAULT_SYNC_PERIOD : period) * USECS;
  if (start > now) return start;
  int64_t k = (now - start) / p + 1;
  return start + k * p;
}

int32_t reg_snapshot(int32_t db, int32_t schema, const char *name, int32_t table_id, int64_t start_t,
                     int32_t period, int32_t mode) {
  Table *t = sys_tab("SYS_SNAPSHOTS");
  {
    // The block closes the cursor before a row is inserted into the table it scans.
    ZMVar k = text_key(name);
    std::unique_ptr<CScan> cs(new CScan(db, t, "SNAPSHOT_NAME", &k, false));
    if (cs->begin())
      while (cs->next())
        if (get_field_i4(cs.get(), "DB_ID") == db) zm_raise(ERROR, ERR_SNAP_EXIST, name);
  }
  // Must run in the transaction that inserts the row below, since the lock snap_id_taken took on
  // the id guards it only until that transaction ends.
  int32_t id = alloc_oid(db);
  while (snap_id_taken(id)) id = alloc_oid(db);
  CataRec cr(t);
  Record *rec = cr.p();
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "SCHEMA_ID", schema);
  set_field_i4(rec, t, "SNAPSHOT_ID", id);
  set_field_str(rec, t, "SNAPSHOT_NAME", name);
  set_field_i4(rec, t, "TABLE_ID", table_id);
  set_field_i4(rec, t, "PERIOD", period);
  set_field_i8(rec, t, "START_T", start_t);
  set_field_i4(rec, t, "REFRESH_MODE", mode);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us.load(std::memory_order_relaxed));
  ROWID rid{};
  insert_table_row(t, rec, &rid, 0);
  return id;
}

void reg_snap_source(int32_t, int32_t snap_id, const char *link, const char *query) {
  Table *t = sys_tab("SYS_SNAPSRCS");
  CataRec cr(t);
  Record *rec = cr.p();
  set_field_i4(rec, t, "SNAPSHOT_ID", snap_id);
  set_field_str(rec, t, "DBLINK_NAME", link);
  set_field_str(rec, t, "QUERY_STR", query);
  // Zero in both fields makes the first incremental refresh ask for changes after 0 from position
  // 0.
  set_field_i8(rec, t, "LAST_TRANS_ID", 0);
  set_field_i8(rec, t, "LAST_SYNC_POS", 0);
  ROWID rid{};
  insert_table_row(t, rec, &rid, 0);
}

void drop_snapshot(int32_t db, const char *name) { drop_by(db, "SNAPSHOT_NAME", text_key(name)); }
void drop_snapshot(int32_t db, int32_t table_id) { drop_by(db, "TABLE_ID", int_key(table_id)); }

RDBC *open_dblink(int32_t db, const char *link) {
  LinkRow row;
  if (!read_link_row(db, link, row) || !row.password_ok) return nullptr;
  const CharSet *cs = curr_thd ? curr_thd->client_cs : nullptr;
  return dl_login(row.ip.c_str(), (uint16_t)row.port, row.rdb_name.c_str(), row.user.c_str(), row.password.c_str(),
                  cs ? cs->collation_name : nullptr, nullptr, nullptr, 0, false, true);
}

bool check_snap_attr(Table *tab, DBLkResult *r, bool incremental) {
  std::vector<int> live = live_cols(tab);
  // Incremental replies carry "#F" first and then the table's columns.
  int first = incremental ? 1 : 0;
  // Count and type ids must match position by position; names and lengths are not compared. A
  // table with three live columns needs three reply columns in full mode and four in incremental
  // mode.
  if (r->col_num != (int)live.size() + first) return false;
  for (size_t i = 0; i < live.size(); ++i)
    if (r->cols[i + (size_t)first].type_id != tab->fields[live[i]].type_id) return false;
  return true;
}

Index *snap_pick_index(Table *tab) {
  Index *best = nullptr;
  int best_score = 0;
  for (int i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (x == nullptr || !(x->is_unique || x->is_primary)) continue;
    if (x->key_num == 1) {
      const FieldInfo &f = tab->fields[x->key_cols[0]];
      // Returned at once, whatever scores the other indexes have or would get.
      if (f.is_serial && f.is_hide) return x;
    }
    if (x->key_num < 1 || x->key_num > MAX_KEY_COLS) continue;
    // A primary key scores 110 to 190 and another unique index 10 to 90, so a primary key within
    // the column limit beats every index that is merely unique. At nine columns the score is still
    // above the starting 0.
    int score = (x->is_primary ? 200 : 100) - 10 * x->key_num;
    if (score > best_score) best = x, best_score = score;
  }
  return best;
}

void sync_table_data(DBLkResult *r, Table *tab, Index *idx, SyncCtl &ctl) {
  std::vector<int> live = live_cols(tab);
  try {
    while (Record *row = dl_next_record(r)) apply_row(tab, idx, live, row);
  } catch (ZMEx1 &) {
    // The stream is read to its end so the connection stays in step; the
    // positions stay as they were.
    try {
      // A failure while draining is swallowed, so the throw below passes on the error of the row
      // that could not be applied.
      dl_drain(r);
    } catch (ZMEx &) {
    }
    throw;
  }
  if (!r->at_end) return;  // an error message instead of a trailer
  ctl.low = (uint64_t)r->sync_trans_id;
  ctl.pos = (uint64_t)r->sync_pos;
}

void do_snapshot(int32_t db) {
  struct Snap {
    int32_t id, table_id, period, mode;
    int64_t start;
  };
  // The definitions are copied out first, so the listing cursor is closed before the loop updates
  // START_T in the same table.
  std::vector<Snap> snaps;
  Table *st = sys_tab("SYS_SNAPSHOTS");
  {
    std::unique_ptr<CScan> cs(new CScan(db, st, nullptr, nullptr, false));
    if (cs->begin())
      while (cs->next()) {
        if (get_field_i4(cs.get(), "DB_ID") != db) continue;
        snaps.push_back({get_field_i4(cs.get(), "SNAPSHOT_ID"), get_field_i4(cs.get(), "TABLE_ID"),
                         get_field_i4(cs.get(), "PERIOD"), get_field_i4(cs.get(), "REFRESH_MODE"),
                         get_field_i8(cs.get(), "START_T")});
      }
  }
  std::exception_ptr first_err;
  // START_T is not compared with the clock here: each call refreshes all the listed snapshots, due
  // or not.
  for (const Snap &s : snaps) {
    uint64_t lid = snap_lock_id(db, s.id);
    lock(lid, LOCK_X, -1);
    // Releases the lock at the end of each round, also when an error leaves the loop.
    struct Unlock {
      uint64_t id;
      ~Unlock() { unlock(id, LOCK_X); }
    } unl{lid};
    Table *tab = open_table(db, s.table_id, LOCK_IX);
    if (tab == nullptr) zm_raise(ERROR, ERR_ID_TAB_NO_EXIST, s.table_id);
    Index *idx = nullptr;
    if (s.mode == 1) {
      idx = snap_pick_index(tab);
      if (idx == nullptr) zm_raise(ERROR, 518);
    } else {
      // Done once, ahead of the source loop: all sources of a snapshot fill the same table, so
      // emptying it per source would lose the rows of the earlier ones.
      empty_table(tab);
    }
    for (const Source &src : sources_of(s.id)) {
      try {
        refresh_source(db, s.id, tab, idx, src);
      } catch (ZMEx1 &) {
        // In a full refresh the old rows are already deleted, so the error must go to the caller,
        // whose rollback brings them back. An incremental source can fail alone: the first error
        // is kept and the others go on.
        if (idx == nullptr) throw;
        if (!first_err) first_err = std::current_exception();
      }
    }
    int64_t now = sys_time_us.load(std::memory_order_relaxed);
    // Uses the time after the refresh, so beats that passed while it ran are skipped.
    int64_t next = snap_next_time(s.start, s.period, now);
    ZMVar k = int_key(s.id);
    std::unique_ptr<CScan> cs(new CScan(db, st, "SNAPSHOT_ID", &k, true));
    if (cs->begin() && cs->next()) {
      CataRec cr(st);
      set_field_i8(cr.p(), st, "START_T", next);
      cs->update(cr.p());
    }
  }
  if (first_err) std::rethrow_exception(first_err);
}
