/*
 * Turns a table's SYS_COLUMNS rows into its FieldInfo array. load_table_fields scans the rows by
 * TABLE_ID and hands each to load_field_row, which settles the domain first, then the type, and
 * only then the default, sequence and statistics, because the default and statistics need the
 * type. Check texts found on domains are parked in a side array and compiled by add_domain_checks
 * once the scan has ended and the columns have their names. Calls into other layers go through
 * g_if, one table for the whole process.
 */
#include "catalog/table/tab_fields.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>
#include <optional>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/auth/thd_identity.h"
#include "catalog/core/cache_db.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "runtime/log.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

// Level 3 always throws.
void not_ready() { zm_raise(3, 245); }

// Gives every slot a function that raises, so calling an unfilled door ends in an error and not in
// a jump through null. The returns after not_ready only satisfy the signatures.
TabFieldIf default_if() {
  TabFieldIf f{};
  f.get_domain = [](int32_t, int32_t) -> DomainInfo {
    not_ready();
    return {};
  };
  f.parse_default_val = [](MemCtx *, const char *, TType *, int32_t) -> void * {
    not_ready();
    return nullptr;
  };
  f.make_check_val = [](Table *, const char *) -> void * {
    not_ready();
    return nullptr;
  };
  f.open_sequence = [](int32_t, int32_t) -> Sequence * {
    not_ready();
    return nullptr;
  };
  f.create_temp_sequence = [](MemCtx *, int64_t, int64_t) -> Sequence * {
    not_ready();
    return nullptr;
  };
  f.add_constraint = [](Table *, void *) { not_ready(); };
  return f;
}

// Read and written without a lock, so the doors have to be filled before other threads load
// columns.
TabFieldIf g_if = default_if();

// A statistic in the column's type; conversion errors up to level 3 leave
// it empty (a stale text must not stop the table from opening).
void load_stat(Table *tab, FieldInfo &f, const char *text, ZMVar *out) {
  if (text == nullptr || f.type == nullptr) return;
  static TType *char_t = get_sys_type("CHAR");
  ZMVar src{}, res{};
  try {
    SetStr(&src, text, (uint32_t)strlen(text));
    // Anything but a successful, non-NULL conversion leaves `out` as it was, which for a freshly
    // loaded column is the zeroed state from load_table_fields.
    if (convert_data(&src, char_t->type_id, &res, f.type->type_id, f.scale) == 1 && !var_is_null(&res))
      mcSetData(tab->mem, out, var_ptr(&res), var_len(&res));
  } catch (ZMEx1 &) {
    clear_error();
  }
  // Also reached after a swallowed conversion error, so both values are released on that path too.
  var_release(&src);
  var_release(&res);
}

// A default is compiled as the table's owner in the table's schema, with
// the database's character set (UTF-8 general when it has none), when the
// opening thread's schema is another; the thread's own identity comes
// back however the compile ends.
class TableIdentity {
 public:
  explicit TableIdentity(const Table *tab) {
    Thd *thd = curr_thd;
    if (thd == nullptr || thd->schema_id == tab->schema_id) return;
    // Has to precede the writes below: it keeps the identity as it stands now, and saving later
    // would bring back the owner's.
    kept_.emplace();
    DBInfo info;
    const CharSet *cs = cache_get_dbinfo(tab->db_id, info) ? info.charset : nullptr;
    pub_store(thd->db_id, tab->db_id);
    thd->schema_id = tab->schema_id;
    thd->user_id = tab->user_id;
    thd->db_cs = cs != nullptr ? cs : &zm_charset_utf8_general_ci;
  }

 private:
  // Empty when the thread was already in the table's schema; nothing was changed then and nothing
  // is restored.
  std::optional<ThdIdentity> kept_;
};

}  // namespace

void set_tab_field_if(const TabFieldIf &f) {
  if (f.get_domain) g_if.get_domain = f.get_domain;
  if (f.parse_default_val) g_if.parse_default_val = f.parse_default_val;
  if (f.make_check_val) g_if.make_check_val = f.make_check_val;
  if (f.open_sequence) g_if.open_sequence = f.open_sequence;
  if (f.create_temp_sequence) g_if.create_temp_sequence = f.create_temp_sequence;
  if (f.add_constraint) g_if.add_constraint = f.add_constraint;
}

void reset_tab_field_if() { g_if = default_if(); }

// For "5[1,2]" the block is 8 + 8 * 5 = 48 bytes, but the stored count is 2, so readers must go by
// the count and not by the announced size. For "2[1,2,3]" reading stops after two values. A
// missing or negative size counts as 0 and yields a block with no values.
void *parse_histogram(MemCtx *mem, const char *text) {
  if (text == nullptr) return nullptr;
  const char *lb = strchr(text, '[');
  if (lb == nullptr) return nullptr;
  long n = strtol(text, nullptr, 10);
  if (n < 0) n = 0;
  auto *h = (char *)mc_alloc0(mem, (uint32_t)(8 + 8 * (size_t)n));
  auto *vals = (double *)(h + 8);
  int32_t got = 0;
  const char *p = lb + 1;
  while (got < n && *p != 0 && *p != ']') {
    char *end;
    double v = strtod(p, &end);
    // No number could be read here. Without this exit p would never advance; "3[1,x]" ends with
    // the single value 1.
    if (end == p) break;
    vals[got++] = v;
    p = end;
    while (*p == ' ') ++p;
    if (*p == ',') ++p;
  }
  memcpy(h, &got, sizeof got);
  return h;
}

bool load_field_row(Table *tab, const ColRow &row, const char **checks) {
  // col_no comes from a catalog row and indexes both `fields` and `checks`, so it is tested before
  // either is touched.
  if (row.col_no < 0 || row.col_no >= tab->field_num) {
    reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", tab->name ? tab->name : "");
    return false;
  }
  FieldInfo &f = tab->fields[row.col_no];
  f.ana_flag = row.ana_flag;
  f.name = mc_strdup(tab->mem, row.col_name ? row.col_name : "");
  const char *type_name = row.type_name;
  const char *def_val = row.def_val;
  int32_t scale = row.scale;
  uint8_t not_null = row.not_null;
  if (row.domain_id > 0) {
    DomainInfo d = g_if.get_domain(tab->db_id, row.domain_id);
    if (d.id > 0) {
      // The domain's type, default and scale replace the row's, even when its default is null,
      // while NOT NULL can only be added. An id of 0 or less in the answer leaves the row's own
      // values standing.
      type_name = d.type_name;
      def_val = d.def_val;
      scale = d.scale;
      if (!not_null) not_null = d.not_null;
      // Only the pointer is kept, so the domain's text has to stay valid until add_domain_checks
      // has run.
      if (d.check != nullptr && *d.check != 0) checks[row.col_no] = d.check;
    }
  }
  f.type_name = mc_strdup(tab->mem, type_name ? type_name : "");
  // A varying column is stored as CHAR with the varying flag, as the
  // system tables' columns are.
  f.type = strcasecmp(f.type_name, "VARCHAR") == 0 ? get_sys_type("CHAR") : get_type(f.type_name);
  if (f.type == nullptr) return false;
  f.type_id = f.type->type_id;
  f.not_null = not_null;
  f.is_serial = row.is_serial;
  f.deleted = row.deleted;
  f.is_lob = f.type->is_lob;
  f.ts_kind = row.timestamp_t ? row.timestamp_t : 'n';
  f.scale = scale;
  f.len = scale;
  f.varying = row.varying || strcasecmp(f.type_name, "VARCHAR") == 0;
  f.preset_len = f.varying ? 0 : get_preset_dlen(f.type, scale);
  if (def_val != nullptr && *def_val != 0) {
    TableIdentity as_owner(tab);
    f.def_val = g_if.parse_default_val(tab->mem, def_val, f.type, scale);
  }
  // A serial column is NOT NULL whatever the row or the domain says.
  if (f.is_serial) f.not_null = 1;
  f.is_virtual = row.is_virtual;
  if (f.is_serial)
    f.serial = tab->temp_type != TEMP_NONE ? g_if.create_temp_sequence(tab->mem, 1, 1) : g_if.open_sequence(tab->db_id, row.serial_id);
  // The type and scale must already be set, as load_stat converts the text to them and skips a
  // column without a type.
  load_stat(tab, f, row.max_val, &f.max_val);
  load_stat(tab, f, row.min_val, &f.min_val);
  f.repet_rate = row.repet_rate;
  f.dispersion = row.dispersion;
  f.histogram = parse_histogram(tab->mem, row.histogram);
  return true;
}

void add_domain_checks(Table *tab, const char *const *checks) {
  for (int i = 0; i < tab->field_num; ++i) {
    if (checks[i] == nullptr) continue;
    // The column's name as a quoted identifier, inner quotes doubled.
    std::string quoted = "\"";
    // A column named a"b becomes "a""b".
    for (const char *p = tab->fields[i].name; *p; ++p) {
      if (*p == '"') quoted += '"';
      quoted += *p;
    }
    quoted += '"';
    std::string text = checks[i];
    // The 7 is the length of "VALUE" with its quotes. The search resumes behind the inserted name,
    // otherwise a column itself called VALUE would be found again and again without end. For
    // column qty, "VALUE" > 0 becomes "qty" > 0 and the search goes on at offset 5.
    for (size_t at = 0; (at = text.find("\"VALUE\"", at)) != std::string::npos; at += quoted.size())
      text.replace(at, 7, quoted);
    g_if.add_constraint(tab, g_if.make_check_val(tab, text.c_str()));
  }
}

bool load_table_fields(Table *tab, int n) {
  if (sys_tables[SYSTAB_COLUMNS] == nullptr) zm_raise(3, 191, "SYS_COLUMNS");
  // Room for at least one column is taken even when n is 0. The zeroed memory matters:
  // load_field_row leaves absent defaults and statistics untouched.
  tab->fields = (FieldInfo *)mc_alloc0(tab->mem, (uint32_t)(sizeof(FieldInfo) * (size_t)(n > 0 ? n : 1)));
  tab->field_num = n;
  // The trailing () nulls the array; add_domain_checks reads null as "no check".
  std::unique_ptr<const char *[]> checks(new const char *[(size_t)(n > 0 ? n : 1)]());
  ZMVar key{};
  var_set_scalar<int32_t>(&key, tab->obj_id);
  std::unique_ptr<CScan> cs(new CScan(tab->db_id, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &key, false));
  int rows = 0;
  if (cs->begin()) {
    while (cs->next()) {
      ColRow r{};
      r.col_name = get_field_str(cs.get(), "COL_NAME");
      r.col_no = get_field_i4(cs.get(), "COL_NO");
      r.type_name = get_field_str(cs.get(), "TYPE_NAME");
      r.scale = get_field_i4(cs.get(), "SCALE");
      r.varying = get_field_bool(cs.get(), "VARYING");
      r.not_null = get_field_bool(cs.get(), "NOT_NULL");
      r.is_serial = get_field_bool(cs.get(), "IS_SERIAL");
      r.deleted = get_field_bool(cs.get(), "DELETED");
      r.serial_id = get_field_i4(cs.get(), "SERIAL_ID");
      r.domain_id = get_field_i4(cs.get(), "DOMAIN_ID");
      r.def_val = get_field_str(cs.get(), "DEF_VAL");
      r.is_virtual = get_field_bool(cs.get(), "IS_VIRTUAL");
      r.max_val = get_field_str(cs.get(), "MAX_VAL");
      r.min_val = get_field_str(cs.get(), "MIN_VAL");
      r.repet_rate = get_field_r8(cs.get(), "REPET_RATE");
      r.dispersion = get_field_r8(cs.get(), "DISPERSION");
      r.histogram = get_field_clob(cs.get(), "HISTOGRAM");
      r.timestamp_t = get_field_char(cs.get(), "TIMESTAMP_T");
      r.ana_flag = (uint8_t)get_field_i1(cs.get(), "ANA_FLAG");
      // On failure the columns read so far stay in the table's memory, so the caller must not use
      // a half-filled record.
      if (!load_field_row(tab, r, checks.get())) return false;
      ++rows;
    }
  }
  cs.reset();
  // A catalog with fewer rows than the table has columns is refused: with n = 5 and four rows, the
  // fifth column would be blank.
  if (rows < n) return false;
  add_domain_checks(tab, checks.get());
  return true;
}

TabFieldIf tab_field_if_now() {
  TabFieldIf s{};
  s.get_domain = g_if.get_domain;
  s.parse_default_val = g_if.parse_default_val;
  s.make_check_val = g_if.make_check_val;
  s.open_sequence = g_if.open_sequence;
  s.create_temp_sequence = g_if.create_temp_sequence;
  s.add_constraint = g_if.add_constraint;
  return s;
}

// The lambdas capture nothing, so each call returns the same function addresses, and comparing
// them with tab_field_if_now shows which doors are still unfilled.
TabFieldIf tab_field_if_defaults() { return default_if(); }
