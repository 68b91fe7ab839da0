// The arguments of a STORED_PROCEDURE job: up to 100 slots, packed into
// the BINARY column JOB_PARAM.
//
//   off    size  field
//   0      1     n: items (slots with a type id)
//   1      1     item: slot number (0-based parameter position)
//   2      1     item: type id (low byte)
//   3      1     item: value length L, 0..127
//   4      L     item: the value's bytes as the cell holds them
//   ...    3+L   further items, in slot order
#pragma once

#include <cstdint>

#include "types/zm_var.h"

inline constexpr int JOB_PARAM_MAX = 100;
inline constexpr int JOB_PARAM_VALUE_MAX = 127;

struct JobParam {
  int32_t type;  // 0: no value
  ZMVar value;
};

// Packs the first `count` slots into `out` (a binary value); error 1279
// for a value longer than 127 bytes.
void pack_job_params(int count, const JobParam *slots, ZMVar *out);
// Decodes the packed items into the slots (values in the current memory
// context): 0 for null or short bytes or an item cut off, else 1.
int unpack_job_params0(JobParam *slots, const uint8_t *packed, int len);
