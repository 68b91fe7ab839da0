// The DDL text of a table and its indexes and constraints, and GET_DDL.
//
// Catalog rows are read through catalog cursors keyed by TABLE_ID in the
// order the cursor returns them; the cursors are released on every path
// out, and a partial text dies with its XString.
#include "pl/builtins/bldin_ddl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <strings.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/xstring.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/seq/seq.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "net/dbc.h"
#include "pl/builtins/bldin_util.h"
#include "pl/runtime/pl_obj.h"
#include "sql/nodes/print.h"
#include "text/charset.h"
#include "types/lob_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// One set of codes serves both parti_type and subparti_type; parti_clause writes nothing for a
// value outside these three.
constexpr int32_t kPartiRange = 1, kPartiList = 2, kPartiHash = 3;
constexpr int32_t kSysdbaUserId = 1;

// Turns a missing catalog table into an error, whether the name has no position or its slot holds
// null, so callers use the result without testing it.
Table *sys_table(const char *name) {
  int pos = sys_tab_pos(name);
  Table *t = pos >= 0 ? sys_tables[pos] : nullptr;
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  return t;
}

// The scan runs in the table's own database, keyed by its object id. Ownership goes to the
// caller's scope, so an early return or a raised error ends the cursor too.
std::unique_ptr<CScan> rows_of(Table *tab, const char *sys, const char *key_col = "TABLE_ID") {
  ZMVar k = int_key(tab->obj_id);
  return std::make_unique<CScan>(tab->db_id, sys_table(sys), key_col, &k, false);
}

// A catalog text freed at scope end.
struct CText {
  // Owned by this object and given back to whichever memory context allocated it. Copying is
  // deleted because two holders would free the same block twice.
  char *p;
  explicit CText(char *s) : p(s) {}
  ~CText() {
    if (p) mc_free(mc_owner(p), p);
  }
  CText(const CText &) = delete;
  CText &operator=(const CText &) = delete;
  // A null catalog text reads as an empty one, so it can be appended or compared without a test.
  const char *c_str() const { return p ? p : ""; }
};

// The arguments travel as long long, so a format must use %lld for each number. A format with one
// conversion leaves b unused.
void appendf(XString &out, const char *fmt, long long a, long long b = 0) {
  char buf[96];
  snprintf(buf, sizeof buf, fmt, a, b);
  out += buf;
}

// Writes a column's type as SQL from its type id and the packed scale word. Types without a case
// of their own get just their name.
void type_text(XString &out, const FieldInfo &f) {
  const char *name = f.type_name ? f.type_name : "";
  // The scale word packs two numbers: the upper 16 bits, signed, and the lower 16 bits. 655362 is
  // 10 * 65536 + 2, so high is 10 and low is 2.
  const int32_t high = (int16_t)((uint32_t)f.scale >> 16), low = (int32_t)((uint32_t)f.scale & 0xFFFF);
  // Shared by the intervals that end in seconds. A low half of 0 drops the fraction digits: 196614
  // (3 * 65536 + 6) with DAY gives "INTERVAL DAY(3) TO SECOND(6)", 196608 gives "INTERVAL DAY(3)
  // TO SECOND".
  auto second = [&](const char *lead) {
    char buf[96];
    if (low != 0)
      snprintf(buf, sizeof buf, "INTERVAL %s(%d) TO SECOND(%d)", lead, high, low);
    else
      snprintf(buf, sizeof buf, "INTERVAL %s(%d) TO SECOND", lead, high);
    out += buf;
  };
  switch (f.type_id) {
    case TID_NUM:
    case TID_CHAR:
    case 31:
      // The name may be that of the fixed-length type, so a varying column gets the prefix here:
      // CHAR becomes VARCHAR, while a name that already starts with VAR, in either case, stays as
      // it is.
      if (f.varying && strncasecmp(name, "VAR", 3) != 0) out += "VAR";
      out += name;
      // A scale of -1 means no size to print. Otherwise a non-zero high half gives the two-number
      // form, and a zero one the single number: 655362 prints (10,2), 20 prints (20).
      if (f.scale != -1) {
        if (high != 0)
          appendf(out, "(%lld,%lld)", high, low);
        else
          appendf(out, "(%lld)", low);
      }
      return;
    case TID_DT: out += f.ts_kind == 'n' ? name : "TIMESTAMP"; return;
    case TID_Y:
    case TID_MON:
    case TID_D:
    case TID_H:
    case TID_MI:
      out += name;
      appendf(out, "(%lld)", high);
      return;
    case TID_Y2M: appendf(out, "INTERVAL YEAR(%lld) TO MONTH", high); return;
    case TID_D2H: appendf(out, "INTERVAL DAY(%lld) TO HOUR", high); return;
    case TID_D2M: appendf(out, "INTERVAL DAY(%lld) TO MINUTE", high); return;
    case TID_H2M: appendf(out, "INTERVAL HOUR(%lld) TO MINUTE", high); return;
    case TID_D2S: second("DAY"); return;
    case TID_H2S: second("HOUR"); return;
    case TID_M2S: second("MINUTE"); return;
    case TID_S:
      out += name;
      if (low != 0)
        appendf(out, "(%lld,%lld)", high, low);
      else
        appendf(out, "(%lld)", high);
      return;
    default: out += name; return;
  }
}

// The entries of cols are used directly as indexes into tab->fields, so they count from 0 and
// deleted fields keep their place. With n at 0 the array is not read.
void key_list(XString &out, const Table *tab, int32_t n, const int32_t *cols) {
  for (int32_t i = 0; i < n; ++i) {
    if (i) out += ",";
    std_name(tab->fields[cols[i]].name, out);
  }
}

// The stored default texts by column number.
std::string default_text(Table *tab, int32_t col_no) {
  // Scans the table's column rows until the number matches, once per call. No row and a null text
  // both come back empty, which table2sql takes as no DEFAULT to write.
  auto cs = rows_of(tab, "SYS_COLUMNS");
  if (!cs->begin()) return {};
  while (cs->next())
    if (get_field_i4(cs.get(), "COL_NO") == col_no) {
      // The returned string is a copy, made before t frees the catalog text.
      CText t(get_field_str(cs.get(), "DEF_VAL"));
      return t.c_str();
    }
  return {};
}

void parti_clause(XString &out, Table *tab, bool sub) {
  const int32_t type = sub ? tab->subparti_type : tab->parti_type;
  if (type != kPartiRange && type != kPartiList && type != kPartiHash) return;
  const char *by = sub ? " SUBPARTITION BY " : " PARTITION BY ";
  out += by;
  out += type == kPartiRange ? "RANGE(" : type == kPartiList ? "LIST(" : "HASH(";
  key_list(out, tab, sub ? tab->subparti_key_num : tab->parti_key_num, sub ? tab->subparti_keys : tab->parti_keys);
  out += sub ? ")\n SUBPARTITIONS (" : ")\n PARTITIONS (";
  // Hash partitions have names but no bounds, so the open table's name array is enough; range and
  // list need their value texts from the catalog.
  if (type == kPartiHash) {
    const int32_t n = sub ? tab->subparti_num : tab->parti_num;
    char **names = sub ? tab->subparti_names : tab->parti_names;
    for (int32_t i = 0; i < n && names; ++i) {
      if (i) out += ",";
      std_name(names[i], out);
    }
  } else {
    auto cs = rows_of(tab, sub ? "SYS_SUBPARTIS" : "SYS_PARTIS");
    if (cs->begin())
      while (cs->next()) {
        // The comma depends on the stored number and not on a loop counter: number 0 goes without
        // one, so it has to be the first row the cursor returns.
        if (get_field_i4(cs.get(), sub ? "SUBPARTI_NO" : "PARTI_NO") != 0) out += ",";
        CText name(get_field_str(cs.get(), sub ? "SUBPARTI_NAME" : "PARTI_NAME"));
        CText val(get_field_str(cs.get(), sub ? "SUBPARTI_VAL" : "PARTI_VAL"));
        std_name(name.c_str(), out);
        out += type == kPartiRange ? " VALUES LESS THAN(" : " VALUES(";
        // The bound is stored as SQL text and goes in unchanged, without quoting.
        out += val.c_str();
        out += ")";
      }
  }
  out += ") ";
}

// The table reference of an index or constraint statement.
void table_ref(XString &out, Table *tab, bool as_template) {
  // The placeholder stays in the text for the caller to fill in; no schema is written with it.
  if (as_template) {
    out += "%s";
    return;
  }
  CText schema(get_schema_name(tab->db_id, tab->schema_id));
  std_name(schema.c_str(), out);
  out += ".";
  std_name(tab->name, out);
}

void fk_action(XString &out, char letter, const char *on) {
  // Any other letter writes no clause at all. With " ON DELETE ", 'c' gives " ON DELETE CASCADE".
  const char *what = letter == 'c' ? "CASCADE" : letter == 'u' ? "SET NULL" : letter == 'd' ? "SET DEFAULT" : nullptr;
  if (!what) return;
  out += on;
  out += what;
}

}  // namespace

char *table2sql(Table *tab, bool as_template) {
  XString out;
  out += "CREATE ";
  if (tab->temp_type == 1) out += "LOCAL TEMP ";
  if (tab->temp_type == 2) out += "GLOBAL TEMP ";
  out += "TABLE ";
  if (as_template)
    out += "%s";
  else
    std_name(tab->name, out);
  out += " (\n";
  // A flag and not i == 0, because deleted fields are skipped: if field 0 is deleted, field 1 must
  // still start the list without a comma.
  bool first = true;
  for (int32_t i = 0; i < tab->field_num; ++i) {
    const FieldInfo &f = tab->fields[i];
    if (f.deleted) continue;
    if (!first) out += ",\n";
    first = false;
    std_name(f.name, out);
    out += " ";
    type_text(out, f);
    if (f.is_serial && f.serial) {
      int64_t curr;
      {
        // The counter is shared, so it is read under its mutex, which is released before the text
        // is built. The value written is the current one: a counter at 57 with step 1 gives
        // IDENTITY(57,1).
        MutexLock g(f.serial->mutex);
        curr = f.serial->curr_val;
      }
      appendf(out, " IDENTITY(%lld,%lld) ", curr, f.serial->step_val);
    }
    if (f.not_null) out += " NOT NULL ";
    if (f.def_val) {
      // The text comes from the catalog row, and the scan is made just for columns that have a
      // default. The number passed is the field index, deleted fields included.
      std::string d = default_text(tab, i);
      if (!d.empty()) {
        out += " DEFAULT ";
        out += d.c_str();
      }
    }
  }
  out += "\n)\n";
  parti_clause(out, tab, false);
  out += "\n";
  parti_clause(out, tab, true);
  return out.copy_out();
}

char *index2sql(Table *tab, bool as_template, int32_t &count) {
  count = 0;
  XString out;
  // The key list of the unique index an IDENTITY column brings with it:
  // the CREATE TABLE text makes that index again, and a second UNIQUE on
  // the column would be refused, failing the replay.
  std::vector<std::string> serial_keys;
  for (int32_t i = 0; i < tab->field_num; ++i)
    if (!tab->fields[i].deleted && tab->fields[i].is_serial) {
      // Names go through std_name to be in the same written form as the KEYS column, since the two
      // are compared as plain text.
      XString k;
      std_name(tab->fields[i].name, k);
      CText t(k.copy_out());
      serial_keys.push_back(t.c_str());
    }
  {
    auto cs = rows_of(tab, "SYS_INDEXES");
    if (cs->begin())
      while (cs->next()) {
        const bool primary = get_field_bool(cs.get(), "IS_PRIMARY") != 0;
        const bool unique = get_field_bool(cs.get(), "IS_UNIQUE") != 0;
        const bool btree = get_field_i4(cs.get(), "INDEX_TYPE") == 0;
        // Only a B-tree index is written as a key or an index: a unique
        // full-text index is no UNIQUE constraint.
        if (!primary && !btree) continue;
        CText name(get_field_str(cs.get(), "INDEX_NAME")), keys(get_field_str(cs.get(), "KEYS"));
        // The whole key text must match, so a unique index over the IDENTITY column and another
        // column is still written, as is a primary key.
        if (!primary && unique &&
            std::find(serial_keys.begin(), serial_keys.end(), keys.c_str()) != serial_keys.end())
          continue;
        if (primary || unique) {
          out += "ALTER TABLE ";
          table_ref(out, tab, as_template);
          out += " ADD CONSTRAINT ";
          std_name(name.c_str(), out);
          out += primary ? " PRIMARY KEY(" : " UNIQUE(";
          out += keys.c_str();
          out += ");\n";
        } else {
          out += "CREATE INDEX  ";
          std_name(name.c_str(), out);
          out += " on ";
          table_ref(out, tab, as_template);
          out += "(";
          out += keys.c_str();
          out += get_field_bool(cs.get(), "IS_LOCAL") ? ") INDEXTYPE IS BTREE LOCAL;\n" : ") INDEXTYPE IS BTREE GLOBAL;\n";
        }
        ++count;
      }
  }
  // CHECK and FOREIGN KEY constraints with their stored texts; keys come
  // from the index rows above.
  auto cs = rows_of(tab, "SYS_CONSTRAINTS");
  if (cs->begin())
    while (cs->next()) {
      const char kind = get_field_char(cs.get(), "CONS_TYPE");
      if (kind != 'C' && kind != 'F') continue;
      CText name(get_field_str(cs.get(), "CONS_NAME")), define(get_field_str(cs.get(), "DEFINE"));
      out += "ALTER TABLE ";
      table_ref(out, tab, as_template);
      out += " ADD CONSTRAINT ";
      std_name(name.c_str(), out);
      if (kind == 'C') {
        out += " CHECK(";
        out += define.c_str();
        out += ");\n";
      } else {
        // DEFINE is "(child columns)(parent columns)", names quoted.
        std::string d = define.c_str();
        // For ("A")("B") the split is at 4: the first 5 characters, ("A"), are the child columns
        // and the rest, ("B"), the parent's.
        size_t split = d.find(")(");
        if (split == std::string::npos) continue;
        // Opened without a lock, for its schema and name; the constraint row holds just its id.
        Table *parent = open_table(tab->db_id, get_field_i4(cs.get(), "REF_TABLE_ID"), LOCK_NONE);
        if (parent == nullptr) continue;
        out += " FOREIGN KEY";
        out += d.substr(0, split + 1).c_str();
        out += " REFERENCES ";
        CText schema(get_schema_name(parent->db_id, parent->schema_id));
        std_name(schema.c_str(), out);
        out += ".";
        std_name(parent->name, out);
        out += d.substr(split + 1).c_str();
        fk_action(out, get_field_char(cs.get(), "DELETE_ACTION"), " ON DELETE ");
        fk_action(out, get_field_char(cs.get(), "UPDATE_ACTION"), " ON UPDATE ");
        out += ";\n";
      }
      ++count;
    }
  // Null tells the caller that there was nothing to write, as opposed to an empty text.
  return count ? out.copy_out() : nullptr;
}

void bldin_get_ddl(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
  std::string kind = bldin_utf8(&args[0]), name = bldin_utf8(&args[1]);
  Thd *t = curr_thd;
  if (!var_is_null(&args[2])) {
    std::string schema = bldin_utf8(&args[2]);
    (void)get_schema_id(t->db_id, schema.c_str());
  }
  const bool table = strcasecmp(kind.c_str(), "TABLE") == 0;
  // The kind is matched without regard to case; any other kind leaves the result as it came, with
  // no error.
  if (!table && strcasecmp(kind.c_str(), "INDEX") != 0) return;
  Table *tab = open_table(t->db_id, name.c_str(), LOCK_IS, -1);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name.c_str());
  // The definition of a table is for its owner and whoever holds a right
  // on it (directly, through a role or PUBLIC). The session's user asks:
  // the package runs with its definer's rights.
  const int32_t user = t->dbc ? t->dbc->user_id : t->user_id;
  // The owner and user id 1 pass without a lookup of rights. The test stands before any text is
  // built, so a refused user gets the error and no part of the definition.
  if (user >= 0 && user != kSysdbaUserId && user != tab->user_id &&
      !cache_check_any_auth(t->db_id, user, tab->obj_id, AK_TABLE))
    zm_raise(ERROR, ERR_NO_AUTH);
  int32_t count = 0;
  char *text = table ? table2sql(tab, false) : index2sql(tab, false, count);
  // Reached for INDEX on a table with no index or constraint to write; the result stays as it
  // came.
  if (text == nullptr) return;
  const CharSet *cs = t->db_cs ? t->db_cs : &zm_charset_utf8_general_ci;
  int n = 0;
  // Catalog names and texts are UTF-8 here, while PL values use the database character set. The
  // conversion can change the byte count, so the result's length is n and not that of the source
  // text.
  char *conv = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, text, (int)strlen(text), &n);
  set_mem_lob(res, conv, (uint32_t)n, 0);
}
