// Declarations of the placeholder routines listed in ni_funcs.def (the
// routines of type families not built yet; see not_impl.h).
#pragma once

#include <cstdint>

// The large-object routines were placeholders here; their callers still
// reach them through this header.
#include "types/lob_type.h"

struct ZMVar;
struct DBC;

#define NI_OP(f) void f(ZMVar *args, ZMVar *res);
#define NI_CONV(f) void f(ZMVar *src, int32_t prec, ZMVar *res);
#define NI_CMP(f) int f(const void *a, int la, const void *b, int lb);
#define NI_OUT(f) int f(ZMVar *v, DBC *sess);
#define NI_AINI(f) void f(void *st);
#define NI_ASTEP(f) void f(void *st, ZMVar *v);
#define NI_AFIN(f) void f(void *st);
#define NI_A2V(f) void f(void *st, ZMVar *v);
#define NI_AMERGE(f) void f(void *st, void *other);
#define NI_ARES(f) void f(void *st, ZMVar *res);
#include "types/ni_funcs.def"
#undef NI_OP
#undef NI_CONV
#undef NI_CMP
#undef NI_OUT
#undef NI_AINI
#undef NI_ASTEP
#undef NI_AFIN
#undef NI_A2V
#undef NI_AMERGE
#undef NI_ARES
