// The parameter array an SQL expression run for PL code reads: built from
// pairs of stack cells (the value, then a cell holding its type id).
#pragma once

#include <cstdint>

struct ParamEntry;
struct ZMVar;

// `p` records in the current memory context from the 2p cells just below
// `cells`; each value is a copy that owns nothing.
ParamEntry *make_params(ZMVar *cells, int32_t p);
