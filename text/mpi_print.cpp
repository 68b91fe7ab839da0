// Printing of numbers to standard output, top digit first, as eight
// hexadecimal digits and a blank per digit. For debugging; the server
// itself prints no numbers.
#include <cstdio>

#include "text/mpi.h"

namespace {

void print_digits(const uint32_t a[], size_t n, bool trim, bool lines) {
  if (trim) n = mpSizeof(a, n);
  size_t printed = 0;
  while (n-- > 0) {
    printf("%08lx ", (unsigned long)a[n]);
    if (lines && ++printed % 8 == 0) printf("\n");
  }
  if (lines && printed % 8 != 0) printf("\n");
  if (lines && printed == 0) printf("\n");
}

}  // namespace

void mpPrint(const uint32_t a[], size_t n) { print_digits(a, n, false, false); }
void mpPrintNL(const uint32_t a[], size_t n) { print_digits(a, n, false, true); }
void mpPrintTrim(const uint32_t a[], size_t n) { print_digits(a, n, true, false); }
void mpPrintTrimNL(const uint32_t a[], size_t n) { print_digits(a, n, true, true); }
