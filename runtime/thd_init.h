// Setting up and releasing a thread record (base/thd.h): the record's own
// memory context, its lists and its semaphore. Above text/, since a new
// record's database character set is utf8_general_ci.
#pragma once

#include <cstdint>

#include "base/thd.h"

// Fills a zeroed record for the calling thread with its own binned context
// of `piece_size` bytes and makes it current. The record must outlive the
// thread's use of it; thd_release frees what the record holds.
void thd_init(Thd *thd, uint8_t kind, uint32_t piece_size);
void thd_release(Thd *thd);
void thd_res_init(Thd *thd);
