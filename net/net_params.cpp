// Request parameters and returned values (net_params.h).
#include "net/net_params.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/exec_thd.h"
#include "net/dbc.h"
#include "net/sess_mgr.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/float_type.h"
#include "types/geo_image.h"
#include "types/int_type.h"
#include "types/ni_funcs.h"
#include "types/not_impl.h"
#include "types/ttype.h"

// The executor reads the request's parameters as ParamEntry records.
static_assert(sizeof(ZMParam) == sizeof(ParamEntry));
// Equal sizes alone would let two fields trade places unnoticed, so the offset of each shared
// field is pinned too. Changing the order or width of a field in ZMParam or ParamEntry has to be
// done in both, or the build stops here.
static_assert(offsetof(ZMParam, type_id) == offsetof(ParamEntry, type_id) &&
              offsetof(ZMParam, mode) == offsetof(ParamEntry, mode) &&
              offsetof(ZMParam, name) == offsetof(ParamEntry, name) &&
              offsetof(ZMParam, length) == offsetof(ParamEntry, length) &&
              offsetof(ZMParam, value) == offsetof(ParamEntry, val));

namespace {

// The largest value or chunk a client may announce: what a cell can hold.
constexpr int64_t MAX_WIRE_LEN = VAR_MAX_LEN;

// A count of zero or less makes no call to the session's read operation, so callers can pass a
// length straight from the wire once it has been checked.
void read_n(DBC *s, void *buf, int n) {
  if (n > 0) s->read(s, buf, n);
}

// Each step shifts the earlier bytes up, so the first byte ends up most significant: 01 02 gives
// 0x0102, which is 258. n may be at most 8, or the leading bytes are shifted out.
uint64_t be(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

int32_t read_i32(DBC *s) {
  uint8_t b[4];
  read_n(s, b, 4);
  return (int32_t)be(b, 4);
}

int16_t read_i16(DBC *s) {
  uint8_t b[2];
  read_n(s, b, 2);
  return (int16_t)be(b, 2);
}

[[noreturn]] void too_many() {
  zm_raise(NETER, 573);
  zm_raise0();
}

// Returns 0 for a type without a fixed width, and callers use that as the test for "not fixed".
// The two range checks depend on the type ids between their bounds staying consecutive and of one
// width.
int fixed_width(int type) {
  switch (type) {
    case TID_BOOL: case TID_I1: return 1;
    case TID_I2: return 2;
    case TID_I4: case TID_DATE: case TID_TIME: case TID_R4: return 4;
    case TID_I8: case TID_DT: case TID_R8: return 8;
    default:
      if (type >= TID_Y && type <= TID_MI) return 4;
      if (type >= TID_D2S && type <= TID_S) return 8;
      return 0;
  }
}

bool free_length(int type) {
  return type == TID_CHAR || type == TID_CLOB || type == TID_BIN || type == TID_BLOB || type == TID_LOB_STREAM;
}
bool geometry(int type) { return type >= TID_GEOM && type <= TID_POLYGON; }

// The holder keeps the pointer it is given and copies nothing, so bytes must live as long as the
// value. Both come from the request's memory context, which ends them together.
void set_holder(ZMVar *v, uint32_t kind, uint32_t len, const char *bytes) {
  auto *h = (GeoLob *)mc_alloc0(curr_mem(), sizeof(GeoLob));
  h->kind = kind;
  h->len = len;
  h->bytes = bytes;
  v->data.ptr = h;
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 16;
}

// Turns each whole 8-byte group from wire order into host order in place; a tail shorter than 8
// bytes stays as it is. The memcpy matters because a value inside a bulk chunk can start at any
// address.
void swap8_groups(char *p, int n) {
  for (int off = 0; off + 8 <= n; off += 8) {
    uint64_t x = be((const uint8_t *)p + off, 8);
    memcpy(p + off, &x, 8);
  }
}

// Decodes one value of length len > 0 at bytes (len bytes, owned by the
// thread's context for the request) into p->value.
void decode_value(DBC *s, ZMParam *p, char *bytes, int len) {
  ZMVar *v = &p->value;
  int type = p->type_id;
  MemCtx *mem = curr_mem();
  if (int w = fixed_width(type)) {
    // Only the bit pattern is carried over, so signed and floating types take the same path: a
    // TID_I4 of -1 arrives as FF FF FF FF and is stored as 0xFFFFFFFF, the same 32 bits.
    uint64_t x = be((const uint8_t *)bytes, w);
    switch (w) {
      case 1: var_set_scalar(v, (uint8_t)x); break;
      case 2: var_set_scalar(v, (uint16_t)x); break;
      case 4: var_set_scalar(v, (uint32_t)x); break;
      default: var_set_scalar(v, x); break;
    }
    return;
  }
  switch (type) {
    case TID_TIMEZ:
    case TID_DTZ: {
      // The value is a 4- or 8-byte time part followed by a 2-byte zone part, 6 or 10 bytes in
      // all, as param_len_ok demands. The two are swapped separately; reversing the whole run
      // would mix them. Copying the first w bytes of t relies on a little-endian host.
      int w = type == TID_TIMEZ ? 4 : 8;
      char out[10];
      uint64_t t = be((const uint8_t *)bytes, w);
      uint16_t z = (uint16_t)be((const uint8_t *)bytes + w, 2);
      memcpy(out, &t, (size_t)w);
      memcpy(out + w, &z, 2);
      mcSetData(mem, v, out, (uint32_t)(w + 2));
      return;
    }
    case TID_POINT:
    case TID_BOX:
      swap8_groups(bytes, len);
      mcSetData(mem, v, bytes, (uint32_t)len);
      return;
    case TID_CHAR: {
      int n = len;
      while (n > 0 && bytes[n - 1] == 0) --n;
      // Trailing zero bytes are not part of the text, so "abc" plus a zero is stored as 3 bytes.
      // When nothing else was sent the value is an empty string, or stays NULL in the zeroed entry
      // if the session treats empty strings as NULL.
      if (n == 0) {
        if (!s->empty_str_as_null) mcSetStr(mem, v, "", 0);
        return;
      }
      if (s->client_charset && s->db_charset && s->client_charset != s->db_charset) {
        int out = 0;
        char *conv = strconv(mem, s->client_charset, s->db_charset, bytes, n, &out);
        mcSetStr(mem, v, conv, (uint32_t)out);
      } else {
        mcSetStr(mem, v, bytes, (uint32_t)n);
      }
      return;
    }
    case TID_CLOB: {
      // Length 0 already means NULL, so an empty CLOB is announced as one zero byte. Unlike
      // TID_CHAR, longer content keeps its trailing zeros.
      if (len == 1 && bytes[0] == 0) return set_holder(v, GEO_LOB_OWNED, 0, bytes);
      if (s->client_charset && s->db_charset && s->client_charset != s->db_charset) {
        int out = 0;
        char *conv = strconv(mem, s->client_charset, s->db_charset, bytes, len, &out);
        return set_holder(v, GEO_LOB_OWNED, (uint32_t)out, conv);
      }
      return set_holder(v, GEO_LOB_OWNED, (uint32_t)len, bytes);
    }
    case TID_BLOB:
      return set_holder(v, GEO_LOB_OWNED, len == 1 && bytes[0] == 0 ? 0 : (uint32_t)len, bytes);
    case TID_GEOM:
    case TID_POLYLINE:
    case TID_POLYGON:
      // Only the leading GEO_BOX_LEN bytes are swapped here; the rest of the image is stored as it
      // was sent.
      swap8_groups(bytes, GEO_BOX_LEN);
      return set_holder(v, GEO_LOB_OWNED, (uint32_t)len, bytes);
    case TID_LOB_STREAM: {
      // The parameter carries just an 8-byte token, kept in lob_id byte for byte. The holder has
      // no content yet; net_recv_stream_lob takes such a token to ask the client for the bytes.
      set_holder(v, LOB_HOLDER_STREAM, 0, nullptr);
      memcpy(&((GeoLob *)v->data.ptr)->lob_id, bytes, 8);
      return;
    }
    default:
      mcSetData(mem, v, bytes, (uint32_t)len);
      return;
  }
}

// A length of zero or less gives a null name. The extra byte holds a terminator, and since strlen
// measures the text, a zero inside the name cuts it there. Without a client character set the
// bytes are taken as UTF-8.
char *read_name(DBC *s) {
  int16_t n = read_i16(s);
  if (n <= 0) return nullptr;
  auto *buf = (char *)mc_alloc(curr_mem(), (uint32_t)n + 1);
  read_n(s, buf, n);
  buf[n] = 0;
  const CharSet *cs = s->client_charset ? s->client_charset : &zm_charset_utf8_general_ci;
  return strconv(curr_mem(), cs, &zm_charset_utf8_general_ci, buf, (int)strlen(buf), nullptr);
}

// Only text is raised to upper case, so prefix must be given in capitals. A text shorter than the
// prefix fails at its terminating zero, and nothing beyond that is read.
bool prefix_ci(const char *text, const char *prefix) {
  for (; *prefix; ++text, ++prefix) {
    char c = *text >= 'a' && *text <= 'z' ? (char)(*text - 32) : *text;
    if (c != *prefix) return false;
  }
  return true;
}

// Fills the buffer from its end, taking the low byte first, so 258 in two bytes goes out as 01 02.
// n must not exceed the 8 bytes of b.
void send_be(DBC *s, uint64_t v, int n) {
  uint8_t b[8];
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[i] = (uint8_t)v;
  s->send(s, b, n);
}

void send_i4(DBC *s, int32_t v) { send_be(s, (uint32_t)v, 4); }

void send_value(DBC *s, const void *bytes, int n) {
  send_i4(s, n);
  if (n > 0) s->send(s, bytes, n);
}

// Ends with the row marker "R", so the caller must send exactly one value right after it.
void one_col_head(DBC *s, const char *name, int type) {
  s->send(s, "A", 1);
  send_i4(s, 1);
  const CharSet *cs = s->client_charset ? s->client_charset : &zm_charset_utf8_general_ci;
  int n = 0;
  char *conv = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, name, (int)strlen(name), &n);
  send_value(s, conv, n);
  send_i4(s, type);
  send_i4(s, -1);
  send_i4(s, 0);
  s->send(s, "R", 1);
}

// A one-column result of one scalar value, written by its type's output.
template <class T>
void send_scalar_var(DBC *s, const char *name, int type, T v, int (*output)(ZMVar *, DBC *)) {
  one_col_head(s, name, type);
  ZMVar x{};
  var_set_scalar(&x, v);
  output(&x, s);
}

}  // namespace

// The order of the tests matters: negative and zero lengths are settled before the width
// comparison, which would otherwise refuse a NULL integer. For TID_I4 the lengths 0 and 4 pass
// while -1 and 8 fail. An unlisted type with a positive length is refused.
bool param_len_ok(int type, int32_t len) {
  if (len < 0) return free_length(type) || geometry(type);
  if (len == 0) return type == TID_NULL || type == TID_REFCUR || type == TID_LOB_STREAM || fixed_width(type) ||
                       free_length(type) || geometry(type) || type == TID_TIMEZ || type == TID_DTZ;
  if (int w = fixed_width(type)) return len == w;
  switch (type) {
    case TID_TIMEZ: return len == 6;
    case TID_DTZ: return len == 10;
    case TID_CHAR: case TID_CLOB: case TID_BIN: case TID_BLOB: return len <= MAX_WIRE_LEN;
    case TID_GEOM: case TID_POLYLINE: case TID_POLYGON: return len >= 32 && len <= MAX_WIRE_LEN;
    case TID_POINT: return len == 16;
    case TID_BOX: return len == 32;
    case TID_LOB_STREAM: return len == 8;
    default: return false;
  }
}

ZMParam *net_read_params(DBC *s, int *count, int *rows) {
  *count = *rows = 0;
  uint32_t head = (uint32_t)read_i32(s);
  if (head == 0) return nullptr;
  // With the top bit set the row count would be above 32767 and the shifted header could no longer
  // be taken as a plain count.
  if (head & 0x80000000u) too_many();
  // A header of 0x00030002 means 3 rows of 2 parameters: six entries, with the first row at 0 and
  // 1 and the bulk rows at 2 to 5.
  int r = (int)(head >> 16);
  int n = (int)(head & 0xFFFF);
  if (r == 0) r = 1;
  // The product is formed in 64 bits and bounded here, which is what lets the int multiplication r
  // * n below stay in range.
  if (n > MAX_PARAM_NUM || (int64_t)r * n > MAX_PARAM_VALUES) too_many();
  // Zeroed entries read as NULL until decode_value fills them. At least one entry is allocated, so
  // a header with rows but no parameters still yields an array.
  auto *params = (ZMParam *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMParam) * (size_t)(r * n > 0 ? r * n : 1)));
  for (int i = 0; i < n; ++i) {
    ZMParam *p = &params[i];
    p->name = read_name(s);
    p->mode = read_i16(s);
    p->type_id = read_i16(s);
    p->length = read_i32(s);
    // Has to come before the allocation and the read, since both take their size from this length.
    if (!param_len_ok(p->type_id, p->length)) net_error();
    if (p->length <= 0) continue;
    auto *bytes = (char *)mc_alloc(curr_mem(), (uint32_t)p->length);
    read_n(s, bytes, p->length);
    decode_value(s, p, bytes, p->length);
  }
  *count = n;
  *rows = r;
  if (r > 1) read_bulk_params(s, r, n, params);
  return params;
}

// Expects the first row to be complete in params, because later rows borrow its names, modes and
// usually types. With count 0 nothing is expected, so the loop ends before k % count could divide
// by zero.
void read_bulk_params(DBC *s, int rows, int count, ZMParam *params) {
  int64_t expect = (int64_t)(rows - 1) * count;
  int64_t k = 0;
  while (k < expect) {
    int32_t clen = read_i32(s);
    if (clen <= 0 || clen > MAX_WIRE_LEN) net_error();
    // One block per chunk, from the request's context: values decoded from
    // it point into it until the context is reset.
    auto *chunk = (char *)mc_alloc(curr_mem(), (uint32_t)clen + 8);
    read_n(s, chunk, clen);
    memset(chunk + clen, 0, 8);
    int pos = 0;
    while (pos < clen) {
      if (k >= expect) net_error();
      // k counts values after the first row. With count 2, k = 3 takes its template from entry 1
      // and is stored in entry 5, the second parameter of the third row.
      const ZMParam *first = &params[k % count];
      ZMParam *p = &params[count + k];
      int type = first->type_id;
      // These clients send a type with each value, so a later row may differ from the first in
      // type, and the length is checked against the type just read.
      if (s->client_version == 301) type = (int8_t)chunk[pos++];
      if (clen - pos < 4) net_error();
      int32_t len = (int32_t)be((const uint8_t *)chunk + pos, 4);
      pos += 4;
      p->name = first->name;
      p->mode = first->mode;
      p->type_id = type;
      p->length = len;
      // A value may not continue in the next chunk: its length must fit in what remains of this
      // one. Testing this before decode_value keeps its reads inside the chunk.
      if (!param_len_ok(type, len) || (len > 0 && len > clen - pos)) net_error();
      if (len > 0) {
        decode_value(s, p, chunk + pos, len);
        pos += len;
      }
      ++k;
    }
  }
}

void send_long_var(DBC *s, const char *name, int64_t v) { send_scalar_var(s, name, TID_I8, v, long_output); }

void send_int_var(DBC *s, const char *name, int32_t v) { send_scalar_var(s, name, TID_I4, v, int_output); }

void send_bool_var(DBC *s, const char *name, bool v) {
  one_col_head(s, name, TID_BOOL);
  send_value(s, v ? "T" : "F", 1);
}

// Needs a zero-terminated UTF-8 text. An empty one goes out as length 0 with no bytes after it.
void send_str_var(DBC *s, const char *name, const char *text) {
  one_col_head(s, name, TID_CHAR);
  const CharSet *cs = s->client_charset ? s->client_charset : &zm_charset_utf8_general_ci;
  int n = 0;
  char *conv = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, text, (int)strlen(text), &n);
  send_value(s, conv, n);
}

void send_lob_var(DBC *s, const char *name, const void *bytes, int len) {
  one_col_head(s, name, TID_BLOB);
  send_value(s, bytes, len);
}

void send_double_var(DBC *s, const char *name, double v) { send_scalar_var(s, name, TID_R8, v, double_output); }

void send_float_var(DBC *s, const char *name, float v) { send_scalar_var(s, name, TID_R4, v, float_output); }

void send_qry_out_params(DBC *s, ZMParam *params, int count) {
  if (!params) return;
  bool cursors = false;
  for (int i = 0; i < count; ++i) {
    ZMParam *p = &params[i];
    // Skipped entries still count in i, so the index sent is the position in the whole parameter
    // list, not among the OUT parameters.
    if (!(p->mode & PARAM_OUT)) continue;
    ZMVar *v = var_deref(&p->value);
    bool null = var_is_null(v);
    s->send(s, "P", 1);
    send_i4(s, i);
    send_i4(s, p->type_id);
    switch (p->type_id) {
      case TID_BOOL:
        if (null) send_i4(s, 0);
        else send_value(s, var_get<int32_t>(v) > 0 ? "T" : "F", 1);
        break;
      case TID_I1: case TID_I2: case TID_I4: case TID_DATE: case TID_TIME: case TID_R4:
      case TID_I8: case TID_DT: case TID_R8: {
        int w = fixed_width(p->type_id);
        if (null) {
          send_i4(s, 0);
          break;
        }
        // Clearing x first leaves the bytes above w zero. On a little-endian host the copied bytes
        // are the low ones, which send_be then sends: a 2-byte 258 is held as 02 01 and sent as 01
        // 02.
        uint64_t x = 0;
        memcpy(&x, var_ptr(v), (size_t)w);
        send_i4(s, w);
        send_be(s, x, w);
        break;
      }
      case TID_NUM: {
        if (null) {
          send_i4(s, 0);
          break;
        }
        char buf[DEC_TEXT_MAX];
        int n = numeric2str(var_ptr(v), (int)var_len(v), buf);
        send_value(s, buf, n);
        break;
      }
      case TID_CHAR: {
        if (null) {
          send_i4(s, 0);
          break;
        }
        int n = (int)var_len(v);
        if (n == 0) {
          // The literal's terminating zero is sent as a one-byte value, because length 0 would
          // tell the client NULL. decode_value reads the same form back as an empty string.
          send_value(s, "", 1);
          break;
        }
        const char *txt = var_ptr(v);
        if (s->client_charset && s->db_charset && s->client_charset != s->db_charset)
          txt = strconv(curr_mem(), s->db_charset, s->client_charset, txt, n, &n);
        send_value(s, txt, n);
        break;
      }
      case TID_CLOB: clob_output(v, s); break;
      case TID_BLOB: blob_output(v, s); break;
      case TID_REFCUR:
        if (s->return_refcur_id) {
          s->send(s, "P", 1);
          send_i4(s, i);
          send_i4(s, TID_REFCUR);
          if (null) send_i4(s, 0);
          else type_not_impl("cursor_name");
        } else if (!null) {
          cursors = true;
        }
        break;
      default:
        break;
    }
  }
  // Returned cursors are sent as result sets by the statement layer's
  // cursor routines once they exist.
  if (cursors) type_not_impl("send_field_descri");
}

int parse_opti_mode(const char *text) {
  static const char first[] = "FIRST_ROWS";
  if (text && prefix_ci(text, first)) {
    char kept[10];
    int n = 0;
    // Starts just behind the 10 letters of FIRST_ROWS and drops the parentheses, so
    // "FIRST_ROWS(25)" leaves "25". At most 9 characters are kept, which also keeps the number
    // within an int.
    for (const char *p = text + 10; *p && n < 9; ++p)
      if (*p != '(' && *p != ')') kept[n++] = *p;
    kept[n] = 0;
    if (n == 0) return 1;
    const char *p = kept;
    while (*p == ' ') ++p;
    bool neg = false;
    if (*p == '-' && p[1] >= '0' && p[1] <= '9') {
      neg = true;
      ++p;
    }
    // Text after the prefix that does not start with a number, such as "FIRST_ROWS(x)", gives 0,
    // the same result as ALL_ROWS.
    if (*p < '0' || *p > '9') return 0;
    int v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return neg ? -v : v;
  }
  if (text && astricmp(text, "ALL_ROWS") == 0) return 0;
  zm_raise(ERROR, 556);
  return 0;
}

int64_t net_recv_stream_lob(DBC *s, const uint8_t token[8], LobPieceSink sink, void *arg, uint64_t max_len) {
  constexpr int SLICE = 64 * 1024;
  s->send(s, "S", 1);
  s->send(s, token, 8);
  // The client sends content only after it sees the token, so the request must leave the send
  // buffer before the first read, or both sides would wait.
  s->flush(s);
  std::vector<char> buf(SLICE);
  std::exception_ptr failed;
  bool too_long = false;
  uint64_t total = 0;
  for (;;) {
    int32_t len = read_i32(s);
    if (len == 0) break;
    if (len < 0) net_error();
    while (len > 0) {
      int n = len < SLICE ? len : SLICE;
      read_n(s, buf.data(), n);
      len -= n;
      total += (uint64_t)n;
      if (failed || too_long) continue;
      // Tested before the sink runs, so the slice that crosses the bound is dropped whole. With
      // max_len 100000 and a piece of 131072 bytes, the sink gets the first 65536 and nothing
      // more.
      if (total > max_len) {
        too_long = true;
        continue;
      }
      try {
        sink(arg, buf.data(), n);
      } catch (ZMEx &) {
        // Kept rather than rethrown here, so that the loop can go on emptying the stream. Just
        // ZMEx is held back this way; another exception type leaves at once.
        failed = std::current_exception();
      }
    }
  }
  if (failed) std::rethrow_exception(failed);
  if (too_long) zm_raise(ERROR, ERR_LOB_WRITE);
  return (int64_t)total;
}
