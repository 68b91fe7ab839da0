// `curr_thd`, the calling thread's record (null on a thread without one).
//
// Kept apart from thd.cpp so that it sits in the base library: memory
// contexts (curr_mem) and error raising read it, while thd_init names a
// character set and therefore sits above text/ (base/README.md).
#include "base/thd.h"

constinit thread_local Thd *curr_thd = nullptr;
