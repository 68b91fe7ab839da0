// Internal to the buffer maintenance (buff_maint.cpp, buff_flush.cpp): the
// flusher step shared by the age thread and the flush operations.
#pragma once

#include "storage/block/buff_int.h"

// Writes one dirty buffer found by a flusher. REQUIRES: the group mutex;
// returns with it held, also when the write raises (released while
// waiting and while the write starts). `tag` names the operation in the
// wake-up trace.
void flush_one(BuffGrp *g, Buffer *b, const char *tag) REQUIRES(g->mutex);
// Starts the write of every dirty buffer not held exclusive (shutdown of
// the age thread); does not wait. Once a write has failed during the call,
// buffers whose last write failed are passed over.
void write_all_dirty();
