// Member values against their declared types: CHAR cut to its declared
// characters, NUMERIC brought to its scale and precision.
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "pl/objects/udt_obj.h"
#include "pl/values/pls_obj.h"
#include "pl/values/udt_value.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/ttype.h"

namespace {

// Falls back to utf8_general_ci when there is no current thread or its database has no character
// set, so the result is never null.
const CharSet *session_cs() {
  Thd *thd = curr_thd;
  return thd && thd->db_cs ? thd->db_cs : &zm_charset_utf8_general_ci;
}

// The cell keeps its first k bytes. Bytes the cell owns (inline or its own
// buffer) beyond them are zeroed so the text stays terminated; bytes it
// only points at (a constant, a row) are never written.
void keep_bytes(ZMVar *v, uint32_t k) {
  uint32_t n = var_len(v);
  char *p = var_ptr(v);
  bool own = !(v->len & VF_OUT_OF_LINE) || (v->buf && p == v->buf);
  if (own) {
    uint32_t room = (v->len & VF_OUT_OF_LINE) ? var_cap(v) : 8;
    // Clearing reaches two bytes past the old text but never past the room. With n = 5, k = 3 and
    // room for 16, bytes 3 to 6 are zeroed; an inline text of 8 bytes cut to 3 has bytes 3 to 7
    // zeroed.
    uint32_t end = n + 2 <= room ? n + 2 : (n <= room ? n : room);
    if (end > k) memset(p + k, 0, end - k);
  }
  // Only the length bits change, so a text cut down to nothing is an empty value, not NULL.
  v->len = (v->len & ~VAR_LEN_MASK) | k;
}

void check_char(ZMVar *v, int32_t chars) {
  const char *p = var_ptr(v);
  int n = (int)var_len(v);
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  int k = chars >= 1 ? strnlen(session_cs(), p, n, chars) : n;
  keep_bytes(v, (uint32_t)k);
  // Trailing blanks and zero bytes were dropped from n first, so losing them raises nothing; only
  // cutting real text does. The cell is already shortened here, so with the NOTICE level the cut
  // value stays.
  if (k < n) zm_raise(str_trunc_warning ? NOTICE : ERROR, PLS_ERR_TOO_LONG);
}

void check_num(ZMVar *v, int32_t word) {
  if (word == DEC_UNCONSTRAINED) return;
  const auto *img = (const uint8_t *)var_ptr(v);
  int n = (int)var_len(v);
  int32_t s = word & 0xFFFF;
  // A low half of 0xFFFF asks for no particular scale; such a number goes straight to the
  // precision check.
  if (s != 0xFFFF && n > 0 && s != (img[0] & DEC_SCALE_MASK)) {
    Decimal out;
    if (numeric_adj_scale(img, n, word, &out) != DEC_OK) zm_raise(ERROR, ERR_DATA_LEN);
    SetData(v, &out, DEC_LEN);
    // SetData may have put the number in another place, so the pointer is taken again before the
    // last check.
    img = (const uint8_t *)var_ptr(v);
    n = DEC_LEN;
  }
  if (check_numeric(img, n, word) != DEC_OK) zm_raise(ERROR, ERR_DATA_LEN);
}

int32_t type_id_of(const TType *t) { return t ? (t->udt_id > 0 ? t->udt_id : t->type_id) : 0; }

}  // namespace

void check_udt_member(ZMVar *v, int32_t type_id, int32_t word) {
  if (var_is_null(v) || (v->len & VF_OBJECT)) return;
  if (type_id == TID_CHAR)
    check_char(v, word);
  else if (type_id == TID_NUM)
    check_num(v, word);
}

void check_udt_value(void *obj, int32_t type_id) {
  if (!obj || type_id <= 1013) return;
  TType *t = get_udt(type_id);
  if (!t) return;
  // A nested composite goes back through check_udt_value with its own declared type. A member
  // without a known type is passed as type 0 and stays as it is.
  auto check = [](ZMVar *c, const TType *mt, int32_t word) {
    if (var_is_null(c)) return;
    if (c->len & VF_OBJECT)
      check_udt_value(c->data.ptr, type_id_of(mt));
    else
      check_udt_member(c, mt ? mt->type_id : 0, word);
  };
  switch (pls_kind(obj)) {
    case PLS_OBJECT: {
      auto *o = (PlsObject *)obj;
      TObject *info = udt_info(t);
      if (!info) return;
      for (int i = 0; i < o->count && i < info->n_attrs; ++i)
        check(o->members[i], info->attrs[i].type, info->attrs[i].scale);
      return;
    }
    case PLS_VARRAY: {
      auto *v = (PlsVarray *)obj;
      auto *vt = (TVarrayType *)t;
      // The loop runs to extent, not count, because deleted slots can lie between live ones.
      for (int32_t i = 1; i <= v->extent; ++i)
        if (!(varray_slot(v, i)->cap & CF_DELETED)) check(varray_slot(v, i), vt->elem, vt->elem_prec);
      return;
    }
    case PLS_TAB: {
      auto *tb = (PlsTab *)obj;
      auto *tt = (TTableType *)t;
      for (int32_t i = 1; i <= tb->extent; ++i)
        if (!(tab_slot(tb, i)->cap & CF_DELETED)) check(tab_slot(tb, i), tt->elem, tt->elem_prec);
      return;
    }
    default: return;
  }
}
