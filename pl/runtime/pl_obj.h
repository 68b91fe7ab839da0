// Releasing and copying the objects PL cells own (composite values and
// large-object records): the values' module does the work; the runtime's
// files name it through here.
#pragma once

#include "pl/values/pls_obj.h"

// Frees a cell's own buffer, else the object it owns, and zeroes it.
inline void pl_release(ZMVar *v) { pls_release(v); }
