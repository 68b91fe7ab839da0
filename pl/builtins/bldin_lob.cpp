// The large-object built-ins: lengths and reads of CLOB and BLOB values,
// and the CLOB forms of TRIM, LTRIM, RTRIM, INSTR and SUBSTR (the string
// functions over the CLOB's text, a CLOB again for the texts).
//
// The reads write their piece into the variable an OUT argument refers to:
// up to 8 bytes in its data word, more in its own buffer by the growth
// rule. A stored CLOB is read by bytes; one in memory counts characters
// of the session's character set when that set has multi-byte characters.
#include "pl/builtins/bldin_lob.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/lob/lob_access.h"
#include "pl/builtins/bldin_util.h"
#include "text/charset.h"
#include "types/lob_type.h"
#include "types/str_type.h"
#include "types/zm_var.h"

namespace {

const CharSet *sess_cs() { return curr_thd->db_cs ? curr_thd->db_cs : &zm_charset_utf8_general_ci; }

// The target prepared for n bytes: its data word, or its own buffer.
char *prepare(ZMVar *t, uint32_t n) {
  bldin_empty(t);
  return n <= 8 ? t->data.c : var_reserve(t, n);
}

// The target's value becomes the n bytes just written where prepare()
// for `prepared` bytes put them.
void finish(ZMVar *t, uint32_t prepared, uint32_t n) {
  if (prepared <= 8)
    t->len = VF_NOT_NULL | n;
  else
    var_set_buf_len(t, n);
}

bool lob_read(ZMVar *args, bool clob) {
  ZMVar *lob = &args[0];
  ZMVar *t = bldin_out_target(&args[3]);
  if (var_is_null(lob) || var_is_null(&args[1]) || var_is_null(&args[2]) || t == nullptr) return false;
  if (!(lob->len & (VF_OUT_OF_LINE | VF_OBJECT)) || lob->data.ptr == nullptr) return false;
  const uint8_t *rec = lob_record(lob);
  if (rec == nullptr) return false;
  int64_t start = std::max<int64_t>((int64_t)var_get<int32_t>(&args[2]) - 1, 0);
  int64_t amount = var_get<int32_t>(&args[1]);
  if (amount <= 0) {
    bldin_empty(t);
    return false;
  }
  if (lob_rec_kind(rec) == BLOB_STORED) {
    char *dst = prepare(t, (uint32_t)amount);
    int got = read_lob(lob_rec_id(rec), (uint32_t)start, dst, (int)amount);
    if (got <= 0) {
      bldin_empty(t);
      return false;
    }
    finish(t, (uint32_t)amount, (uint32_t)got);
    return true;
  }
  std::string bytes = lob_rec_bytes(rec);
  const CharSet *cs = sess_cs();
  if (clob && cs->max_bytes_per_char > 1) {
    // Characters, not bytes: the start and the amount as byte lengths.
    int len = (int)bytes.size();
    start = strnlen(cs, bytes.data(), len, (int)std::min<int64_t>(start, len));
    amount = strnlen(cs, bytes.data() + start, len - (int)start, (int)std::min<int64_t>(amount, len));
  }
  int64_t n = std::min<int64_t>(amount, (int64_t)bytes.size() - start);
  if (n <= 0) {
    bldin_empty(t);
    return false;
  }
  char *dst = prepare(t, (uint32_t)n);
  memcpy(dst, bytes.data() + start, (size_t)n);
  finish(t, (uint32_t)n, (uint32_t)n);
  return true;
}

// The CLOB's text as a text cell of the current memory context.
bool clob_text(ZMVar *clob, ZMVar *text, uint8_t *cs_byte) {
  const uint8_t *rec = lob_record(clob);
  if (var_is_null(clob) || rec == nullptr) return false;
  *cs_byte = rec[3];
  std::string bytes = lob_rec_bytes(rec);
  mcSetStr(curr_mem(), text, bytes.data(), (uint32_t)bytes.size());
  return true;
}

using StrFn = void (*)(ZMVar *a, ZMVar *r);

// fn over the CLOB's text and the further arguments; a text result
// becomes a CLOB of the source's character set.
void over_text(ZMVar *args, int nargs, StrFn fn, ZMVar *res, bool text_result) {
  ZMVar a[4]{};
  uint8_t cs = 0;
  if (!clob_text(&args[0], &a[0], &cs)) return;
  for (int i = 1; i < nargs; ++i) a[i] = args[i];
  ZMVar r{};
  fn(a, &r);
  if (!var_is_null(&r)) {
    if (text_result)
      set_mem_lob(res, var_ptr(&r), var_len(&r), cs);
    else
      *res = r, r = ZMVar{};
  }
}

bool all_set(const ZMVar *args, int from, int to) {
  for (int i = from; i < to; ++i)
    if (var_is_null(&args[i])) return false;
  return true;
}

}  // namespace

void bldin_clob_getlength(ZMVar *args, ZMVar *res) {
  if (!var_is_null(&args[0])) clob_len(&args[0], res);
}

void bldin_blob_getlength(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return;
  const uint8_t *rec = lob_record(&args[0]);
  if (rec) bldin_set_i4(res, (int32_t)lob_rec_len(rec));
}

void bldin_clob_read(ZMVar *args, ZMVar *res) { bldin_set_bool(res, lob_read(args, true)); }
void bldin_blob_read(ZMVar *args, ZMVar *res) { bldin_set_bool(res, lob_read(args, false)); }

// (clob)
void bldin_clob_trim(ZMVar *args, ZMVar *res) { over_text(args, 1, str_trim, res, true); }

// (clob, set): a NULL set trims blanks.
void bldin_clob_ltrim(ZMVar *args, ZMVar *res) {
  over_text(args, 2, var_is_null(&args[1]) ? str_ltrim : str_ltrim2, res, true);
}
void bldin_clob_rtrim(ZMVar *args, ZMVar *res) {
  over_text(args, 2, var_is_null(&args[1]) ? str_rtrim : str_rtrim2, res, true);
}

// (clob, pattern, start, occurrence): NULL start and occurrence are 1.
void bldin_clob_instr(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[1])) return;
  ZMVar a[4] = {args[0], args[1], args[2], args[3]};
  if (var_is_null(&a[2])) var_set_scalar(&a[2], (int32_t)1);
  if (var_is_null(&a[3])) var_set_scalar(&a[3], (int32_t)1);
  over_text(a, 4, str_str_p4, res, false);
}

// (clob, position, count): a NULL count takes the rest.
void bldin_clob_substr(ZMVar *args, ZMVar *res) {
  if (!all_set(args, 1, 2)) return;
  over_text(args, var_is_null(&args[2]) ? 2 : 3, var_is_null(&args[2]) ? str_substr2 : str_substr3, res, true);
}
