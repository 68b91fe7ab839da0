// The server's own small formatter and integer-to-text routines.
//
// zm_vsnprintf knows only the conversions the server uses (%s %c %d %u %x
// %p, an optional 'l' or 'll', width, '0' fill, precision for %s), never
// writes beyond `size` and always terminates. zm_compute_vslen gives an
// upper estimate of the formatted length so that tstr_format can allocate
// the text in the current memory context.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstddef>

size_t zm_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
size_t zm_snprintf(char *buf, size_t size, const char *fmt, ...);
size_t zm_compute_vslen(const char *fmt, va_list ap);
char *tstr_format(const char *fmt, ...);

char *longlong2str(int64_t val, char *dst, int radix);
char *int2str(int64_t val, char *dst, int radix, int upcase);
char *longlong10_to_str(int64_t val, char *dst, int radix);
char *int10_to_str(int64_t val, char *dst, int radix);
char *llstr(int64_t val, char *buf);
