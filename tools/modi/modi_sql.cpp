/*
 * Turns the bytes of one item into SQL text and sends it to the client. make_modi_sql walks the
 * data strictly forward with an ItemCursor, which checks bounds and hands each value to bin2str
 * for its literal. Because nothing is indexed, parts have to be read in the order they were
 * stored, even where the SQL needs them in another order. The undo text is built from the row id
 * and the old values that follow. send_modi_texts then converts both texts to the client's
 * character set.
 */
#include "tools/modi/modi_sql.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "base/xstring.h"
#include "net/dbc.h"
#include "sql/nodes/print.h"
#include "text/base64.h"
#include "text/charset.h"
#include "tools/modi/modi_cache.h"
#include "tools/modi/modi_file.h"
#include "types/conv_matrix.h"
#include "types/dt_core.h"
#include "types/dtz_type.h"
#include "types/sess_io.h"
#include "types/time_type.h"
#include "types/tl_sec.h"
#include "types/tl_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_MODI_DATA = 1177;

template <class T>
T load(const uint8_t *p) {
  T v;
  // Item data is packed without regard to alignment, so values are copied out instead of read
  // through a cast pointer.
  memcpy(&v, p, sizeof v);
  return v;
}

// Bytes a fixed-width literal reads (0: the value's length).
int fixed_width(int type) {
  switch (type) {
    case TID_BOOL:
    case TID_I1: return 1;
    case TID_I2: return 2;
    case TID_I4:
    case TID_R4:
    case TID_DATE:
    case TID_TIME:
    case TID_Y:
    case TID_Y2M:
    case TID_MON:
    case TID_D:
    case TID_D2H:
    case TID_H:
    case TID_D2M:
    case TID_H2M:
    case TID_MI: return 4;
    case TID_TIMEZ: return 6;
    case TID_I8:
    case TID_R8:
    case TID_DT:
    case TID_D2S:
    case TID_H2S:
    case TID_M2S:
    case TID_S: return 8;
    case TID_DTZ: return 10;
    case TID_GUID: return 16;
    default: return 0;
  }
}

void quote_text(std::string &out, const uint8_t *p, size_t n) {
  // The capture writes an empty string as one zero byte; fixed CHAR
  // values are zero-padded.
  while (n > 0 && p[n - 1] == 0) --n;
  // The bytes "it's" followed by two zeros give 'it''s', and a value of zero bytes alone gives ''.
  out += '\'';
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\'') out += '\'';
    out += (char)p[i];
  }
  out += '\'';
}

void hex_raw(std::string &out, const uint8_t *p, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  out += "HEXTORAW('";
  for (size_t i = 0; i < n; ++i) {
    out += hex[p[i] >> 4];
    out += hex[p[i] & 15];
  }
  out += "')";
}

void quoted_c(std::string &out, const char *s) {
  out += '\'';
  out += s;
  out += '\'';
}

void quoted_tm(std::string &out, const tagDateTime &tm, const char *fmt) {
  char buf[80];
  tm2str(tm, buf, fmt, sizeof buf);
  quoted_c(out, buf);
}

// The quoted text of the type's conversion to CHAR; null when it has none.
void as_text(std::string &out, int type, const uint8_t *p, int len) {
  ZMVar src{}, res{};
  var_point_bytes(&src, p, (uint32_t)len);
  int ok = 0;
  // A value that cannot be converted becomes null, and its error is cleared, so that one such
  // value does not end the whole item.
  try {
    ok = convert_data(&src, type, &res, TID_CHAR, 0);
  } catch (ZMEx &) {
    clear_error();
    ok = 0;
  }
  if (ok && !var_is_null(&res))
    quote_text(out, (const uint8_t *)var_ptr(&res), var_len(&res));
  else
    out += "null";
  var_release(&res);
}

std::string quoted_name(const std::string &name) {
  XString x;
  std_name(name.c_str(), x);
  char *c = x.copy_out();
  // The text is copied into the string before the block from copy_out goes back to the current
  // memory context.
  std::string r(c);
  mc_free(curr_mem(), c);
  return r;
}

// Bounded reads of an item's data.
class ItemCursor {
 public:
  // A negative data length gives an empty range, so the first read raises 1177. The cursor keeps a
  // reference to the head, which must outlive it.
  ItemCursor(const ModiHead &h, const uint8_t *d) : h_(h), p_(d), end_(d + (h.data_len > 0 ? h.data_len : 0)) {}
  void need(size_t n) {
    // The bytes left are compared with `n`, rather than a moved pointer with the end, so a large
    // `n` cannot push a pointer out of range.
    if ((size_t)(end_ - p_) < n) bad();
  }
  int16_t i2() {
    need(2);
    int16_t v = load<int16_t>(p_);
    p_ += 2;
    return v;
  }
  // Lengths and column numbers go through here, so the bytes FF FF mean 65535; counts use i2,
  // where the same bytes are -1.
  uint16_t u2() { return (uint16_t)i2(); }
  const uint8_t *take(size_t n) {
    need(n);
    const uint8_t *r = p_;
    p_ += n;
    return r;
  }
  std::string str16() {
    uint16_t n = u2();
    return std::string((const char *)take(n), n);
  }
  // A (type, length, bytes) value as a literal.
  void value(std::string &out) {
    int type = u2();
    int len = u2();
    // A NULL has no bytes after its length, so the next value starts right here.
    if (len == 0) {
      out += "null";
      return;
    }
    const uint8_t *at = p_;
    // The 4-byte length inside the value counts here, not the 16-bit one, which need only be
    // nonzero. With 70000 in it, bin2str moves the cursor by 70004. Both checks come first because
    // bin2str has no view of the end.
    if (type == TID_CLOB || type == TID_BLOB) {
      need(4);
      int32_t n = load<int32_t>(p_);
      if (n < 0) bad();
      need(4 + (size_t)n);
      bin2str(out, type, p_, len);
      return;
    }
    // The stored length places the next value; a fixed-width literal
    // reads its width, which must lie within the value.
    if (len < fixed_width(type)) bad();
    need((size_t)len);
    bin2str(out, type, p_, len);
    // Overrides where bin2str stopped: a TID_I2 value stored with length 4 is read as 2 bytes, but
    // the next value begins 4 bytes on.
    p_ = at + len;
  }
  [[noreturn]] void bad() {
    char t[160];
    snprintf(t, sizeof t, "poll error data at pno:%d,fno:%d,fpos:%lld,rlen:%d", (int)h_.parti, (int)h_.file_no,
             (long long)h_.offset, (int)h_.data_len);
    zm_raise(ERROR, ERR_MODI_DATA, t);
    __builtin_unreachable();  // raised at ERROR: never returns
  }

 private:
  const ModiHead &h_;
  const uint8_t *p_;
  const uint8_t *end_;
};

// The number is searched in col_nos first, then taken as a position in cols. With three columns
// and no entry for 7, the name is made from COL7, so the statement still has a name in that place.
std::string col_name(const ModiTable *d, int c) {
  for (size_t j = 0; j < d->col_nos.size() && j < d->cols.size(); ++j)
    if (d->col_nos[j] == c) return quoted_name(d->cols[j]);
  if (c >= 0 && (size_t)c < d->cols.size()) return quoted_name(d->cols[(size_t)c]);
  return quoted_name("COL" + std::to_string(c));
}

std::string rowid_b64(const uint8_t *rowid) {
  // 16 bytes make 24 base64 characters, which fit with their end mark.
  char b[32];
  base64_encode(rowid, 16, b);
  return b;
}

// "c=v,..." or "c= null" of `n` numbered values.
std::string set_list(ItemCursor &c, const ModiTable *d, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    int col = c.u2();
    std::string v;
    c.value(v);
    s += col_name(d, col);
    // The bare word can only stand for a missing value here when the type is textual: a stored
    // text of null arrives in quotes and takes the other branch.
    s += v == "null" ? "= null" : "=" + v;
  }
  return s;
}

// Each condition begins with its own space, because the callers put the list directly after
// "WHERE". NULL needs IS NULL, as "=" would match no row.
std::string key_list(ItemCursor &c, const ModiTable *d) {
  int n = c.i2();
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += " AND";
    int col = c.u2();
    std::string v;
    c.value(v);
    s += ' ';
    s += col_name(d, col);
    s += v == "null" ? " IS NULL" : "=" + v;
  }
  return s;
}

// Names and values are gathered side by side, since each value can be read only once and in stored
// order, while the statement lists all names first.
std::string insert_text(ItemCursor &c, const ModiTable *d, const std::string &name, int n, bool numbered) {
  std::string cols, vals;
  for (int i = 0; i < n; ++i) {
    int col = numbered ? c.u2() : i;
    if (i) {
      cols += ',';
      vals += ',';
    }
    cols += col_name(d, col);
    c.value(vals);
  }
  return "INSERT INTO " + name + " ( " + cols + " ) VALUES (" + vals + ")";
}

}  // namespace

// Does no bounds check: the caller must have made sure that the type's bytes are there.
// Fixed-width types ignore `len` and move `cur` by their own width.
void bin2str(std::string &out, int type, const uint8_t *&cur, int len) {
  const uint8_t *p = cur;
  char b[96];
  switch (type) {
    case TID_BOOL:
      out += p[0] == 1 ? "'T'" : "'F'";
      cur += 1;
      return;
    case TID_I1:
      out += std::to_string((int)(int8_t)p[0]);
      cur += 1;
      return;
    case TID_I2:
      out += std::to_string(load<int16_t>(p));
      cur += 2;
      return;
    case TID_I4:
      out += std::to_string(load<int32_t>(p));
      cur += 4;
      return;
    case TID_I8:
      out += std::to_string(load<int64_t>(p));
      cur += 8;
      return;
    case TID_NUM:
      // The bytes are copied as they stand and without quotes, so the stored form must already be
      // the text of the number.
      out.append((const char *)p, (size_t)len);
      cur += len;
      return;
    case TID_R4:
      snprintf(b, sizeof b, "%.8g", (double)load<float>(p));
      out += b;
      cur += 4;
      return;
    case TID_R8:
      snprintf(b, sizeof b, "%.16g", load<double>(p));
      out += b;
      cur += 8;
      return;
    case TID_DATE: {
      tagDateTime tm{};
      date2tm(load<int32_t>(p), &tm);
      quoted_tm(out, tm, "yyyy-mm-dd");
      cur += 4;
      return;
    }
    case TID_TIME: {
      char t[TIME_TEXT_SIZE];
      time2str(load<int32_t>(p), t);
      quoted_c(out, t);
      cur += 4;
      return;
    }
    case TID_TIMEZ: {
      char t[TIME_TEXT_SIZE];
      timez2s((const char *)p, t);
      quoted_c(out, t);
      cur += 6;
      return;
    }
    case TID_DT: {
      tagDateTime tm{};
      dt2tm(load<int64_t>(p), &tm);
      quoted_tm(out, tm, "YYYY-MM-DD HH24:MI:SSSSSSSS");
      cur += 8;
      return;
    }
    case TID_DTZ: {
      int64_t utc = load<int64_t>(p);
      int16_t tz = load<int16_t>(p + 8);
      ZMVar r{};
      // The stored zone is added before formatting: with tz 480, 480 * 60000000 = 28800000000 is
      // added to the stored time, and the zone is passed along as well.
      dtz2s(utc + tz * 60000000LL, tz, "YYYY-MM-DD HH24:MI:SSSSSSSS", &r);
      quote_text(out, (const uint8_t *)var_ptr(&r), var_len(&r));
      var_release(&r);
      cur += 10;
      return;
    }
    case TID_Y:
    case TID_MON:
    case TID_D:
    case TID_H:
    case TID_MI: {
      int32_t n = load<int32_t>(p);
      // Widened before the sign is turned, since -2147483648 has no positive counterpart in 32
      // bits.
      if (n < 0)
        snprintf(b, sizeof b, "'-%lld'", -(long long)n);
      else
        snprintf(b, sizeof b, "'%d'", n);
      out += b;
      cur += 4;
      return;
    }
    case TID_Y2M:
      tlym2str(load<int32_t>(p), b);
      quoted_c(out, b);
      cur += 4;
      return;
    case TID_D2H:
    case TID_D2M:
    case TID_H2M: {
      int32_t n = load<int32_t>(p);
      if (type == TID_D2H) tldh2str(n, b, 3);
      else if (type == TID_D2M) tldm2str(n, b, 3);
      else tlhm2str(n, b, 3);
      quoted_c(out, b);
      cur += 4;
      return;
    }
    case TID_D2S:
    case TID_H2S:
    case TID_M2S:
    case TID_S: {
      int64_t n = load<int64_t>(p);
      if (type == TID_D2S) tlds2str(n, b, 3);
      else if (type == TID_H2S) tlhs2str(n, b, 3);
      else if (type == TID_M2S) tlms2str(n, b, 3);
      else tls2str(n, b);
      quoted_c(out, b);
      cur += 8;
      return;
    }
    case TID_ROWVER: {
      // Values shorter than 8 bytes fill the first bytes of a zeroed number; on a little-endian
      // machine the bytes 05 00 give 5. Longer ones use their first 8 bytes, but `cur` still moves
      // by the full length.
      int64_t v = 0;
      memcpy(&v, p, len < 8 ? (size_t)len : 8);
      out += std::to_string(v);
      cur += len;
      return;
    }
    case TID_GUID: {
      static const char hex[] = "0123456789ABCDEF";
      out += '\'';
      // The bytes are written in stored order, without dashes or swapped groups.
      for (int i = 0; i < 16; ++i) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
      }
      out += '\'';
      cur += 16;
      return;
    }
    case TID_CHAR:
    case 31:
      quote_text(out, p, (size_t)len);
      cur += len;
      return;
    case TID_CLOB: {
      int32_t n = load<int32_t>(p);
      quote_text(out, p + 4, (size_t)n);
      cur += 4 + n;
      return;
    }
    case TID_BIN:
      hex_raw(out, p, (size_t)len);
      cur += len;
      return;
    case TID_BLOB: {
      int32_t n = load<int32_t>(p);
      hex_raw(out, p + 4, (size_t)n);
      cur += 4 + n;
      return;
    }
    case TID_ROWID: {
      char *t = base64_encode(p, (size_t)len);
      quoted_c(out, t);
      // The encoder's buffer comes from the current memory context and goes back there once its
      // text is copied.
      mc_free(curr_mem(), t);
      cur += len;
      return;
    }
    case TID_GEOM:
    case TID_POINT:
    case TID_BOX:
    case TID_POLYLINE:
    case TID_POLYGON:
    case 44:
    case 46:
      as_text(out, type, p, len);
      cur += len;
      return;
    default:
      out += "null";
      cur += len;
      return;
  }
}

ModiSql make_modi_sql(const ModiTable *d, const ModiHead &h, const uint8_t *data, bool supplement,
                      const char *user) {
  ModiSql r;
  ItemCursor c(h, data);
  if (h.kind >= MODI_DDL_NEW && h.kind <= MODI_DDL_POLICY) {
    // Statement items hold a 4-byte length and then the text. The length is checked for its own 4
    // bytes and for its sign before it is used as a size.
    c.need(4);
    int32_t n = load<int32_t>(data);
    if (n < 0) c.bad();
    c.take(4);
    r.sql.assign((const char *)c.take((size_t)n), (size_t)n);
    if (h.kind == MODI_DDL_SESS_AUTH) {
      // The user's name is not taken from the item: it is the caller's `user`, added behind the
      // stored text.
      r.sql += "SET SESSION AUTHORIZATION ";
      r.sql += user ? user : "";
      r.sql += ';';
    }
    return r;
  }
  if (h.kind < MODI_INSERT || h.kind > MODI_DELETE || !d) return r;
  // Row items share this start: a 16-byte row id, then the table name with a 16-bit length. Both
  // are read before the branches, which continue from there.
  const uint8_t *rowid = c.take(16);
  const std::string name = quoted_name(c.str16());
  const std::string by_rowid = " WHERE ROWID='" + rowid_b64(rowid) + "'";
  if (h.kind == MODI_INSERT) {
    int n = c.i2();
    if (n < 0) c.bad();
    // Values beyond the described columns are left unread: with 5 stored and 3 described, the
    // first 3 are used. Nothing later is read from the item, so the cursor may stop early.
    if ((size_t)n > d->cols.size()) n = (int)d->cols.size();
    r.sql = insert_text(c, d, name, n, false);
    if (supplement) r.undo = "DELETE FROM " + name + by_rowid;
    return r;
  }
  if (h.kind == MODI_UPDATE) {
    // One 16-bit value stands before the keys; it is read only to step over it.
    c.i2();
    // The keys are stored ahead of the new values although WHERE comes last in the statement, so
    // their text is kept until the SET list has been read.
    std::string where = key_list(c, d);
    int m = c.i2();
    if (m < 0) c.bad();
    r.sql = "UPDATE " + name + " SET " + set_list(c, d, m) + " WHERE" + where;
    if (supplement) {
      int s = c.i2();
      // The old values follow the new ones. A count of -1 means they were not captured and leaves
      // the undo text empty. The row is found by its id, not by key values the update may have
      // changed.
      if (s >= 0) r.undo = "UPDATE " + name + " SET " + set_list(c, d, s) + by_rowid;
    }
    return r;
  }
  r.sql = "DELETE FROM " + name + " WHERE" + key_list(c, d);
  if (supplement) {
    // The old values come after the keys, so the count is right only once key_list has run for the
    // DELETE text above. Undoing a delete inserts the row again from them.
    int s = c.i2();
    if (s >= 0) {
      if ((size_t)s > d->cols.size()) s = (int)d->cols.size();
      r.undo = insert_text(c, d, name, s, false);
    }
  }
  return r;
}

void send_modi_sql(const ModiTable *desc, const ModiHead &h, const uint8_t *data) {
  DBC *sess = curr_dbc();
  send_modi_texts(
      make_modi_sql(desc, h, data, log_supplement.load(std::memory_order_relaxed), sess ? sess->user_name : ""));
}

void send_modi_texts(const ModiSql &t) {
  DBC *sess = curr_dbc();
  // Two values go out for each item, and an empty text is sent as a zero length, so that the
  // client can tell statement from undo by position.
  for (const std::string *s : {&t.sql, &t.undo}) {
    if (s->empty()) {
      NetSendI4(sess, 0);
      continue;
    }
    const CharSet *from = sess && sess->db_charset ? sess->db_charset : err_cset;
    const CharSet *to = sess && sess->client_charset ? sess->client_charset : from;
    if (from == to) {
      sess_send_value(sess, s->data(), (int)s->size());
      continue;
    }
    int n = 0;
    // Conversion can change the number of bytes, so the length sent is `n` and not the size of the
    // source text.
    char *c = strconv(curr_mem(), from, to, s->data(), (int)s->size(), &n);
    sess_send_value(sess, c, n);
    mc_free(curr_mem(), c);
  }
}
