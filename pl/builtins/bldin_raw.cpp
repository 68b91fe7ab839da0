// The RAW built-ins: byte strings converted to and from numbers and text,
// combined bit by bit, compared, cut, joined, translated and converted.
//
// Every check runs before the result is touched, so after an error the
// result is still NULL. Results follow the cell rule of bldin_util.h.
#include "pl/builtins/bldin_raw.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/builtins/bldin_util.h"
#include "pl/runtime/pl_obj.h"
#include "text/charset.h"
#include "types/zm_var.h"

namespace {

constexpr uint32_t kRawMax = 32767;       // CONCAT, COPIES and OVERLAY results
constexpr uint32_t kNumericImageMax = 17;  // the stored image of a NUMERIC
// The concatenation reads exactly this many cells, so its SQL declaration must supply as many
// arguments.
constexpr int kConcatArgs = 12;
constexpr int ERR_DATA_TOO_LONG = 963;

const uint8_t *bytes_of(const ZMVar *v) { return (const uint8_t *)var_ptr(v); }
bool null_or_empty(const ZMVar *v) { return var_is_null(v) || var_len(v) == 0; }
// Used for the optional pad and range bytes: NULL and an empty raw both give dflt, and bytes after
// the first are ignored.
uint8_t first_byte(const ZMVar *v, uint8_t dflt) { return null_or_empty(v) ? dflt : bytes_of(v)[0]; }

// The bytes of a result built in place: reserved in the result's own
// buffer (or a local one for short results), then set.
class RawOut {
 public:
  // The zero fill matters: bit_op leaves the tail of an AND as it is here.
  explicit RawOut(uint32_t n) : n_(n) { bytes_.assign(n, 0); }
  uint8_t *data() { return bytes_.data(); }
  // Sends all n_ bytes. A caller that fills fewer must call bldin_set_bytes with its own count, as
  // the translation does.
  void put(ZMVar *res) { bldin_set_bytes(res, bytes_.data(), n_); }

 private:
  uint32_t n_;
  std::basic_string<uint8_t> bytes_;
};

// Byte-order codes of the number conversions.
enum : int32_t { kBigEndian = 1, kMachine2 = 2, kMachine3 = 3 };

// The big-endian branch reverses the bytes in memory, which presumes a little-endian machine:
// INTEGER 258 lies as 02 01 00 00 and becomes 00 00 01 02. Codes 2 and 3 copy the memory order.
// With another code the result is sizeof(T) zero bytes.
template <class T>
void num2raw(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return;
  T x = var_get<T>(&args[0]);
  uint8_t b[sizeof(T)]{};
  int32_t code = bldin_i4(&args[1], 0);
  if (code == kBigEndian) {
    const auto *s = (const uint8_t *)&x;
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = s[sizeof(T) - 1 - i];
  } else if (code == kMachine2 || code == kMachine3) {
    memcpy(b, &x, sizeof(T));
  }
  bldin_set_bytes(res, b, sizeof(T));
}

// The inverse of num2raw. A raw longer than T gives only its first sizeof(T) bytes. A shorter
// big-endian one is taken as the low bytes: 01 02 fills b with 02 01 00 00, which is INTEGER 258.
template <class T>
void raw2num(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return;
  uint8_t b[sizeof(T)]{};
  const uint8_t *s = bytes_of(&args[0]);
  uint32_t len = var_len(&args[0]);
  int32_t code = bldin_i4(&args[1], 0);
  if (code == kBigEndian) {
    uint32_t n = std::min<uint32_t>(len, sizeof(T));
    for (uint32_t i = 0; i < n; ++i) b[i] = s[n - 1 - i];
  } else if (code == kMachine2 || code == kMachine3) {
    // A shorter raw leaves the high bytes zero.
    memcpy(b, s, std::min<uint32_t>(len, sizeof(T)));
  }
  // Copied rather than read through a cast pointer, since b need not be aligned for T.
  T x;
  memcpy(&x, b, sizeof x);
  var_set_scalar(res, x);
}

// The value itself: an owned buffer or object moves over, a borrowed
// object is copied deeply, other bytes are copied.
void pass_through(ZMVar *arg, ZMVar *res) {
  if (var_is_null(arg)) return;
  // True only if the value really lies in the cell's own buffer; data.ptr may also point at bytes
  // the cell doesn't own.
  const bool owns_buf = (arg->len & VF_OUT_OF_LINE) && arg->buf && arg->data.ptr == (void *)arg->buf;
  // Ownership is tested before VF_OBJECT, so an owned object is moved and only a borrowed one pays
  // for the clone. After a move the argument must not be relied on to hold its value.
  if ((arg->cap & CF_OWNS_OBJECT) || owns_buf) {
    var_move(res, arg);
    return;
  }
  if ((arg->len & VF_OBJECT) && arg->data.ptr) {
    res->data.ptr = clone_obj(curr_mem(), arg->data.ptr);
    res->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | var_len(arg);
    // The clone belongs to the result alone, so the flag marks it as owned.
    res->cap = CF_OWNS_OBJECT;
    return;
  }
  bldin_set_bytes(res, var_ptr(arg), var_len(arg));
}

enum class BitOp { And, Or, Xor };

// The result is as long as the longer operand. Past the shorter one, AND gives zeros while OR and
// XOR keep the longer operand's bytes: F0 0F with FF gives F0 00, FF 0F and 0F 0F.
void bit_op(ZMVar *args, ZMVar *res, BitOp op) {
  if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
  uint32_t l1 = var_len(&args[0]), l2 = var_len(&args[1]);
  const uint8_t *a = bytes_of(&args[0]), *b = bytes_of(&args[1]);
  uint32_t m = std::min(l1, l2), big = std::max(l1, l2);
  const uint8_t *longer = l1 >= l2 ? a : b;
  RawOut out(big);
  uint8_t *o = out.data();
  for (uint32_t i = 0; i < m; ++i) o[i] = op == BitOp::And ? a[i] & b[i] : op == BitOp::Or ? a[i] | b[i] : a[i] ^ b[i];
  if (op != BitOp::And) memcpy(o + m, longer + m, big - m);
  out.put(res);
}

}  // namespace

void bldin_double2raw(ZMVar *args, ZMVar *res) { num2raw<double>(args, res); }
void bldin_float2raw(ZMVar *args, ZMVar *res) { num2raw<float>(args, res); }
void bldin_integer2raw(ZMVar *args, ZMVar *res) { num2raw<int32_t>(args, res); }
void bldin_raw2double(ZMVar *args, ZMVar *res) { raw2num<double>(args, res); }
void bldin_raw2float(ZMVar *args, ZMVar *res) { raw2num<float>(args, res); }
void bldin_raw2integer(ZMVar *args, ZMVar *res) { raw2num<int32_t>(args, res); }

// No conversion takes place: the raw is the stored image of the number, byte for byte.
void bldin_numeric2raw(ZMVar *args, ZMVar *res) {
  if (!var_is_null(&args[0])) bldin_set_bytes(res, var_ptr(&args[0]), var_len(&args[0]));
}

void bldin_raw2numeric(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return;
  // Only the length is checked; the bytes themselves are taken over as the number's image.
  if (var_len(&args[0]) > kNumericImageMax) zm_raise(ERROR, ERR_DATA_TOO_LONG);
  bldin_set_bytes(res, var_ptr(&args[0]), var_len(&args[0]));
}

// These three leave the bytes unchanged and convert no character set; bldin_raw_convert does that.
void bldin_raw2varchar2(ZMVar *args, ZMVar *res) { pass_through(&args[0], res); }
void bldin_raw2nvarchar2(ZMVar *args, ZMVar *res) { pass_through(&args[0], res); }
void bldin_varchar22raw(ZMVar *args, ZMVar *res) { pass_through(&args[0], res); }

void bldin_raw_bit_and(ZMVar *args, ZMVar *res) { bit_op(args, res, BitOp::And); }
void bldin_raw_bit_or(ZMVar *args, ZMVar *res) { bit_op(args, res, BitOp::Or); }
void bldin_raw_bit_xor(ZMVar *args, ZMVar *res) { bit_op(args, res, BitOp::Xor); }

void bldin_raw_complement(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return;
  uint32_t n = var_len(&args[0]);
  RawOut out(n);
  for (uint32_t i = 0; i < n; ++i) out.data()[i] = (uint8_t)~bytes_of(&args[0])[i];
  out.put(res);
}

// Answers 0 for equal values, otherwise the position, from 1, of the first differing byte. Two
// NULLs are equal; one NULL gives 1. The shorter value is extended with the pad byte: 01 02
// against 01 02 00 gives 0 with pad 00, but 3 with pad FF.
void bldin_raw_compare(ZMVar *args, ZMVar *res) {
  bool n1 = var_is_null(&args[0]), n2 = var_is_null(&args[1]);
  if (n1 || n2) {
    bldin_set_i4(res, n1 && n2 ? 0 : 1);
    return;
  }
  uint8_t pad = first_byte(&args[2], 0);
  uint32_t l1 = var_len(&args[0]), l2 = var_len(&args[1]);
  const uint8_t *a = bytes_of(&args[0]), *b = bytes_of(&args[1]);
  int32_t at = 0;
  for (uint32_t i = 0; i < std::max(l1, l2); ++i) {
    uint8_t x = i < l1 ? a[i] : pad, y = i < l2 ? b[i] : pad;
    if (x != y) {
      at = (int32_t)i + 1;
      break;
    }
  }
  bldin_set_i4(res, at);
}

void bldin_raw_length(ZMVar *args, ZMVar *res) {
  if (!var_is_null(&args[0])) bldin_set_i4(res, (int32_t)var_len(&args[0]));
}

// The first pass sums the lengths, in 64 bits so the sum can't wrap, and the second copies. NULL
// arguments are skipped in both, which keeps the offsets within the reserved size.
void bldin_raw_concat(ZMVar *args, ZMVar *res) {
  uint64_t total = 0;
  for (int i = 0; i < kConcatArgs; ++i)
    if (!var_is_null(&args[i])) total += var_len(&args[i]);
  if (total > kRawMax) zm_raise(ERROR, ERR_DATA_TOO_LONG);
  RawOut out((uint32_t)total);
  uint32_t at = 0;
  for (int i = 0; i < kConcatArgs; ++i) {
    if (var_is_null(&args[i])) continue;
    memcpy(out.data() + at, var_ptr(&args[i]), var_len(&args[i]));
    at += var_len(&args[i]);
  }
  out.put(res);
}

void bldin_raw_copys(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
  int64_t count = var_get<int32_t>(&args[1]);
  uint32_t len = var_len(&args[0]);
  // A negative count repeats nothing: the result is empty, as for 0.
  if (count < 0) count = 0;
  // Multiplied in 64 bits before the narrowing below: 3 bytes repeated 10922 times make 32766 and
  // pass, 10923 times make 32769 and raise 963.
  if ((uint64_t)count * len > kRawMax) zm_raise(ERROR, ERR_DATA_TOO_LONG);
  RawOut out((uint32_t)(count * len));
  for (int64_t i = 0; i < count; ++i) memcpy(out.data() + i * len, var_ptr(&args[0]), len);
  out.put(res);
}

// A negative position counts from the end: with 5 bytes, -2 becomes 4 and leaves 2 bytes. A
// negative count takes the rest, and a count beyond the end is cut to it.
void bldin_raw_substr(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
  int64_t pos = var_get<int32_t>(&args[1]);
  int64_t want = bldin_i4(&args[2], -1);
  int64_t len = var_len(&args[0]);
  // A position outside the value is an error rather than an empty result, so an empty raw is
  // refused at every position.
  if (pos == 0 || want == 0 || len < (pos < 0 ? -pos : pos)) bldin_arg_error();
  if (pos < 0) pos += len + 1;
  int64_t left = len - (pos - 1);
  int64_t n = want > 0 && want < left ? want : left;
  bldin_set_bytes(res, bytes_of(&args[0]) + pos - 1, (uint32_t)n);
}

// The overlay comes first and the target second. For overlay AA BB, target 01 02 03, position 5,
// length 3 and pad 00, a is 4 and n is 7, giving 01 02 03 00 AA BB 00.
void bldin_raw_overlay(ZMVar *args, ZMVar *res) {
  if (null_or_empty(&args[0]) || null_or_empty(&args[1])) bldin_arg_error();
  int64_t pos = bldin_i4(&args[2], 1);
  uint32_t ovl_len = var_len(&args[0]), tgt_len = var_len(&args[1]);
  int64_t len = bldin_i4(&args[3], (int32_t)ovl_len);
  if (pos < 1 || len < 0) bldin_arg_error();
  uint8_t pad = first_byte(&args[4], 0);
  int64_t a = pos - 1;
  if (a + len > kRawMax) zm_raise(ERROR, ERR_DATA_TOO_LONG);
  uint32_t n = (uint32_t)std::max<int64_t>(a + len, tgt_len);
  RawOut out(n);
  uint8_t *o = out.data();
  // The order counts: the pad fills any gap between the target's end and the position, then the
  // target and the overlay are written over it.
  memset(o, pad, n);
  memcpy(o, bytes_of(&args[1]), tgt_len);
  uint32_t take = (uint32_t)std::min<int64_t>(len, ovl_len);
  memcpy(o + a, bytes_of(&args[0]), take);
  // An overlay shorter than len is padded up to len; without this, target bytes would show through
  // in the replaced span.
  memset(o + a + take, pad, (size_t)(len - take));
  out.put(res);
}

void bldin_raw_reverse(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return;
  uint32_t n = var_len(&args[0]);
  RawOut out(n);
  std::reverse_copy(bytes_of(&args[0]), bytes_of(&args[0]) + n, out.data());
  out.put(res);
}

// A byte found in the second argument is replaced by the one at the same index in the third, or
// dropped if the third is too short: 01 02 03 with 02 03 and FF gives 01 FF. For a byte listed
// twice, the first place counts.
void bldin_raw_translate(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return;
  if (null_or_empty(&args[1]) || null_or_empty(&args[2])) bldin_arg_error();
  const uint8_t *from = bytes_of(&args[1]), *to = bytes_of(&args[2]);
  uint32_t nf = var_len(&args[1]), nt = var_len(&args[2]), n = var_len(&args[0]);
  RawOut out(n);
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = bytes_of(&args[0])[i];
    const uint8_t *hit = std::find(from, from + nf, b);
    if (hit == from + nf) {
      out.data()[k++] = b;
    } else if ((uint32_t)(hit - from) < nt) {
      out.data()[k++] = to[hit - from];
    }
  }
  // k can be less than n because of dropped bytes, so put(), which sends the full size, would not
  // do.
  bldin_set_bytes(res, out.data(), k);
}

// Here the replacement bytes come before the searched ones, the reverse of bldin_raw_translate.
// Nothing is dropped: a match without a replacement becomes the pad, so the length stays n.
void bldin_raw_transliterate(ZMVar *args, ZMVar *res) {
  if (null_or_empty(&args[0])) bldin_arg_error();
  uint32_t nt = var_is_null(&args[1]) ? 0 : var_len(&args[1]);
  uint32_t nf = var_is_null(&args[2]) ? 0 : var_len(&args[2]);
  const uint8_t *to = bytes_of(&args[1]), *from = bytes_of(&args[2]);
  uint8_t pad = first_byte(&args[3], 0);
  uint32_t n = var_len(&args[0]);
  RawOut out(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = bytes_of(&args[0])[i];
    // With no search bytes, the byte's own value is the index into the replacements: 01 takes
    // to[1], and values from nt up take the pad.
    uint32_t j = b;
    if (nf) {
      const uint8_t *hit = std::find(from, from + nf, b);
      if (hit == from + nf) {
        out.data()[i] = b;
        continue;
      }
      j = (uint32_t)(hit - from);
    }
    out.data()[i] = j < nt ? to[j] : pad;
  }
  out.put(res);
}

// A range whose end is below its start wraps through 255: FE to 01 makes end 257 and gives FE FF
// 00 01. The loop counts in int because a byte counter could not pass 255. With both arguments
// missing, all 256 values result.
void bldin_raw_xrange(ZMVar *args, ZMVar *res) {
  int start = first_byte(&args[0], 0), end = first_byte(&args[1], 255);
  if (end < start) end += 256;
  RawOut out((uint32_t)(end - start + 1));
  for (int b = start; b <= end; ++b) out.data()[b - start] = (uint8_t)(b & 0xFF);
  out.put(res);
}

void bldin_raw_convert(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0]) || var_is_null(&args[1]) || var_is_null(&args[2])) return;
  std::string from_name = bldin_utf8(&args[1]), to_name = bldin_utf8(&args[2]);
  // Both names are resolved before the length is looked at, so an unknown character set raises
  // even for an empty raw.
  const CharSet *from = load_charset(from_name.c_str());
  if (!from) zm_raise(ERROR, ERR_NO_CHAR_SET, from_name.c_str());
  const CharSet *to = load_charset(to_name.c_str());
  if (!to) zm_raise(ERROR, ERR_NO_CHAR_SET, to_name.c_str());
  uint32_t n = var_len(&args[0]);
  if (n == 0) {
    bldin_set_bytes(res, "", 0);
    return;
  }
  int out_len = 0;
  char *conv = strconv(curr_mem(), from, to, var_ptr(&args[0]), (int)n, &out_len);
  bldin_set_bytes(res, conv, (uint32_t)out_len);
}
