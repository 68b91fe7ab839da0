// Internal to the NUMERIC family files: how an operand cell's image is
// handed to the decimal routines. Other folders include numeric_type.h.
//
// A cell's length is trusted only within 2..17 bytes: a shorter image is
// widened with zero bytes and a longer one (a damaged cell, or a peer's
// message) is cut to 17, so no decimal routine reads past an image.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/decimal.h"
#include "types/zm_var.h"

// The image of a NUMERIC cell that is not NULL, as (pointer, length).
class NumImg {
 public:
  explicit NumImg(const ZMVar *v) {
    uint32_t n = var_len(v);
    if (n >= 2 && n <= (uint32_t)DEC_LEN) {
      p_ = var_ptr(v);
      len_ = (int)n;
      return;
    }
    memset(&tmp_, 0, sizeof tmp_);
    memcpy(&tmp_, var_ptr(v), n < (uint32_t)DEC_LEN ? n : (uint32_t)DEC_LEN);
    p_ = &tmp_;
    len_ = DEC_LEN;
  }
  NumImg(const NumImg &) = delete;
  NumImg &operator=(const NumImg &) = delete;

  const void *p() const { return p_; }
  int len() const { return len_; }
  // The whole 17-byte image, absent bytes as zeros.
  Decimal full() const {
    Decimal d;
    memset(&d, 0, sizeof d);
    memcpy(&d, p_, (size_t)len_);
    return d;
  }

 private:
  const void *p_;
  int len_;
  Decimal tmp_;
};
