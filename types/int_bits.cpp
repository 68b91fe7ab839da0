// INTEGER and BIGINT as bit strings: BIT_AND (BITAND), BIT_OR, BIT_XOR,
// BIT_NOT, SHL, SHR, BIT_SET, BIT_CLR, BIT_TEST; HEX of a BIGINT and the
// two-integer hash GET_HASH.
//
// Shift and bit counts are taken modulo the width (low 5 bits for INTEGER,
// low 6 for BIGINT), so no count is undefined behaviour and -1 means the
// top bit. SHR copies the sign bit. Any NULL operand gives NULL.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "types/int_util.h"
#include "types/zm_var.h"

namespace {

template <class T>
inline T ival(const ZMVar *v) {
  return var_get<T>(v);
}

inline bool null1(const ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return true;
  }
  return false;
}

inline bool null2(const ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return true;
  }
  return false;
}

// The count operand is always an INTEGER.
template <class T>
inline unsigned count_of(const ZMVar *a) {
  return (unsigned)ival<int32_t>(a + 1) & (sizeof(T) * 8 - 1);
}

template <class T, class F>
inline void bin_op(ZMVar *a, ZMVar *r, F f) {
  if (null2(a, r)) return;
  var_set_scalar<T>(r, f(ival<T>(a), ival<T>(a + 1)));
}

template <class T>
inline void shl(ZMVar *a, ZMVar *r) {
  using U = std::make_unsigned_t<T>;
  if (null2(a, r)) return;
  var_set_scalar<T>(r, (T)((U)ival<T>(a) << count_of<T>(a)));
}

template <class T>
inline void shr(ZMVar *a, ZMVar *r) {
  if (null2(a, r)) return;
  // >> of a negative signed value is arithmetic in C++20.
  var_set_scalar<T>(r, (T)(ival<T>(a) >> count_of<T>(a)));
}

template <class T>
inline std::make_unsigned_t<T> bit_of(const ZMVar *a) {
  return (std::make_unsigned_t<T>)1 << count_of<T>(a);
}

template <class T>
inline void bset(ZMVar *a, ZMVar *r) {
  if (null2(a, r)) return;
  var_set_scalar<T>(r, (T)((std::make_unsigned_t<T>)ival<T>(a) | bit_of<T>(a)));
}

template <class T>
inline void bclr(ZMVar *a, ZMVar *r) {
  if (null2(a, r)) return;
  var_set_scalar<T>(r, (T)((std::make_unsigned_t<T>)ival<T>(a) & ~bit_of<T>(a)));
}

template <class T>
inline void btest(ZMVar *a, ZMVar *r) {
  if (null2(a, r)) return;
  int32_t set = ((std::make_unsigned_t<T>)ival<T>(a) & bit_of<T>(a)) ? 1 : 0;
  var_set_scalar<int32_t>(r, set);
}

inline uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

const char kHex[] = "0123456789ABCDEF";

// Digits of v without leading zeros (one 0 for zero); returns the length.
int put_hex(char *out, uint32_t v) {
  char tmp[8];
  int n = 0;
  do {
    tmp[n++] = kHex[v & 15];
    v >>= 4;
  } while (v);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace

void bit_and_i4(ZMVar *a, ZMVar *r) { bin_op<int32_t>(a, r, [](int32_t x, int32_t y) { return x & y; }); }
void bit_and_i8(ZMVar *a, ZMVar *r) { bin_op<int64_t>(a, r, [](int64_t x, int64_t y) { return x & y; }); }
void bit_or_i4(ZMVar *a, ZMVar *r) { bin_op<int32_t>(a, r, [](int32_t x, int32_t y) { return x | y; }); }
void bit_or_i8(ZMVar *a, ZMVar *r) { bin_op<int64_t>(a, r, [](int64_t x, int64_t y) { return x | y; }); }
void bit_xor_i4(ZMVar *a, ZMVar *r) { bin_op<int32_t>(a, r, [](int32_t x, int32_t y) { return x ^ y; }); }
void bit_xor_i8(ZMVar *a, ZMVar *r) { bin_op<int64_t>(a, r, [](int64_t x, int64_t y) { return x ^ y; }); }

void bit_not_i4(ZMVar *a, ZMVar *r) {
  if (!null1(a, r)) var_set_scalar<int32_t>(r, ~ival<int32_t>(a));
}
void bit_not_i8(ZMVar *a, ZMVar *r) {
  if (!null1(a, r)) var_set_scalar<int64_t>(r, ~ival<int64_t>(a));
}

void shift_l_i4(ZMVar *a, ZMVar *r) { shl<int32_t>(a, r); }
void shift_l_i8(ZMVar *a, ZMVar *r) { shl<int64_t>(a, r); }
void shift_r_i4(ZMVar *a, ZMVar *r) { shr<int32_t>(a, r); }
void shift_r_i8(ZMVar *a, ZMVar *r) { shr<int64_t>(a, r); }
void bit_set_i4(ZMVar *a, ZMVar *r) { bset<int32_t>(a, r); }
void bit_set_i8(ZMVar *a, ZMVar *r) { bset<int64_t>(a, r); }
void bit_clr_i4(ZMVar *a, ZMVar *r) { bclr<int32_t>(a, r); }
void bit_clr_i8(ZMVar *a, ZMVar *r) { bclr<int64_t>(a, r); }
void bit_test_i4(ZMVar *a, ZMVar *r) { btest<int32_t>(a, r); }
void bit_test_i8(ZMVar *a, ZMVar *r) { btest<int64_t>(a, r); }

// Up to 0x7FFFFFFF plain digits; above, the high half's digits then the
// low half as eight digits, so 2^31 .. 2^32-1 read with a leading 0.
void i8_to_hex(ZMVar *a, ZMVar *r) {
  if (null1(a, r)) return;
  uint64_t v = (uint64_t)ival<int64_t>(a);
  char text[24];
  int n;
  if (v <= 0x7FFFFFFFu) {
    n = put_hex(text, (uint32_t)v);
  } else {
    n = put_hex(text, (uint32_t)(v >> 32));
    uint32_t low = (uint32_t)v;
    for (int i = 7; i >= 0; --i, low >>= 4) text[n + i] = kHex[low & 15];
    n += 8;
  }
  SetStr(r, text, (uint32_t)n);
}

// The final mix of the lookup3 hash over (x, y). The 32-bit result is
// returned as a BIGINT zero-extended, so every reader sees the same
// non-negative number.
uint32_t get_hash_u32(uint32_t x, uint32_t y) {
  uint32_t h1 = x + 0xDEADBEEFu, h2 = y + 0xDEADBEEFu, h3 = 0xDEADBEEFu;
  h3 = (h3 ^ h2) - rotl(h2, 14);
  h1 = (h1 ^ h3) - rotl(h3, 11);
  h2 = (h2 ^ h1) - rotl(h1, 25);
  h3 = (h3 ^ h2) - rotl(h2, 16);
  h1 = (h1 ^ h3) - rotl(h3, 4);
  h2 = (h2 ^ h1) - rotl(h1, 14);
  h3 = (h3 ^ h2) - rotl(h2, 24);
  return h3;
}

void get_hash(ZMVar *a, ZMVar *r) {
  if (null2(a, r)) return;
  uint32_t h = get_hash_u32((uint32_t)ival<int32_t>(a), (uint32_t)ival<int32_t>(a + 1));
  var_set_scalar<int64_t>(r, (int64_t)h);
}
