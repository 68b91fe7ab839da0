// Text-to-number readers. zm_strtol / zm_strtoul are the server's own
// strtol and strtoul: 32-bit clamping for strtol, errno ERANGE on overflow
// and EDOM when no digit was read. The platform's names stay the C
// library's.
#pragma once

#include <cstdint>

long zm_strtol(const char *s, char **end, int base);
unsigned long zm_strtoul(const char *s, char **end, int base);
uint64_t zm_strtoll10(const char *s, char **end, int *error);
char *str2int(const char *s, int radix, long lower, long upper, long *val);
double zm_strtod(const char *s, char **end, int *error);
double zm_atof(const char *s);
