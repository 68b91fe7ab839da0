// A `Decimal` in a value cell, and the errors of the decimal statuses.
#include "base/err.h"
#include "types/decimal.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"

int decimal_cell_len(const Decimal *d) {
  int n = 16;
  while (n > 1 && d->mag[n - 1] == 0) n--;
  return n + 1;
}

void var_set_decimal(ZMVar *r, const Decimal *d) {
  SetData(r, d, (uint32_t)decimal_cell_len(d));
}

void numeric_raise(int status) {
  if (status == DEC_OK) return;
  if (status == DEC_DIV_ZERO)
    zm_raise(ERROR, ERR_DIV_ZERO);
  else if (status == DEC_FORMAT)
    zm_raise(ERROR, ERR_DATA_FORMAT);
  else
    zm_raise(ERROR, ERR_DATA_LEN);
}
