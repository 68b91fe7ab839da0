// The value checks and normalisation of a row entering a table, over the
// column descriptions the heap builder reads (row_image.h): NUMERIC values
// rescaled to their column (1212 when they do not fit), CHAR values
// stripped of trailing spaces and zero bytes, cut to their declared length
// in the database character set (1213, a notice and the cut value while
// `str_trunc_warning` is on), VARYING values over 59,999 bytes refused
// (1213), fixed-length values padded with zero bytes to the preset length,
// NULL in a NOT NULL or serial column refused (134) unless rows are being
// moved by a rebuild. Cells are rewritten in place.
//
// The security-label column of a policy-bound table (`is_label`): a value
// other than the session's label (`sess_label`) must dominate it, with a
// level not lower and every category of the session's label (369); NULL
// takes the session's label, 8 bytes inline, marked changed.
//
// Not here: object-type values (their subsystem checks them before the row
// comes here).
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/heap/row_image.h"

void check_insert_record(const RowTabDef *tab, Record *rec);

// A label: the level in the high 16 bits (signed), category bits below.
inline int16_t label_level(uint64_t label) { return (int16_t)(uint16_t)(label >> 48); }
inline uint64_t label_cats(uint64_t label) { return label & 0xFFFFFFFFFFFFull; }
// `a` is `b`, or has a level not below b's and all of b's categories.
inline bool label_dominates(uint64_t a, uint64_t b) {
  return a == b || (label_level(a) >= label_level(b) && (label_cats(a) & label_cats(b)) == label_cats(b));
}
// The label a cell holds; false for NULL.
bool cell_label(const ZMVar *v, uint64_t *label);

// How an update may change a row's label, against the session's label u:
// 0 unchecked; 1 the new label is u; 2 it is u or dominates u; 3 it is u or
// u dominates it, and the column then takes u; 4 as 3, the value kept;
// other values allow every label.
extern std::atomic<int> g_update_policy;

// The label rule of an update (311) for the update mode `mode`. The new
// label is the record's cell when assigned, else the stored row's (`old`,
// which holds the label column). Mode 3 sets the cell to the session's.
void check_update_label(const RowTabDef *tab, Record *rec, const Record *old, int mode);
