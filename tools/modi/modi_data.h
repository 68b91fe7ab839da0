// `ModiData`: one item in memory, as the service keeps it pending and as
// the reader returns it: queue links, the savepoint and statement numbers
// it was sent under (for discarding), then exactly the header and data
// that the files hold. The data follows the record (data()).
#pragma once

#include <cstdint>

#include "tools/modi/modi_file.h"

struct MemCtx;

struct ModiData {
  ModiData *prev;
  ModiData *next;
  int32_t sp_no;
  int32_t cmd_no;
  ModiHead head;

  uint8_t *data() { return (uint8_t *)(this + 1); }
  const uint8_t *data() const { return (const uint8_t *)(this + 1); }
};

// An item of `data_len` data bytes, header zeroed but for data_len; from
// `mc`, or the process heap when mc is null (the service's items).
ModiData *alloc_modi_data(MemCtx *mc, int32_t data_len);
void free_modi_data(ModiData *d);
