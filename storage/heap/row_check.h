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
// Not here: the security-label column and object-type values (their
// subsystems check them before the row comes here).
#pragma once

#include "storage/heap/row_image.h"

void check_insert_record(const RowTabDef *tab, Record *rec);
