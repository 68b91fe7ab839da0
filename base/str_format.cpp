// The server's own formatter: zm_vsnprintf / zm_snprintf, the length
// estimator zm_compute_vslen and tstr_format, which formats into a block of
// the current memory context.
//
// Conversions: %s (precision limits the bytes, width ignored), %c, %d, %u,
// %x (an int; %u and %x widen it with its sign to 64 bits), %ld, %lu, %lx
// (64-bit; %lu and %lx unsigned), %p. '-' is accepted and ignored; a width
// right-aligns numbers, '0' fills with zeros. Any other character after '%'
// gives a single '%'. A number that does not fit in the remaining room ends
// the output; the terminator is always written.
//
// zm_compute_vslen consumes the arguments as the formatter does and never
// estimates less than the formatter writes, widths included.
#include "base/str_format.h"

#include <cstdio>
#include <cstring>

#include "base/mem_ctx.h"

namespace {

constexpr size_t k_max_width = 0x7fffffff;
constexpr size_t k_no_prec = (size_t)-1;
constexpr size_t k_num_estimate = 32;  // room for any 64-bit number or %p

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits, saturating at k_max_width.
size_t read_count(const char *&fmt) {
  size_t n = 0;
  while (is_digit(*fmt)) {
    n = n * 10 + (size_t)(*fmt++ - '0');
    if (n > k_max_width) n = k_max_width;
  }
  return n;
}

size_t arg_count(va_list &ap) {
  int n = va_arg(ap, int);
  return n < 0 ? 0 : (size_t)n;
}

// The part of a conversion between '%' and the conversion letter.
struct Spec {
  size_t width = 0;
  size_t prec = k_no_prec;
  bool zero_fill = false;
  bool is_long = false;
};

void read_spec(const char *&fmt, va_list &ap, Spec &sp) {
  if (*fmt == '-') fmt++;
  if (*fmt == '*') {
    sp.width = arg_count(ap);
    fmt++;
  } else {
    sp.zero_fill = *fmt == '0';
    sp.width = read_count(fmt);
  }
  if (*fmt == '.') {
    fmt++;
    if (*fmt == '*') {
      int p = va_arg(ap, int);
      if (p >= 0) sp.prec = (size_t)p;
      fmt++;
    } else {
      sp.prec = read_count(fmt);
    }
  }
  if (*fmt == 'l') {
    sp.is_long = true;
    fmt++;
    // 'll' is the same 64-bit width here.
    if (*fmt == 'l') fmt++;
  }
}

// Formats into [buf, buf + size - 1) with the va_list taken by reference so
// that callers holding a copy keep control of it.
size_t format(char *buf, size_t size, const char *fmt, va_list &ap) {
  if (size == 0) return 0;
  char *to = buf;
  char *const end = buf + size - 1;
  for (; *fmt != '\0' && to < end; fmt++) {
    if (*fmt != '%') {
      *to++ = *fmt;
      continue;
    }
    fmt++;
    Spec sp;
    read_spec(fmt, ap, sp);
    size_t room = (size_t)(end - to);
    switch (*fmt) {
      case 's': {
        const char *s = va_arg(ap, const char *);
        if (s == nullptr) s = "(null)";
        size_t n = strnlen(s, sp.prec < room ? sp.prec : room);
        memcpy(to, s, n);
        to += n;
        break;
      }
      case 'c':
        *to++ = (char)va_arg(ap, int);
        break;
      case 'd':
      case 'u':
      case 'x': {
        // Without 'l', 'u' and 'x' read the int as unsigned: a 32-bit clock
        // past 2^31 prints as itself, not widened with its sign.
        int64_t v = sp.is_long        ? va_arg(ap, int64_t)
                    : *fmt == 'd'     ? (int64_t)va_arg(ap, int)
                                      : (int64_t)(uint32_t)va_arg(ap, int);
        char digits[24];
        char *de;
        if (*fmt == 'd')
          de = int10_to_str(v, digits, -10);
        else if (*fmt == 'u')
          de = int10_to_str(v, digits, 10);
        else
          de = int2str(v, digits, 16, 0);
        size_t len = (size_t)(de - digits);
        if (len > room) goto done;
        size_t field = sp.width < room ? sp.width : room;
        const char *from = digits;
        if (field > len && sp.zero_fill && digits[0] == '-') {
          // The sign goes in front of the zeros: %05d of -42 is -0042.
          *to++ = '-';
          ++from;
          --len;
          --field;
        }
        if (field > len) {
          memset(to, sp.zero_fill ? '0' : ' ', field - len);
          to += field - len;
        }
        memcpy(to, from, len);
        to += len;
        break;
      }
      case 'p': {
        void *p = va_arg(ap, void *);
        if (room < 16) goto done;
        int n = snprintf(to, room + 1, "%p", p);
        if (n > 0) to += (size_t)n < room ? (size_t)n : room;
        break;
      }
      case '\0':
        // '%' at the very end of the format: nothing to drop.
        *to++ = '%';
        goto done;
      default:
        *to++ = '%';
        break;
    }
  }
done:
  *to = '\0';
  return (size_t)(to - buf);
}

size_t estimate(const char *fmt, va_list &ap) {
  size_t len = 0;
  for (; *fmt != '\0'; fmt++) {
    if (*fmt != '%') {
      len++;
      continue;
    }
    fmt++;
    Spec sp;
    read_spec(fmt, ap, sp);
    switch (*fmt) {
      case 's': {
        const char *s = va_arg(ap, const char *);
        len += s == nullptr ? 6 : strnlen(s, sp.prec);
        break;
      }
      case 'c':
        (void)va_arg(ap, int);
        len += 2;
        break;
      case 'd':
      case 'u':
      case 'x':
        if (sp.is_long)
          (void)va_arg(ap, int64_t);
        else
          (void)va_arg(ap, int);
        len += sp.width > k_num_estimate ? sp.width : k_num_estimate;
        break;
      case 'p':
        (void)va_arg(ap, void *);
        len += k_num_estimate;
        break;
      case '\0':
        return len + 1;
      default:
        len++;
        break;
    }
  }
  return len;
}

}  // namespace

size_t zm_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
  va_list cp;
  va_copy(cp, ap);
  size_t n = format(buf, size, fmt, cp);
  va_end(cp);
  return n;
}

size_t zm_snprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t n = format(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

size_t zm_compute_vslen(const char *fmt, va_list ap) {
  va_list cp;
  va_copy(cp, ap);
  size_t n = estimate(fmt, cp);
  va_end(cp);
  return n;
}

char *tstr_format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t est = zm_compute_vslen(fmt, ap);
  // Block sizes are 32-bit and carry an 8-byte owner header.
  if (est > UINT32_MAX - 16) {
    va_end(ap);
    raise_mem_err(64);
  }
  uint32_t size = (uint32_t)est + 2;
  char *buf = (char *)mc_alloc(curr_mem(), size);
  format(buf, size, fmt, ap);
  va_end(ap);
  return buf;
}
