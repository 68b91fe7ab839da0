// Rows as INSERT statements (dump_sql.h).
#include "tools/backup/dump_sql.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/xstring.h"
#include "catalog/auth/auth_check.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "pl/builtins/bldin_ddl.h"
#include "pl/builtins/bldin_util.h"
#include "pl/runtime/pl_sql.h"
#include "sql/analyze/analyze.h"
#include "catalog/sysdb/schema.h"
#include "sql/nodes/print.h"
#include "sql/plan/plan_node.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dml/dml_common.h"
#include "stmt/dml/plan_lock.h"
#include "storage/txn/lock.h"
#include "text/base64.h"
#include "text/charset.h"
#include "tools/backup/ctx_str.h"
#include "tools/backup/dump_errs.h"
#include "tools/backup/dump_path.h"
#include "tools/backup/simple_backup_file.h"
#include "types/decimal.h"
#include "types/dt_core.h"
#include "types/dtz_type.h"
#include "types/guid_type.h"
#include "types/list_reply.h"
#include "types/lob_type.h"
#include "types/time_type.h"
#include "types/tl_sec.h"
#include "types/tl_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr int CANCEL_EVERY = 200;

const CharSet *session_cs() {
  Thd *t = curr_thd;
  return t && t->db_cs ? t->db_cs : &zm_charset_utf8_general_ci;
}

void quoted(XString &out, const char *p, size_t n) {
  out += '\'';
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\'') out += '\'';
    out += p[i];
  }
  out += '\'';
}

void quoted(XString &out, const char *s) { quoted(out, s, strlen(s)); }

// Text of `n` bytes in `from`, quoted, in UTF-8.
void quoted_utf8(XString &out, const CharSet *from, const char *p, size_t n) {
  if (from == &zm_charset_utf8_general_ci || n == 0) return quoted(out, p, n);
  int len = 0;
  char *u = strconv(curr_mem(), from, &zm_charset_utf8_general_ci, p, (int)n, &len);
  quoted(out, u, (size_t)len);
  mc_free(mc_owner(u), u);
}

void interval32(XString &out, int32_t v) {
  char buf[24];
  if (v < 0)
    snprintf(buf, sizeof buf, "'-%" PRId64 "'", -(int64_t)v);
  else
    snprintf(buf, sizeof buf, "'%d'", v);
  out += buf;
}

void clob_literal(XString &out, ZMVar *v) {
  const uint8_t *rec = lob_record(v);
  if (!rec || lob_rec_len(rec) == 0) {
    out += "''";
    return;
  }
  uint32_t kind = lob_rec_kind(rec);
  if (kind != BLOB_STORED && kind != BLOB_INLINE && kind != BLOB_BY_PTR && kind != BLOB_BY_PTR_OWNED) {
    out += "NULL";
    return;
  }
  uint8_t cs_no = rec[3];
  const CharSet *cs = cs_no >= 1 && cs_no <= SYS_CHARSET_NUM && sys_charsets[cs_no - 1]
                          ? sys_charsets[cs_no - 1]
                          : session_cs();
  std::string bytes = lob_rec_bytes(rec);
  quoted_utf8(out, cs, bytes.data(), bytes.size());
}

}  // namespace

void bin2utf8str(XString &out, int type_id, ZMVar *value) {
  ZMVar *v = var_deref(value);
  const char *p = var_ptr(v);
  uint32_t n = var_len(v);
  char buf[128];
  switch (type_id) {
    case TID_BOOL: out += (n && p[0] == 1) ? "'T'" : "'F'"; return;
    case TID_I1: out += (int32_t)var_get<int8_t>(v); return;
    case TID_I2: out += (int32_t)var_get<int16_t>(v); return;
    case TID_I4: out += var_get<int32_t>(v); return;
    case TID_I8:
    case TID_ROWVER: out += var_get<int64_t>(v); return;
    case TID_NUM:
      numeric2str(p, (int)n, buf);
      out += buf;
      return;
    case TID_R4:
      snprintf(buf, sizeof buf, "%.8g", (double)var_get<float>(v));
      out += buf;
      return;
    case TID_R8:
      snprintf(buf, sizeof buf, "%.16g", var_get<double>(v));
      out += buf;
      return;
    case TID_DATE: {
      tagDateTime tm{};
      date2tm(var_get<int32_t>(v), &tm);
      tm2str(tm, buf, "yyyy-mm-dd", sizeof buf);
      return quoted(out, buf);
    }
    case TID_TIME:
      time2str(var_get<int32_t>(v), buf);
      return quoted(out, buf);
    case TID_TIMEZ:
      timez2s(p, buf);
      return quoted(out, buf);
    case TID_DT: {
      tagDateTime tm{};
      dt2tm(var_get<int64_t>(v), &tm);
      tm2str(tm, buf, "YYYY-MM-DD HH24:MI:SSSSSSSS", sizeof buf);
      return quoted(out, buf);
    }
    case TID_DTZ: {
      int64_t utc;
      int16_t tz;
      memcpy(&utc, p, 8);
      memcpy(&tz, p + 8, 2);
      ZMVar r{};
      dtz2s(utc + tz * 60000000LL, tz, "YYYY-MM-DD HH24:MI:SSSSSSSS", &r);
      quoted(out, var_ptr(&r), var_len(&r));
      var_release(&r);
      return;
    }
    case TID_Y:
    case TID_MON:
    case TID_D:
    case TID_H:
    case TID_MI: return interval32(out, var_get<int32_t>(v));
    case TID_Y2M:
      tlym2str(var_get<int32_t>(v), buf);
      return quoted(out, buf);
    case TID_D2H:
      tldh2str(var_get<int32_t>(v), buf, 3);
      return quoted(out, buf);
    case TID_D2M:
      tldm2str(var_get<int32_t>(v), buf, 3);
      return quoted(out, buf);
    case TID_H2M:
      tlhm2str(var_get<int32_t>(v), buf, 3);
      return quoted(out, buf);
    case TID_D2S:
      tlds2str(var_get<int64_t>(v), buf, 3);
      return quoted(out, buf);
    case TID_H2S:
      tlhs2str(var_get<int64_t>(v), buf, 3);
      return quoted(out, buf);
    case TID_M2S:
      tlms2str(var_get<int64_t>(v), buf, 3);
      return quoted(out, buf);
    case TID_S:
      tls2str(var_get<int64_t>(v), buf);
      return quoted(out, buf);
    case TID_GUID: {
      // The GUID's own text form (byte order), which the INSERT parses
      // back to the same bytes; reversed digits would replay another value.
      char g[33];
      uint8_t b[GUID_LEN] = {};
      memcpy(b, p, n < GUID_LEN ? n : GUID_LEN);
      guid2str(b, g, false);
      g[32] = '\0';
      return quoted(out, g);
    }
    case TID_CHAR:
    case 31: return quoted_utf8(out, session_cs(), p, n);
    case TID_CLOB: return clob_literal(out, v);
    case TID_BIN: {
      static const char hex[] = "0123456789ABCDEF";
      out += "HEXTORAW('";
      for (uint32_t i = 0; i < n; ++i) {
        out += hex[(uint8_t)p[i] >> 4];
        out += hex[(uint8_t)p[i] & 15];
      }
      out += "')";
      return;
    }
    case TID_ROWID: {
      size_t len = 0;
      char *b = base64_encode(p, n, &len);
      quoted(out, b, len);
      mc_free(mc_owner(b), b);
      return;
    }
    default:
      if ((type_id >= TID_BLOB && type_id <= 39) || type_id == 44 || type_id == 46) out += "NULL";
      return;
  }
}

namespace {

// The dump's outputs: the client's result set and the text file.
struct DumpOut {
  DBC *sess = nullptr;
  std::unique_ptr<SimpleBackupFile> file;

  void row(const char *text) {
    if (sess) {
      reply_row(sess);
      reply_text(sess, text);
    }
  }
  void write(const char *text, size_t n) {
    if (file) file->write_file(text, (int)n);
  }
};

}  // namespace

bool dump_datasql(SelectNode *plan, Table *table, const char *file, bool to_client, bool with_ddl) {
  Thd *thd = curr_thd;
  dml_set_row_count(0);
  if (plan->root && plan->root->tag == T_EjCollector) zm_raise(ERROR, ERR_NO_SUPPORT);
  DumpOut out;
  if (to_client && thd->dbc) out.sess = thd->dbc;
  if (out.sess) {
    ReplyCol col{"SQL", TID_CHAR, -1};
    reply_head(out.sess, &col, 1);
  }
  if (file && *file) {
    if (SimpleBackupFile *old = open_simple_backup_file(file)) {
      old->close_file();
      delete old;
      zm_raise(ERROR, ERR_FILE_EXIST, file);
    }
    out.file.reset(create_simple_backup_file(file));
    if (!out.file) zm_raise(ERROR, ERR_CRE_EXPORT, file);
  }
  if (with_ddl) {
    char *ddl = table2sql(table, false);
    int32_t count = 0;
    char *idx = index2sql(table, false, count);
    out.row(ddl);
    if (idx) out.row(idx);
    out.write(ddl, strlen(ddl));
    if (idx) out.write(idx, strlen(idx));
    mc_free(mc_owner(ddl), ddl);
    if (idx) mc_free(mc_owner(idx), idx);
  }
  // "INSERT INTO "t" ("c1","c2") VALUES (": the same for every row.
  XString head;
  head += "INSERT INTO ";
  std_name(table->name, head);
  head += " (";
  bool first = true;
  for (int32_t i = 0; i < table->field_num; ++i) {
    if (table->fields[i].deleted) continue;
    if (!first) head += ",";
    first = false;
    std_name(table->fields[i].name, head);
  }
  head += ") VALUES (";
  char *head_text = head.copy_out();
  struct Free {
    char *p;
    ~Free() { mc_free(mc_owner(p), p); }
  } head_free{head_text};

  MemCtx *mem = curr_mem();
  char *frame = exec_new_frame(mem, (uint32_t)plan->frame_len + 8);
  DmlLinks links(plan, frame);
  int n = plan->target_num;
  std::vector<ZMVar> cells((size_t)(n > 0 ? n : 1), ZMVar{});
  int32_t count = 0;
  Scan *root = plan->root;
  auto release = [&] {
    for (ZMVar &c : cells) var_release(&c);
  };
  try {
    if (!root) zm_raise(ERROR, ERR_NO_SUPPORT);
    root->init(frame);
    int64_t row_no = 0;
    if (root->begin(frame))
      while (plan->limit < 0 || count < plan->limit) {
        if (!root->next(frame)) break;
        if (row_no++ < plan->skip) continue;
        XString stmt;
        stmt += head_text;
        for (int i = 0; i < n; ++i) {
          var_release(&cells[(size_t)i]);
          compute_expr(plan->targets[i].value, &cells[(size_t)i], frame);
          if (i) stmt += ",";
          if (var_is_null(var_deref(&cells[(size_t)i])))
            stmt += "NULL";
          else
            bin2utf8str(stmt, plan->targets[i].type_id, &cells[(size_t)i]);
        }
        stmt += ");";
        char *text = stmt.copy_out();
        size_t len = strlen(text);
        out.row(text);
        text[len] = '\n';
        out.write(text, len + 1);
        mc_free(mc_owner(text), text);
        ++count;
        if (out.sess && count % CANCEL_EVERY == 0 && !reply_go_on(out.sess, count)) break;
      }
    root->stop(frame);
  } catch (ZMEx &) {
    if (root) {
      try {
        root->stop(frame);
      } catch (ZMEx &) {
      }
      root->clean(frame);
    }
    release();
    dml_set_row_count(count);
    throw;
  }
  root->clean(frame);
  release();
  if (out.file) out.file->close_file();
  dml_set_row_count(count);
  return count > 0;
}

namespace {

bool word_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (unsigned char)c >= 0x80; }

// A condition is one boolean expression over the table: outside string
// literals and quoted names it holds no ";" (a second statement) and no
// SELECT or WITH word (a sub-query, which could read other tables).
bool condition_ok(const std::string &s) {
  char q = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (q) {
      if (c == q) q = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      q = c;
    } else if (c == ';') {
      return false;
    } else if (word_char(c) && (i == 0 || !word_char(s[i - 1]))) {
      size_t j = i;
      while (j < s.size() && word_char(s[j])) ++j;
      std::string w = s.substr(i, j - i);
      for (char &ch : w) ch = (char)(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
      if (w == "SELECT" || w == "WITH") return false;
      i = j - 1;
    }
  }
  return true;
}

}  // namespace

void bldin_dump_table(ZMVar *args, ZMVar *result) {
  if (var_is_null(&args[0]) || var_len(&args[0]) == 0) zm_raise(ERROR, ERR_NULL_ARGS);
  Thd *thd = curr_thd;
  std::string name = bldin_utf8(&args[0]);
  std::string cond = var_is_null(&args[1]) ? "" : bldin_utf8(&args[1]);
  std::string file = var_is_null(&args[2]) ? "" : bldin_utf8(&args[2]);
  auto flag = [&](int i) {
    return !var_is_null(&args[i]) && var_len(&args[i]) > 0 && var_ptr(&args[i])[0] == 1;
  };
  bool to_client = flag(3), with_ddl = flag(4);
  Table *tab = open_table(thd->db_id, name.c_str(), LOCK_IS, -1);
  if (!tab) zm_raise(ERROR, ERR_TAB_NO_EXIST, name.c_str());
  if (!file.empty()) {
    // A file on the server is a backup: it needs the backup right.
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, RIGHT_BACKUP)) zm_raise(ERROR, ERR_NO_AUTH);
    check_dump_path(file.c_str());
  }
  if (!condition_ok(cond)) zm_raise(ERROR, ERR_DATA_FORMAT);
  // The table as opened, schema included: a bare name would resolve in the
  // session's schema, which may hold another table of that name.
  XString from;
  {
    CtxStr schema(get_schema_name(tab->db_id, tab->schema_id));
    if (schema.p) {
      std_name(schema.p, from);
      from += ".";
    }
  }
  std_name(tab->name, from);
  CtxStr from_text(from.copy_out());
  std::string sql = std::string("SELECT * FROM ") + from_text.c_str();
  if (!cond.empty()) sql += " WHERE (" + cond + ")";
  std::vector<char> text(sql.begin(), sql.end());
  text.push_back('\0');
  auto *plan = (SelectNode *)parse_and_plan(curr_mem(), text.data(), true);
  if (!plan) {
    if (thd->err_level >= ERROR) zm_raise0();
    zm_raise(ERROR, ERR_DATA_FORMAT);
  }
  struct PlanGuard {
    DMLNode *p;
    ~PlanGuard() { destroy_plan(p); }
  } pg{plan};
  // The condition is one expression over the table: no sub-query.
  if (plan->tag != T_SelectNode || plan->links || plan->withs) zm_raise(ERROR, ERR_DATA_FORMAT);
  lock_dml_objs(plan);
  bldin_set_bool(result, dump_datasql(plan, tab, file.empty() ? nullptr : file.c_str(), to_client, with_ddl));
}
