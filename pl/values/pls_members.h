// Assigning record fields and object attributes (the routines behind
// SET_REC_MEMBER and SET_OBJ_MEMBER, for callers outside the interpreter).
#pragma once

#include <cstdint>

#include "pl/values/pls_obj.h"

// m := v for a member of a value that lives in proc_gmem (global) or in
// the session: objects and session temporaries by the placement rule,
// scalars into the member's own buffer, reused or regrown.
void store_member(ZMVar *m, ZMVar *v, bool global);
// Field n := v by the placement mode, the changed mark set (also for
// NULL); 1258 for a null record.
void set_rec_member(Record *r, int32_t n, ZMVar *v, int32_t mode);
