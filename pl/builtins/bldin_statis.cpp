#include "pl/builtins/bldin_statis.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/statis/statis_reload.h"
#include "catalog/statis/statis_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "exec/statis/analyze_column.h"
#include "pl/builtins/bldin_util.h"
#include "text/charset.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr int kNoAuth = 168;
constexpr int kNoTable = 191;
constexpr int kNoField = 220;
constexpr int kNoSchema = 1266;

// Policy bits.
constexpr int32_t kTime = 1, kImme = 2, kOpti = 4, kMode1 = 8, kMode2 = 16;
constexpr int32_t kOptimize1 = 32, kOptimize2 = 64, kOptimize3 = 128;

bool is_null(const ZMVar *v) { return v == nullptr || var_is_null(var_deref(const_cast<ZMVar *>(v))); }

// The argument's text in UTF-8.
std::string arg_text(ZMVar *v) {
  v = var_deref(v);
  const char *b = var_ptr(v);
  uint32_t n = var_len(v);
  while (n > 0 && b[n - 1] == 0) --n;
  const CharSet *from = curr_thd ? curr_thd->client_cs : nullptr;
  if (from == nullptr || from == &zm_charset_utf8_general_ci) return std::string(b, n);
  int out = 0;
  char *c = strconv(curr_mem(), from, &zm_charset_utf8_general_ci, b, (int)n, &out);
  return n == 0 ? std::string() : std::string(c, (size_t)out);
}

// The raw bytes of the argument, as the session sent them.
std::string arg_raw(ZMVar *v) {
  v = var_deref(v);
  uint32_t n = var_len(v);
  while (n > 0 && var_ptr(v)[n - 1] == 0) --n;
  return std::string(var_ptr(v), n);
}

// An integer argument of whatever width its cell holds.
int64_t arg_int(ZMVar *v) {
  v = var_deref(v);
  switch (var_len(v)) {
    case 1: return v->data.i1;
    case 2: return v->data.i2;
    case 4: return v->data.i4;
    default: return v->data.i64;
  }
}

double arg_double(ZMVar *v) {
  v = var_deref(v);
  return var_len(v) == 4 ? (double)v->data.r4 : v->data.r8;
}

void set_result(ZMVar *res, int8_t v) { var_set_scalar<int8_t>(res, v); }

int32_t curr_db() { return curr_thd ? pub_load(curr_thd->db_id) : 0; }

// Opens "schema.table" (1266 without a dot); null when not found.
Table *open_arg_table(const std::string &text) {
  if (text.find('.') == std::string::npos) zm_raise(ERROR, kNoSchema);
  return open_table(curr_db(), text.c_str(), LOCK_IS, -1);
}

void need_right(Table *t, int action) {
  int32_t user = curr_thd ? curr_thd->user_id : 0;
  if (!sys_check_auth(curr_db(), user, t->obj_id, t->schema_id, t->user_id, AK_TABLE, action))
    zm_raise(ERROR, kNoAuth);
}

bool sortable(const Table *t, int c) {
  const FieldInfo &f = t->fields[c];
  return !f.deleted && f.type != nullptr && f.type->cmp_func != nullptr && !f.is_lob;
}

// The columns a list text names, in column order for the ALL forms and
// in the given order for names.
std::vector<int> choose_columns(Table *t, const std::string &list) {
  std::vector<int> out;
  if (strcasecmp(list.c_str(), "ALL COLUMNS") == 0) {
    for (int c = 0; c < t->field_num; ++c)
      if (sortable(t, c)) out.push_back(c);
    return out;
  }
  if (strcasecmp(list.c_str(), "ALL INDEX COLUMNS") == 0) {
    std::vector<bool> keyed((size_t)t->field_num, false);
    for (int i = 0; i < t->idx_num; ++i) {
      const Index *ix = t->indexes[i];
      if (ix == nullptr || !ix->usable) continue;
      for (int k = 0; k < ix->key_num; ++k)
        if (ix->key_cols[k] >= 0 && ix->key_cols[k] < t->field_num) keyed[(size_t)ix->key_cols[k]] = true;
    }
    for (int c = 0; c < t->field_num; ++c)
      if (keyed[(size_t)c]) out.push_back(c);
    return out;
  }
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t b = name.find_first_not_of(" \t"), e = name.find_last_not_of(" \t");
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    if (!name.empty()) {
      int c = table_col_no(t, name.c_str());
      if (c < 0) zm_raise(ERROR, kNoField, name.c_str());
      if (sortable(t, c)) out.push_back(c);
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

void stats_changed(Table *t) {
  reget_table_stats(t);
  ddl_notify(t->db_id, t->obj_id, NT_STATS, 0, nullptr);
}

void cfg_changed(Table *t, int arg) { ddl_notify(t->db_id, t->obj_id, NT_STAT_CFG, arg, nullptr); }

// The common frame of the three settings procedures.
template <class Change>
void set_table_cfg(ZMVar *args, ZMVar *res, Change change) {
  set_result(res, 0);
  if (is_null(&args[0])) return;
  Table *t = open_arg_table(arg_text(&args[0]));
  if (t == nullptr) return;
  need_right(t, AA_ALTER);
  change(t);
  write_table_ana_cfg(t);
  cfg_changed(t, 0);
  set_result(res, 1);
}

void append_bound(std::string &out, const char *label, const ZMVar *v, int32_t type_id) {
  char *text = stat_val_text(v, type_id);
  if (text == nullptr) return;
  out += label;
  out.append(text, std::min<size_t>(strlen(text), 500));
}

}  // namespace

void bldin_analyze_table(ZMVar *args, ZMVar *) {
  if (is_null(&args[0])) zm_raise(ERROR, kNoTable, "");
  std::string name = arg_text(&args[0]);
  Table *t = open_arg_table(name);
  if (t == nullptr) zm_raise(ERROR, kNoTable, name.c_str());
  need_right(t, AA_SELECT);
  std::string list = is_null(&args[1]) ? std::string() : arg_text(&args[1]);
  if (list.empty()) list = "ALL COLUMNS";
  int64_t interval = is_null(&args[2]) ? 10 : std::clamp<int64_t>(arg_int(&args[2]), 1, 100);
  std::vector<int> cols = choose_columns(t, list);
  if (cols.empty()) return;
  for (int c : cols) analyze_column(t, c, (int)interval);
  stats_changed(t);
}

std::string stat_info_report(Table *t, const std::string &given) {
  std::string out = "TABLE(" + given + ") ";
  char line[1024];
  snprintf(line, sizeof line, "TOTAL ROW NUM: %lld\r\n", (long long)table_rows(t));
  out += line;
  out += "ANALYZE PARAMS: policy=>";
  static const char *const words[] = {"TIME/",   "IMME/",      "OPTI/",      "MODE_1/",
                                      "MODE_2/", "OPTIMIZE_1", "OPTIMIZE_2", "OPTIMIZE_3"};
  for (int b = 0; b < 8; ++b)
    if (t->ana_policy & (1 << b)) out += words[b];
  snprintf(line, sizeof line, "  threshold=>%d  level=>%d  period=>%d\r\n", t->ana_threshold, t->ana_level,
           t->ana_period);
  out += line;
  out += "COLUMNS ATTRIBUTES:\r\n";
  const CharSet *to = curr_thd ? curr_thd->client_cs : nullptr;
  for (int c = 0; c < t->field_num; ++c) {
    const FieldInfo &f = t->fields[c];
    if (f.is_lob || f.deleted || f.is_hide) continue;
    std::string name = f.name ? f.name : "";
    if (to != nullptr && to != &zm_charset_utf8_general_ci && !name.empty()) {
      int n = 0;
      char *s = strconv(curr_mem(), &zm_charset_utf8_general_ci, to, name.c_str(), (int)name.size(), &n);
      name.assign(s, (size_t)n);
    }
    double repet = std::atomic_ref<double>(const_cast<double &>(f.repet_rate)).load(std::memory_order_relaxed);
    double disp = std::atomic_ref<double>(const_cast<double &>(f.dispersion)).load(std::memory_order_relaxed);
    snprintf(line, sizeof line, "col_no:%d  col_name:%s  type_name:%s ana_flag:%d  repeat:%g dist:%g", c,
             name.c_str(), f.type && f.type->name ? f.type->name : (f.type_name ? f.type_name : ""),
             (int)(int8_t)f.ana_flag, repet, disp);
    out += line;
    ZMVar lo{}, hi{};
    bool has_lo = false, has_hi = false;
    col_stats_copy(t, c, curr_mem(), &lo, &hi, has_lo, has_hi);
    if (has_lo) append_bound(out, " min_val:", &lo, f.type_id);
    if (has_hi) append_bound(out, " max_val:", &hi, f.type_id);
    var_release(&lo);
    var_release(&hi);
    out += "\r\n";
  }
  return out;
}

void bldin_get_stat_info(ZMVar *args, ZMVar *res) {
  var_set_null(res);
  if (is_null(&args[0])) return;
  std::string name = arg_text(&args[0]);
  Table *t = open_arg_table(name);
  if (t == nullptr) zm_raise(ERROR, kNoTable, name.c_str());
  need_right(t, AA_SELECT);
  std::string text = stat_info_report(t, arg_raw(&args[0]));
  bldin_set_bytes(res, text.data(), (uint32_t)text.size());
}

void bldin_set_stat_info(ZMVar *args, ZMVar *res) {
  set_result(res, 0);
  if (is_null(&args[0]) || is_null(&args[1])) return;
  if (is_null(&args[2]) && is_null(&args[3]) && is_null(&args[4]) && is_null(&args[5])) return;
  Table *t = open_arg_table(arg_text(&args[0]));
  if (t == nullptr || t->field_num == 0) return;
  need_right(t, AA_ALTER);
  int c = table_col_no(t, arg_text(&args[1]).c_str());
  if (c < 0) return;
  FieldInfo &f = t->fields[c];
  std::string max_text, min_text;
  ColStatRow row;
  struct Bound {
    int arg;
    ZMVar *cell;
    std::string *text;
    const char **field;
  } bounds[] = {{2, &f.max_val, &max_text, &row.max_val}, {3, &f.min_val, &min_text, &row.min_val}};
  for (Bound &b : bounds) {
    if (is_null(&args[b.arg])) continue;
    *b.text = arg_text(&args[b.arg]);
    *b.field = b.text->c_str();
    ZMVar v{};
    if (stat_text_to_val(t, c, b.text->data(), (uint32_t)b.text->size(), &v)) set_col_bound(t, b.cell, &v);
    var_release(&v);
  }
  if (!is_null(&args[4])) {
    row.has_repet = true;
    row.repet_rate = arg_double(&args[4]);
    std::atomic_ref<double>(f.repet_rate).store(row.repet_rate, std::memory_order_relaxed);
  }
  if (!is_null(&args[5])) {
    row.has_disp = true;
    row.dispersion = arg_double(&args[5]);
    std::atomic_ref<double>(f.dispersion).store(row.dispersion, std::memory_order_relaxed);
  }
  write_col_stats(t->obj_id, c, row);
  ddl_notify(t->db_id, t->obj_id, NT_STATS, 0, nullptr);
  set_result(res, 1);
}

void bldin_set_analyze_scheme(ZMVar *args, ZMVar *res) {
  if (is_null(&args[1]) || is_null(&args[2])) return set_result(res, 0);
  std::string list = arg_text(&args[1]);
  bool set = arg_int(&args[2]) != 0;
  int32_t bits = 0;
  if (strcasecmp(list.c_str(), "ALL") == 0) {
    bits = kTime | kImme | kOpti;
  } else {
    size_t at = 0;
    while (at <= list.size()) {
      size_t comma = list.find(',', at);
      std::string w = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      size_t b = w.find_first_not_of(" \t"), e = w.find_last_not_of(" \t");
      w = b == std::string::npos ? std::string() : w.substr(b, e - b + 1);
      if (strcasecmp(w.c_str(), "TIME") == 0) bits |= kTime;
      else if (strcasecmp(w.c_str(), "IMME") == 0) bits |= kImme;
      else if (strcasecmp(w.c_str(), "OPTI") == 0) bits |= kOpti;
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  set_table_cfg(args, res, [&](Table *t) { t->ana_policy = set ? (t->ana_policy | bits) : (t->ana_policy & ~bits); });
}

void bldin_set_analyze_columns(ZMVar *args, ZMVar *res) {
  set_result(res, 0);
  if (is_null(&args[0]) || is_null(&args[1]) || is_null(&args[2])) return;
  std::string name = arg_text(&args[0]);
  Table *t = open_arg_table(name);
  if (t == nullptr) zm_raise(ERROR, kNoTable, name.c_str());
  need_right(t, AA_ALTER);
  int64_t flag = arg_int(&args[2]);
  if (flag > 2) flag = 0;
  std::string list = arg_text(&args[1]);
  std::vector<int> cols = list.empty() ? std::vector<int>() : choose_columns(t, list);
  std::vector<char> chosen((size_t)t->field_num, 0);
  for (int c : cols) chosen[(size_t)c] = 1;
  std::unique_ptr<bool[]> marks(new bool[(size_t)t->field_num + 1]());
  for (int c = 0; c < t->field_num; ++c) marks[(size_t)c] = chosen[(size_t)c] != 0;
  write_col_ana_flags(t, marks.get(), (int8_t)flag);
  cfg_changed(t, 1);
  set_result(res, 1);
}

void bldin_set_analyze_optimize(ZMVar *args, ZMVar *res) {
  set_table_cfg(args, res, [&](Table *t) {
    if (!is_null(&args[1])) t->ana_period = (int32_t)std::clamp<int64_t>(arg_int(&args[1]), 30, 1440);
    if (!is_null(&args[2])) {
      int64_t mode = arg_int(&args[2]);
      int32_t p = t->ana_policy & ~(kOptimize1 | kOptimize2 | kOptimize3);
      if (mode == 1) p |= kOptimize1;
      else if (mode == 2) p |= kOptimize2;
      else if (mode == 3) p |= kOptimize3;
      t->ana_policy = p;
    }
  });
}

void bldin_set_analyze_param(ZMVar *args, ZMVar *res) {
  set_table_cfg(args, res, [&](Table *t) {
    if (!is_null(&args[1])) {
      int64_t mode = arg_int(&args[1]);
      int32_t p = t->ana_policy & ~(kMode1 | kMode2);
      if (mode == 1) p |= kMode1;
      else if (mode == 2) p |= kMode2;
      t->ana_policy = p;
    }
    auto clamp_or_zero = [](int64_t v, int64_t hi) { return v == 0 ? 0 : (int32_t)std::clamp<int64_t>(v, 1, hi); };
    if (!is_null(&args[2])) t->ana_threshold = clamp_or_zero((int8_t)arg_int(&args[2]), 100);
    if (!is_null(&args[3])) t->ana_level = clamp_or_zero((int8_t)arg_int(&args[3]), 6);
  });
}
