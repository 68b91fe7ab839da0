/*
 * Parses the bodies of row items into a ModiRow and renders single values as listing text. One Cur
 * moves through the body in stored order and is shared by the helpers, so a field read out of turn
 * would shift everything after it. A short read fails the whole decode, and so do bytes left over
 * at the end. After a false return the output may hold the parts read so far.
 */
#include "tools/modi/modi_decode.h"

#include <cstdio>
#include <cstring>

#include "types/ttype.h"

namespace {

struct Cur {
  const uint8_t *d;
  int32_t len, pos;
  template <class T>
  bool get(T *v) {
    if (len - pos < (int32_t)sizeof(T)) return false;
    memcpy(v, d + pos, sizeof(T));
    pos += (int32_t)sizeof(T);
    return true;
  }
  bool bytes(size_t n, std::string *s) {
    if ((size_t)(len - pos) < n) return false;
    s->assign((const char *)d + pos, n);
    pos += (int32_t)n;
    return true;
  }
};

bool is_lob(uint16_t t) { return t == TID_CLOB || t == TID_BLOB; }

// A u16 length of 0 means NULL. For a LOB under lob_rule a nonzero u16 only says "not NULL", and
// the i32 after it gives the size.
bool value(Cur &c, uint16_t type, bool lob_rule, ModiVal *v) {
  uint16_t n;
  if (!c.get(&n)) return false;
  v->type_id = type;
  v->is_null = n == 0;
  if (n == 0) return true;
  if (lob_rule && is_lob(type)) {
    int32_t l;
    return c.get(&l) && l >= 0 && c.bytes((size_t)l, &v->bytes);
  }
  if (!c.bytes(n, &v->bytes)) return false;
  // An empty value travels as one 0x00 byte.
  if (n == 1 && v->bytes[0] == 0 && type != TID_I1 && type != TID_BOOL) v->bytes.clear();
  return true;
}

bool numbered(Cur &c, bool lob_rule, std::vector<ModiVal> *out, uint16_t n, bool with_no) {
  for (uint16_t i = 0; i < n; ++i) {
    ModiVal v{};
    uint16_t no = i, type;
    if (with_no && !c.get(&no)) return false;
    if (!c.get(&type) || !value(c, type, lob_rule, &v)) return false;
    v.col_no = with_no ? no : i;
    out->push_back(std::move(v));
  }
  return true;
}

}  // namespace

bool decode_modi_row(int kind, const uint8_t *data, int32_t len, ModiRow *out) {
  Cur c{data, len, 0};
  *out = ModiRow{};
  uint16_t n;
  if (!c.get(&out->rowid_pos) || !c.get(&out->rowid_rec) || !c.get(&n) || !c.bytes(n, &out->table)) return false;
  if (kind == 1) return c.get(&n) && numbered(c, true, &out->cols, n, false) && c.pos == len;
  // An update carries one more count here; it is only stepped over, as the next read overwrites n.
  if (kind == 2 && !c.get(&n)) return false;  // the new record's field count
  if (!c.get(&n) || !numbered(c, false, &out->keys, n, true)) return false;
  if (kind == 2 && (!c.get(&n) || !numbered(c, true, &out->cols, n, true))) return false;
  if (kind != 2 && kind != 3) return false;
  if (!c.get(&n)) return false;
  // 0xFFFF means no old row follows, while 0 is an old row with no columns. An update's old
  // columns carry their numbers, a delete's are numbered by position.
  out->has_old = n != 0xFFFF;
  if (out->has_old && !numbered(c, true, &out->old_cols, n, kind == 2)) return false;
  return c.pos == len;
}

std::string modi_val_text(const ModiVal &v) {
  if (v.is_null) return "NULL";
  const std::string &b = v.bytes;
  char t[32];
  // The argument supplies only width and sign. Four bytes FE FF FF FF as TID_I4 give -2; a value
  // of another size falls through to hexadecimal.
  auto fixed = [&](auto x) {
    if (b.size() != sizeof x) return false;
    memcpy(&x, b.data(), sizeof x);
    snprintf(t, sizeof t, "%lld", (long long)x);
    return true;
  };
  switch (v.type_id) {
    case TID_I1: if (fixed((int8_t)0)) return t; break;
    case TID_I2: if (fixed((int16_t)0)) return t; break;
    case TID_I4: if (fixed((int32_t)0)) return t; break;
    case TID_I8: case TID_DT: if (fixed((int64_t)0)) return t; break;
    case TID_NUM: case TID_CHAR: case TID_CLOB: return "'" + b + "'";
    default: break;
  }
  std::string h = "0x";
  for (unsigned char ch : b) {
    snprintf(t, sizeof t, "%02X", ch);
    h += t;
  }
  return h;
}
