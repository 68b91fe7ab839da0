// Releasing and copying the objects PL cells own. Large-object records
// (kinds 34, 40, 42, 43) are handled here; the composite values of the
// language (objects, records, collections) land with their own module and
// answer 245 until then.
#pragma once

#include "types/zm_var.h"

struct MemCtx;

// Frees an object a cell owns: a kind-43 record with its bytes, other
// large-object records alone (the bytes of kind 42 belong to whoever made
// them); unknown kinds are left alone.
void pl_free_obj(void *obj);
// A copy in `mem` that owns what it holds: kinds 42 and 43 become kind 43
// with their bytes copied.
void *pl_clone_obj(MemCtx *mem, const void *obj);
// Frees a cell's own buffer, else the object it owns, and zeroes it.
void pl_release(ZMVar *v);
