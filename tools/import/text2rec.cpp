// text2record / str2var (text2rec.h).
#include "tools/import/text2rec.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/dt_core.h"
#include "types/dtz_type.h"
#include "types/lob_type.h"
#include "types/numeric_type.h"
#include "types/str_int.h"
#include "types/time_type.h"
#include "types/tl_sec.h"
#include "types/tl_type.h"
#include "types/ttype.h"
#include "types/var_strconv.h"
#include "types/zm_var.h"

namespace {

constexpr int GUID_LEN = 16;

// Status of the integer readers (str_int.h) to the errors of a bad field.
void raise_int_status(int st) {
  // Status 2 is tested first because the second test would match it as well; every other non-zero
  // status counts as bad text.
  if (st == 2) zm_raise(ERROR, ERR_DATA_LEN);
  if (st != 0) zm_raise(ERROR, ERR_DATA_FORMAT);
}

template <class T>
void set_int(ZMVar *v, T x) {
  var_set_scalar<T>(v, x);
}

// Dashes are skipped wherever they stand, so they don't have to be at fixed places. Even digits go
// to the high half of a byte and odd ones to the low half: "1A2" gives bytes 0x1A, 0x20 and then
// zeros. A 33rd digit or any other character is an error, raised before the cell is touched.
void set_guid(const char *s, const char *e, ZMVar *v) {
  uint8_t g[GUID_LEN] = {};
  int digits = 0;
  for (const char *p = s; p < e; ++p) {
    if (*p == '-') continue;
    int d = -1;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    if (d < 0 || digits >= 2 * GUID_LEN) {
      zm_raise(ERROR, ERR_DATA_FORMAT);
      return;
    }
    // A shorter text fills the leading bytes; the rest stays zero.
    g[digits / 2] |= (uint8_t)(digits % 2 == 0 ? d << 4 : d);
    ++digits;
  }
  SetData(v, g, GUID_LEN);
}

// Large object in memory over `p` (kind 42: bytes where they lie, kind 43:
// a copy the cell's record owns in the current context).
void set_lob(ZMVar *v, const char *p, uint32_t len, bool owned) {
  if (owned) return set_mem_lob(v, p, len, 0);
  // The record holds the kind in byte 0, the length at byte 4 and the address itself at byte 8. It
  // is complete before the cell's old value is released, so an allocation that raises leaves the
  // cell as it was.
  auto *rec = (uint8_t *)mc_alloc0(curr_mem(), BLOB_REC_LEN);
  rec[0] = (uint8_t)BLOB_BY_PTR;
  memcpy(rec + 4, &len, 4);
  memcpy(rec + 8, &p, sizeof p);
  var_release(v);
  v->data.ptr = rec;
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | BLOB_REC_LEN;
}

// An unknown character set on either side counts as equal, so without a current thread the bytes
// pass through unconverted.
bool same_cs(const CharSet *a, const CharSet *b) { return a == nullptr || b == nullptr || a == b; }

void set_text(char *s, uint32_t len, ZMVar *v, bool lob) {
  Thd *t = curr_thd;
  const CharSet *from = t ? t->client_cs : nullptr, *to = t ? t->db_cs : nullptr;
  if (same_cs(from, to)) {
    if (lob) return set_lob(v, s, len, false);
    return SetData(v, s, len);
  }
  if (!lob) return strconv(from, to, s, (int)len, v);
  // The length after conversion can differ from `len`, so the large object takes its size from
  // `n`.
  int n = 0;
  char *out = strconv(curr_mem(), from, to, s, (int)len, &n);
  set_mem_lob(v, out, (uint32_t)n, 0);
}

// Null when there is no current thread or its format is empty; the date parsers are then handed a
// null format.
const char *sess_fmt() {
  Thd *t = curr_thd;
  return t && t->dt_fmt[0] ? t->dt_fmt : nullptr;
}

// Interval parsers in type id order, 15 .. 27.
int64_t parse_interval(int tid, const char *s, int prec) {
  // `str2var` calls this only for ids from TID_Y to TID_S, so the default branch stands for TID_S.
  switch (tid) {
    case TID_Y: return str2tly(s, prec);
    case TID_Y2M: return str2tlym(s, prec);
    case TID_MON: return str2tlmon(s, prec);
    case TID_D: return str2tld(s, prec);
    case TID_D2H: return str2tldh(s, prec);
    case TID_H: return str2tlh(s, prec);
    case TID_D2M: return str2tldm(s, prec);
    case TID_H2M: return str2tlhm(s, prec);
    case TID_MI: return str2tlmi(s, prec);
    case TID_D2S: return str2tlds(s, prec);
    case TID_H2S: return str2tlhs(s, prec);
    case TID_M2S: return str2tlms(s, prec);
    default: return str2tls(s, prec);
  }
}

// The loop that counts columns and the loop that reads them must both ask this function; if they
// disagreed, the flag positions and the start of the data would shift.
bool takes_part(const Table *tab, int i, bool prefixed) {
  const FieldInfo &f = tab->fields[i];
  if (f.deleted) return false;
  return !(prefixed && f.is_hide);
}

// The bytes are unsigned, so none is sign-extended: 0x01 0x02 with width 2 gives 258.
uint32_t read_be(const uint8_t *p, int width) {
  uint32_t n = 0;
  for (int i = 0; i < width; ++i) n = n << 8 | p[i];
  return n;
}

}  // namespace

void clear_record(Record *rec) {
  for (int i = 0; i < rec->col_num; ++i) var_release(&rec->vals[i]);
}

void str2var(int tid, int32_t scale, char *s, char *e, ZMVar *v, int form) {
  uint32_t len = (uint32_t)(e - s);
  if (len == 4 && strncasecmp(s, "NULL", 4) == 0) return var_set_null(v);
  if (len == 0) {
    if (tid == TID_CHAR && form == FIELD_PREFIXED) return SetData(v, "", 0);
    return var_set_null(v);
  }
  int st = 0;
  switch (tid) {
    case TID_BOOL:
      // The comparison runs to the NUL at `e`, not to `len`. Text other than these two words
      // becomes false without an error.
      return var_set_bool(v, strcasecmp(s, "TRUE") == 0 || strcasecmp(s, "T") == 0);
    case TID_I1: {
      // The status is checked before the value is narrowed, so a number out of range is raised and
      // not cut to fit. The other integer types follow the same order.
      int32_t x = str2i1(s, (int)len, &st);
      raise_int_status(st);
      return set_int<int8_t>(v, (int8_t)x);
    }
    case TID_I2: {
      int32_t x = str2i2(s, (int)len, &st);
      raise_int_status(st);
      return set_int<int16_t>(v, (int16_t)x);
    }
    case TID_I4: {
      int32_t x = str2i4(s, (int)len, &st);
      raise_int_status(st);
      return set_int<int32_t>(v, x);
    }
    case TID_I8: {
      int64_t x = str2i8(s, (int)len, &st);
      raise_int_status(st);
      return set_int<int64_t>(v, x);
    }
    case TID_NUM: {
      // The column's precision and scale are applied by the record check.
      Decimal d;
      st = str2numeric(s, (int)len, &d, DEC_UNCONSTRAINED);
      if (st != DEC_OK) numeric_raise(st);
      return var_set_decimal(v, &d);
    }
    case TID_R4:
      return set_int<float>(v, (float)strtod(s, nullptr));
    case TID_R8:
      return set_int<double>(v, strtod(s, nullptr));
    case TID_DATE:
      return set_int<int32_t>(v, str2date(s, sess_fmt(), scale));
    case TID_TIME:
      return set_int<int32_t>(v, str2time(s, scale));
    case TID_TIMEZ: {
      int64_t w = str2timez(s, scale);
      // The low 32 bits hold the local time in milliseconds, the next 16 the zone in minutes. The
      // cell gets the time with the zone taken off: 12:00 at zone +120 is 43200000 - 120 * 60000 =
      // 36000000, stored together with 120.
      int32_t local = (int32_t)(uint32_t)w;
      if (w & TIMEZ_HAS_ZONE) {
        int16_t zone = (int16_t)(uint16_t)(w >> 32);
        return timez_set(v, local - zone * 60000, zone);
      }
      // Text without a zone takes the system's, which is kept in seconds: 7200 becomes 7200000 ms
      // to subtract and a zone of 120 minutes.
      int32_t sys = g_sys_timez;
      return timez_set(v, local - sys * 1000, (int16_t)(sys / 60));
    }
    case TID_DT:
      return set_int<int64_t>(v, str2dt(s, sess_fmt(), scale));
    case TID_DTZ: {
      tagDateTime tm = {};
      if (!str2tm(s, sess_fmt(), scale, tm)) zm_raise(ERROR, 608);
      int64_t local = tm2dt(&tm);
      // `dtz_set_local` is given the local time as parsed, while `dtz_set` below is given a time
      // with the offset already subtracted. The LL there matters: 7200 s is 7200000000
      // microseconds, too large for 32 bits.
      if (tm.has_tz) return dtz_set_local(v, local, tm.tz_min);
      int32_t sys = g_sys_timez;
      return dtz_set(v, local - sys * 1000000LL, (int16_t)(sys / 60));
    }
    case TID_GUID:
      return set_guid(s, e, v);
    case TID_CHAR:
      return set_text(s, len, v, false);
    case TID_CLOB:
      return set_text(s, len, v, true);
    case TID_BIN:
      return SetData(v, s, len);
    case TID_BLOB:
      return set_lob(v, s, len, false);
    default:
      if (tid >= TID_Y && tid <= TID_S) {
        int64_t n = parse_interval(tid, s, scale);
        // Interval types from TID_D2S on are stored in 64 bits, the ones before it in 32, so this
        // test depends on the order of the type ids.
        if (tid >= TID_D2S) return set_int<int64_t>(v, n);
        return set_int<int32_t>(v, (int32_t)n);
      }
      // A type id not handled above yields NULL, not an error.
      return var_set_null(v);
  }
}

bool text2record(const Table *tab, char *text, int len, char delim, Record *rec) {
  clear_record(rec);
  // The smaller count bounds both loops, so neither `tab->fields` nor `rec->vals` is indexed past
  // its end.
  int n = tab->field_num < rec->col_num ? tab->field_num : rec->col_num;
  bool filled = false;
  if (delim != 0) {
    char *pos = text;
    for (int i = 0; i < n; ++i) {
      char *d = strchr(pos, delim);
      if (d == nullptr) zm_raise(ERROR, ERR_STREAM_FORMAT);
      if (tab->fields[i].deleted) continue;
      *d = 0;
      // Several parsers called by `str2var` get only the start of the field and stop at the NUL,
      // so the delimiter is overwritten for the call. It is put back on both ways out.
      try {
        str2var(tab->fields[i].type_id, tab->fields[i].scale, pos, d, &rec->vals[i], FIELD_DELIMITED);
      } catch (...) {
        *d = delim;
        throw;
      }
      *d = delim;
      // Only a column that took a field moves `pos`. A dropped column leaves it alone, so in
      // "1|3|" with the second of three columns dropped, the third still reads "3".
      pos = d + 1;
      filled = true;
    }
    return filled;
  }
  int cols = 0;
  // The columns are counted first because the number of flag bytes, and with it the offset of the
  // first length, depends on the count. Five columns need (5 + 3) / 4 = 2 bytes.
  for (int i = 0; i < n; ++i) cols += takes_part(tab, i, true);
  int flag_len = (cols + 3) / 4;
  if (len < flag_len) zm_raise(ERROR, ERR_STREAM_FORMAT);
  const auto *flags = (const uint8_t *)text;
  int off = flag_len, k = 0;
  for (int i = 0; i < n; ++i) {
    if (!takes_part(tab, i, true)) continue;
    // Two bits per column, lowest pair first: for k = 5 this is byte 1 shifted right by 2, so a
    // byte of 0x04 gives 1, a NULL.
    int bits = flags[k / 4] >> (2 * (k % 4)) & 3;
    // `k` moves on for a NULL too, since the column has its flag pair, while `off` stays because
    // no length or data follows.
    ++k;
    filled = true;
    if (bits & 1) {
      var_set_null(&rec->vals[i]);
      continue;
    }
    int width = (bits & 2) ? 4 : 2;
    // `off` never passes `len`, so the difference is not negative and can be compared as unsigned
    // with the value's length further down.
    if (len - off < width) zm_raise(ERROR, ERR_STREAM_FORMAT);
    uint32_t vlen = read_be((const uint8_t *)text + off, width);
    off += width;
    // A value may not run past the record.
    if (vlen > (uint32_t)(len - off)) zm_raise(ERROR, ERR_STREAM_FORMAT);
    char *s = text + off, *e = s + vlen;
    // For the last value `e` is the byte after the record; otherwise it is usually the first
    // length byte of the next value, so it must be restored before the loop goes on.
    char saved = *e;
    *e = 0;
    try {
      str2var(tab->fields[i].type_id, tab->fields[i].scale, s, e, &rec->vals[i], FIELD_PREFIXED);
    } catch (...) {
      *e = saved;
      throw;
    }
    *e = saved;
    off += (int)vlen;
  }
  return filled;
}
