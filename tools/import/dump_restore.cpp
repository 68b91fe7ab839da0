// The dump restores of users, schemas and tables, and the steps every dump
// restore shares (dump_restore.h).
#include "tools/import/dump_restore.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/xstring.h"
#include "base/xmsg.h"
#include "catalog/auth/user_login.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_lob_cols.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "runtime/log.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "sql/nodes/print.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dml/dml_rows.h"
#include "storage/chkpt/chkpt.h"
#include "storage/heap/row_check.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"
#include "text/md5.h"
#include "tools/backup/backup_file.h"
#include "tools/backup/ctx_str.h"
#include "tools/backup/dump_audit.h"
#include "tools/backup/dump_errs.h"
#include "tools/backup/dump_path.h"
#include "tools/backup/simple_backup_file.h"
#include "tools/import/dump_rec.h"
#include "tools/import/imp_defs.h"
#include "tools/import/imp_stmt.h"
#include "tools/import/imp_table.h"
#include "tools/import/tab_import.h"
#include "types/msg_funcs.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_DUMP_OPEN = 839;
constexpr int ERR_DUMP_SERVER_VERSION = 841;
constexpr int ERR_DUMP_PASSWORD = 1121;
constexpr int ERR_NO_DUMP_ENTRY = 1176;
constexpr int ERR_SCHEMA_EXISTS = 461;
constexpr int MSG_PAD_TO = 63;
constexpr size_t ROW_BUF_START = 64 * 1024;

bool given(const char *s) { return s && *s; }

// `text` holds a blank from which on it starts with `want` (ASCII case
// ignored).
bool blank_part_is(const char *text, const char *want) {
  const char *b = text ? strchr(text, ' ') : nullptr;
  return b && strncasecmp(b, want, strlen(want)) == 0;
}

void new_transaction() {
  commit_trans();
  begin_trans(false);
}

// Runs internal SQL as the session's user; false with the error recorded.
bool run_sql(const std::string &text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  return exec_sql(buf.data(), 0);
}

// One parsed statement, or null (parse errors cleared).
Node *parse_one(const char *text) {
  List *stmts = nullptr;
  try {
    stmts = parse_str(text, false, 0);
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    clear_error();
    return nullptr;
  }
  if (stmts == nullptr || stmts->next != nullptr) return nullptr;
  return (Node *)lfirst(stmts);
}

bool same_rel(const char *rel, const std::string &schema, const std::string &table) {
  return rel && std::string(rel) == schema + "." + table;
}

struct SplitName {
  std::string schema, table;
  bool has_schema = false;
};

// At the first "."; a further "." is 279.
SplitName split_name(const char *name) {
  SplitName s;
  const char *dot = strchr(name, '.');
  if (!dot) {
    s.table = name;
    return s;
  }
  if (strchr(dot + 1, '.')) zm_raise(ERROR, OBJ_NAME_ERR, name);
  s.schema.assign(name, (size_t)(dot - name));
  s.table = dot + 1;
  s.has_schema = true;
  return s;
}

// The session's current schema's name, or its user's when no schema has
// that id.
std::string current_schema_name() {
  Thd *t = curr_thd;
  CtxStr s(get_schema_name(t->db_id, t->schema_id));
  if (s.p) return s.p;
  CtxStr u(get_user_name(t->db_id, t->schema_id));
  return u.c_str();
}

void ensure_schema(const std::string &name) {
  Thd *t = curr_thd;
  if (get_schema_id(t->db_id, name.c_str()) > 0) return;
  create_schema(t->db_id, name.c_str(), t->user_id, false, false, nullptr);
}

// The index statements after the rows: i4 count, then one a line.
std::vector<std::string> read_index_lines(SimpleBackupFile *f) {
  std::vector<std::string> out;
  uint8_t b[4];
  if (f->read_file(b, 4) != 4) return out;
  int32_t count = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
  if (count == 0) return out;
  CtxStr text(bf_read_str(f));
  const char *p = text.c_str();
  // Text after the last line feed is no statement.
  for (const char *nl; (nl = strchr(p, '\n')) != nullptr; p = nl + 1)
    if (nl > p) out.emplace_back(p, (size_t)(nl - p));
  return out;
}

bool is_foreign_key(const char *text) {
  Node *n = parse_one(text);
  if (!is_a(n, T_AlterTableStmt)) return false;
  for (List *c = ((AlterTableStmt *)n)->add_cols; c; c = c->next)
    if (is_a(lfirst(c), T_FkConstraint)) return true;
  return false;
}

enum class Lines { ALL, KEYS, FOREIGN_KEYS };

// Runs the index lines on the restored table (all, or the foreign keys
// apart from the rest); the first refused or failed line raises (71, or
// its statement's error).
void run_index_lines(const std::vector<std::string> &lines, const std::string &schema, const std::string &table,
                     Lines which) {
  const std::string q = quoted_name(schema, table);
  for (const std::string &l : lines) {
    std::string text = fill_name(l, q);
    if (!index_line_ok(text.c_str(), schema, table)) zm_raise(ERROR, ERR_DATA_FORMAT);
    if (which != Lines::ALL && is_foreign_key(text.c_str()) != (which == Lines::FOREIGN_KEYS)) continue;
    if (!run_sql(text)) zm_raise0();
  }
}

void report_failed(const std::string &qualified, const char *why) {
  std::string shown = restore_msg_name(qualified);
  char msg[2048];
  snprintf(msg, sizeof msg, get_xmsg("restore table %s failed,%s"), shown.c_str(), why);
  restore_client_msg(msg);
}

struct Pending {
  std::vector<std::string> lines;
  std::string schema, table;
};

// A schema restored under a new name: its foreign keys to tables of the
// dumped schema name the copies, as the copies' own keys do.
void retarget_refs(std::vector<std::string> &lines, const std::string &from, const std::string &to) {
  XString n;
  std_name(from.c_str(), n);
  CtxStr printed(n.copy_out());
  const std::string needle = std::string(" REFERENCES ") + printed.c_str() + ".";
  std::string q = quoted_name(to, "");
  const std::string repl = " REFERENCES " + q.substr(0, q.size() - 2);
  for (std::string &l : lines) {
    size_t at = l.find(needle);
    if (at != std::string::npos) l.replace(at, needle.size(), repl);
  }
}

}  // namespace

// --- shared steps -------------------------------------------------------------

DumpFilePtr open_dump(const char *path) {
  if (!given(path)) zm_raise(ERROR, ERR_DUMP_OPEN, "");
  check_dump_path(path);
  DumpFilePtr f(open_simple_backup_file(path));
  if (!f) zm_raise(ERROR, ERR_DUMP_OPEN, path);
  if (!blank_part_is(f->first_entry(), " Dump Fil")) zm_raise(ERROR, ERR_DUMP_HEAD, path);
  CtxStr ver(bf_read_str(f.get()));
  if (!blank_part_is(ver.p, " Dump")) zm_raise(ERROR, ERR_DUMP_SERVER_VERSION);
  return f;
}

void take_dump_attr(SimpleBackupFile *f, const char *password) {
  int32_t flag = bf_read_i4(f);
  if (flag > 0) {
    int32_t n = 0;
    CtxStr digest(bf_read_str(f, n));
    uint8_t md5[MD5_DIGEST_LEN];
    if (given(password)) str_md5(password, strlen(password), md5);
    if (!given(password) || n != MD5_DIGEST_LEN || memcmp(digest.p, md5, MD5_DIGEST_LEN) != 0)
      zm_raise(ERROR, ERR_DUMP_PASSWORD);
    f->set_encrypt_mode(flag, password, (int)strlen(password));
  }
  f->set_compress_mode(bf_read_i4(f));
}

EntryHead read_entry_head(SimpleBackupFile *f) {
  EntryHead h;
  CtxStr cs(bf_read_str(f));
  h.cs = load_charset(cs.c_str());
  // Rows in a set this server does not know cannot be read as text.
  if (!h.cs) zm_raise(ERROR, ERR_DATA_FORMAT);
  CtxStr ddl(bf_read_str(f));
  h.ddl = ddl.c_str();
  return h;
}

std::string quoted_name(const std::string &schema, const std::string &table) {
  auto quote = [](const std::string &s) {
    std::string q = "\"";
    for (char c : s) {
      if (c == '"') q += '"';
      q += c;
    }
    return q + "\"";
  };
  return quote(schema) + "." + quote(table);
}

std::string fill_name(const std::string &tmpl, const std::string &name) {
  size_t at = tmpl.find("%s");
  if (at == std::string::npos) return tmpl;
  return tmpl.substr(0, at) + name + tmpl.substr(at + 2);
}

void check_create_text(const char *text, const std::string &schema, const std::string &table) {
  Node *n = parse_one(text);
  if (!is_a(n, T_CreateTabStmt) || !same_rel(((CreateTabStmt *)n)->rel_name, schema, table))
    zm_raise(ERROR, ERR_DATA_FORMAT);
}

bool index_line_ok(const char *text, const std::string &schema, const std::string &table) {
  Node *n = parse_one(text);
  if (is_a(n, T_IndexStmt)) return same_rel(((IndexStmt *)n)->rel_name, schema, table);
  if (!is_a(n, T_AlterTableStmt)) return false;
  auto *a = (AlterTableStmt *)n;
  if (!same_rel(a->rel_name, schema, table) || a->operation != 0 || a->add_cols == nullptr ||
      a->alter_cols != nullptr || a->drop_cols != nullptr)
    return false;
  for (List *c = a->add_cols; c; c = c->next) {
    void *e = lfirst(c);
    if (!is_a(e, T_ConstraintDef) && !is_a(e, T_FkConstraint)) return false;
  }
  return true;
}

namespace {

// Rows of one command on the keyed road.
constexpr int KEYED_BATCH = 256;
// A key the table holds already; the one refusal of the store itself that
// leaves a row out (any other fails the restore, as on the batch road).
constexpr int ERR_KEY_CLASH = 12;

// The next row image of the entry into buf; false at the entry's end.
bool read_row_image(SimpleBackupFile *f, std::vector<uint8_t> &buf, int64_t &len) {
  uint8_t w[8];
  if (f->read_file(w, 8) != 8) return false;
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = n << 8 | w[i];
  if (n == 0) return false;
  // A length no writer makes: the rest of the entry cannot be framed.
  if (n > (uint64_t)INT32_MAX) zm_raise(ERROR, ERR_DATA_FORMAT);
  if (n >= buf.size()) buf.assign((size_t)n + 8, 0);
  if (f->read_file(buf.data(), (int)n) != (int)n) zm_raise(ERROR, ERR_DATA_FORMAT);
  len = (int64_t)n;
  return true;
}

struct RowDecoder {
  Table *tab;
  const CharSet *cs;
  const char *entry;
  ImportDefs defs;
  DumpLobRecs lobs;
  DmlRow row;
  RowDecoder(Table *t, const CharSet *c, const char *e) : tab(t), cs(c), entry(e), defs(t), row(t->field_num) {
    row.rec.col_num = (uint16_t)t->field_num;
  }
  // Decoded, checked and its large objects stored into row.rec; false for
  // a row refused (traced with its number).
  bool decode(const uint8_t *img, int64_t len, int64_t no) {
    try {
      dat2record(tab, img, len, &row.rec, cs, lobs);
      check_insert_record(&defs.def, &row.rec);
      if (tab->lob_num > 0) try_insert_blob(tab, &row.rec, FLAG_LOB_IMPORT, import_ordinal(tab, &row.rec));
    } catch (ZMEx1 &) {
      refused(no);
      return false;
    }
    return true;
  }
  void refused(int64_t no) {
    reg_sys_trace("RESTORE", "import table %s data row %ld exception", entry, (long)no);
    clear_error();
    row.release();
  }
};

bool has_unique_key(const Table *tab) {
  for (int i = 0; i < tab->idx_num; ++i) {
    const Index *x = tab->indexes[i];
    if (x != nullptr && x->usable && (x->is_unique || x->is_primary)) return true;
  }
  return false;
}

unsigned current_cmd() { return (unsigned)sto_thd(curr_thd)->curr_trans->cmd_no; }

// row.rec through the table's insert road, every index kept (a duplicate
// key raises).
void store_keyed(Table *tab, Record *rec) {
  MemCtx *mc = curr_mem();
  Row *img = make_heap_row(mc, rec, false);
  try {
    import_heap_table(tab, img, 0);
  } catch (...) {
    mc_free(mc, img);
    throw;
  }
  mc_free(mc, img);
}

// The batch importers write no undo, so a row clashing with a key the
// table holds would stay and fail the rebuild. Here the rows go through
// the insert road, KEYED_BATCH to a command; a command a row fails is
// rolled back and its rows stored again one command each, so that the
// refused row alone is left out.
void append_keyed(SimpleBackupFile *f, Table *tab, RowDecoder &d, EntryRows &n) {
  struct Kept {
    std::vector<uint8_t> img;
    int64_t no;
  };
  std::vector<Kept> batch;
  std::vector<uint8_t> buf(ROW_BUF_START);
  auto one_by_one = [&] {
    for (const Kept &k : batch) {
      begin_command(false);
      if (!d.decode(k.img.data(), (int64_t)k.img.size(), k.no)) {
        end_command();
        continue;
      }
      try {
        store_keyed(tab, &d.row.rec);
      } catch (ZMEx1 &e) {
        if (e.no != ERR_KEY_CLASH) throw;
        d.refused(k.no);
        rollback_cmd(current_cmd());
        end_command();
        continue;
      }
      d.row.release();
      end_command();
      ++n.stored;
    }
    batch.clear();
  };
  bool more = true;
  while (more) {
    begin_command(false);
    bool failed = false;
    int64_t len = 0;
    while (batch.size() < (size_t)KEYED_BATCH && (more = read_row_image(f, buf, len))) {
      ++n.read;
      if (!d.decode(buf.data(), len, n.read)) continue;
      batch.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + len), n.read});
      try {
        store_keyed(tab, &d.row.rec);
      } catch (ZMEx1 &e) {
        if (e.no != ERR_KEY_CLASH) throw;
        clear_error();
        d.row.release();
        failed = true;
        break;
      }
      d.row.release();
    }
    if (failed) {
      rollback_cmd(current_cmd());
      end_command();
      one_by_one();
      continue;
    }
    end_command();
    n.stored += (int64_t)batch.size();
    batch.clear();
  }
}

}  // namespace

EntryRows import_entry_rows(SimpleBackupFile *f, Table *tab, const CharSet *cs, const char *entry, bool rebuild,
                            bool append) {
  if (tab->table_type == TAB_LOG_FILE) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Large objects are stored by this thread, whose routing may make an
  // interval partition while an import task holds the partition lock.
  if (tab->auto_parti_type != 0 && tab->lob_num > 0) zm_raise(ERROR, ERR_NO_SUPPORT);
  EntryRows n;
  RowDecoder d(tab, cs, entry);
  if (append && tab->table_type != TAB_IOT && has_unique_key(tab)) {
    append_keyed(f, tab, d, n);
    import_refresh_stats(tab);
    new_transaction();
    return n;
  }
  DetachedIdx idx;
  ImportMarks marks;
  TableImport *imp;
  if (import_is_heap(tab)) {
    if (rebuild) idx.detach(tab);
    imp = new TableImport3(tab, &marks);
  } else {
    imp = new TableImport2(tab);
  }
  std::vector<uint8_t> buf(ROW_BUF_START);
  try {
    int64_t len = 0;
    while (read_row_image(f, buf, len)) {
      ++n.read;
      if (!d.decode(buf.data(), len, n.read)) continue;
      imp->insert(&d.row.rec);
      d.row.release();
      ++n.stored;
    }
    imp->flush();
  } catch (...) {
    delete imp;
    // Rows stored already stay (no undo): the indexes come back not valid
    // rather than missing them.
    idx.give_back(true);
    throw;
  }
  delete imp;
  import_refresh_stats(tab);
  marks.clear();
  begin_trans(false);
  idx.rebuild(1);
  new_transaction();
  return n;
}

std::string restore_msg_name(const std::string &name) {
  std::string shown = name;
  if (shown.size() < (size_t)MSG_PAD_TO) {
    shown += " ";
    shown.append((size_t)MSG_PAD_TO - shown.size(), '-');
  }
  return shown;
}

void restore_client_msg(const char *text) {
  if (!curr_thd || !curr_thd->dbc) return;
  ZMVar v{}, r{};
  var_point_bytes(&v, text, (uint32_t)strlen(text));
  send_msg(&v, &r);
}

void send_table_restore_info(const char *name, int64_t rows) {
  std::string shown = restore_msg_name(name);
  char msg[2048];
  snprintf(msg, sizeof msg, get_xmsg("restore table %s data rows %ld successs"), shown.c_str(), (long)rows);
  restore_client_msg(msg);
}

// --- RESTORE USER / SCHEMA ------------------------------------------------------

void restore_schemas(ImportStmt *n) {
  new_transaction();
  Thd *t = curr_thd;
  DumpFilePtr f = open_dump(n->path);
  const bool one_schema = n->kind == IMP_KIND_SCHEMA;
  const char *to_schema = given(n->new_name) ? n->new_name : nullptr;
  if (one_schema) {
    std::string target = to_schema ? to_schema : (n->name ? n->name : "");
    if (get_schema_id(t->db_id, target.c_str()) > 0) zm_raise(ERROR, ERR_SCHEMA_EXISTS);
    create_schema(t->db_id, target.c_str(), t->user_id, false, false, nullptr);
  }
  reg_sys_trace("RESTORE", "restore %s %s from %s start", one_schema ? "schema" : "user", n->name ? n->name : "",
                n->path);
  // Index lines run once every table is in: a foreign key may name a
  // table of a later entry.
  std::vector<Pending> pending;
  for (const char *e = f->next_entry(); e; e = f->next_entry()) {
    std::string entry = e;
    if (strcasecmp(e, DUMP_ATTR_ENTRY) == 0) {
      take_dump_attr(f.get(), n->encryptor);
      continue;
    }
    if (strcasecmp(e, "$SYS_TABLES") == 0 || strcasecmp(e, "$USER_TABLES") == 0) continue;
    SplitName parts = split_name(entry.c_str());
    // The writer always names schema and table.
    if (!parts.has_schema) continue;
    if (one_schema && strcasecmp(parts.schema.c_str(), n->name ? n->name : "") != 0) continue;
    std::string schema = to_schema ? to_schema : parts.schema;
    ensure_schema(schema);
    const std::string qualified = quoted_name(schema, parts.table);
    EntryHead head = read_entry_head(f.get());
    std::string sql = fill_name(head.ddl, qualified);
    bool made = false;
    try {
      check_create_text(sql.c_str(), schema, parts.table);
      made = run_sql(sql);
    } catch (ZMEx1 &) {
    }
    if (!made) {
      reg_sys_trace("RESTORE", "create table %s failed ", qualified.c_str());
      report_failed(qualified, t->err_msg);
      clear_error();
      continue;
    }
    const std::string open_name = schema + "." + parts.table;
    Table *tab = open_table(t->db_id, open_name.c_str(), LOCK_IX, -1);
    if (!tab) {
      reg_sys_trace("RESTORE", "open table %s failed after created  ", open_name.c_str());
      continue;
    }
    EntryRows rows = import_entry_rows(f.get(), tab, head.cs, entry.c_str(), true);
    std::vector<std::string> lines = read_index_lines(f.get());
    if (to_schema) retarget_refs(lines, parts.schema, schema);
    pending.push_back({lines, schema, parts.table});
    reg_sys_trace("RESTORE", "import table %s data row %ld", entry.c_str(), (long)rows.stored);
    send_table_restore_info(open_name.c_str(), rows.stored);
  }
  f->close_file();
  // Keys first: a foreign key needs its parent's.
  for (Lines which : {Lines::KEYS, Lines::FOREIGN_KEYS})
    for (const Pending &p : pending) {
      try {
        run_index_lines(p.lines, p.schema, p.table, which);
      } catch (ZMEx1 &) {
        const std::string q = quoted_name(p.schema, p.table);
        reg_sys_trace("RESTORE", "create index of %s failed ", q.c_str());
        report_failed(q, t->err_msg);
        clear_error();
      }
    }
  new_transaction();
  sys_checkpoint();
  reg_sys_trace("RESTORE", "restore %s %s finish", one_schema ? "schema" : "user", n->name ? n->name : "");
}

// --- RESTORE TABLE ----------------------------------------------------------------

void restore_table(ImportStmt *n) {
  new_transaction();
  Thd *t = curr_thd;
  DumpFilePtr f = open_dump(n->path);
  SplitName src = split_name(n->name ? n->name : "");
  if (!src.has_schema) src.schema = current_schema_name();
  const std::string entry = src.schema + "." + src.table;
  const char *second = f->next_entry();
  if (second && strcasecmp(second, DUMP_ATTR_ENTRY) == 0) take_dump_attr(f.get(), n->encryptor);
  if (!f->to_entry(entry.c_str())) zm_raise(ERROR, ERR_NO_DUMP_ENTRY, entry.c_str());
  reg_sys_trace("RESTORE", "restore table %s from %s start", entry.c_str(), n->path);
  EntryHead head = read_entry_head(f.get());

  SplitName dst = src;
  if (given(n->new_name)) {
    dst = split_name(n->new_name);
    if (!dst.has_schema) dst.schema = current_schema_name();
  }
  const std::string open_name = dst.schema + "." + dst.table;
  Table *tab = given(n->new_name) ? nullptr : open_table(t->db_id, open_name.c_str(), LOCK_IX, -1);
  // An existing table takes the rows and keeps its own definitions.
  const bool created = tab == nullptr;
  if (created) {
    std::string sql = fill_name(head.ddl, quoted_name(dst.schema, dst.table));
    check_create_text(sql.c_str(), dst.schema, dst.table);
    if (!run_sql(sql)) zm_raise0();
    tab = open_table(t->db_id, open_name.c_str(), LOCK_IX, -1);
    if (!tab) zm_raise(ERROR, ERR_TAB_NO_EXIST, open_name.c_str());
  }
  dump_audit(DUMP_AUDIT_TABLE, tab->schema_id, tab->obj_id, given(n->new_name) ? n->new_name : n->name,
             DUMP_KIND_TABLE, DUMP_ACT_RESTORE);
  EntryRows rows = import_entry_rows(f.get(), tab, head.cs, entry.c_str(), true, !created);
  std::vector<std::string> lines = read_index_lines(f.get());
  if (created) run_index_lines(lines, dst.schema, dst.table, Lines::ALL);
  f->close_file();
  reg_sys_trace("RESTORE", "import table %s data row %ld", entry.c_str(), (long)rows.stored);
  new_transaction();
  sys_checkpoint();
  send_table_restore_info(entry.c_str(), rows.stored);
}
