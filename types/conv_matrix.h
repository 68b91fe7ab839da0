// The conversion matrix: the built-in converters (conv_tab.def) laid out
// as a 50 x 50 table indexed source * 50 + target, the tests of whether and
// how well one type converts to another, the common type of mixed
// expressions, and convert_data, which performs a conversion between cells.
//
// Implicit conversion distance (can_convert_imp) and score
// (get_conver_core = 25 - distance, 0 when not allowed) rank the overloads
// of operators and methods (registry.h); the negative distances of CHAR
// make text arguments prefer numeric parameters.
//
// Filled once at start-up (init_converts_map, after the registries and the
// character sets) and read without locks afterwards. A conversion is one
// array lookup and one call.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct ConvEntry {         // 24 bytes
  int32_t src;
  int32_t tgt;
  ConvFunc func;
  int32_t mark;            // 0/1 as registered; nothing reads it
};

inline constexpr int CONV_TAB_DIM = 50;
extern const ConvEntry *convertor_tab[CONV_TAB_DIM * CONV_TAB_DIM];

void init_converts_map();
// The converter registered for the pair, or null (ids outside 1..46 too).
ConvFunc get_convertor(int32_t src, int32_t tgt);

// 1 when a converter exists, the ids are equal, the source is NULL, the
// target is the source's base type, a large object goes to BLOB, or a
// DATETIME goes to DATETIME WITH TIME ZONE; the precisions are not used.
int can_convert(int32_t src, int32_t src_prec, int32_t tgt, int32_t tgt_prec);
int can_convert(const TType *src, const TType *tgt);
// Altering a column's type: 0 not convertible, 1 convertible, 2 convertible
// but values may be lost.
int can_convert_alt(int32_t src, int32_t src_word, int32_t tgt, int32_t tgt_word);
// Whether an implicit conversion is allowed, and its distance.
bool can_convert_imp(const TType *src, const TType *tgt, int *dist);
int get_conver_core(const TType *src, const TType *tgt);

TType *get_common_type(TType *a, TType *b);
// Folded over the list; null unless every element converts to the result.
TType *get_common_type(TType *const *types, int n);
DType get_common_dtype(DType a, DType b);

// Converts the value of `src` (type `sid`) into `res` (type `tid`) with the
// target's precision-scale word: 1 done, 0 not convertible. Without a
// converter, equal ids (or a source whose base type is the target, or a
// large object going to BLOB) move the
// value: `res` takes the cell and `src` keeps no buffer. Errors of the
// converter propagate.
int convert_data(ZMVar *src, int32_t sid, ZMVar *res, int32_t tid, int32_t word);
