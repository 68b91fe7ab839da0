// COUNT(*) over a whole table (expression kind 927): the stored row count
// when it is the reader's, else the rows counted by a scan of their own.
#pragma once

#include <cstdint>

// The table by ids (the statement opened it already, so the record is
// cached and the statement's lock is held; 191 when it is gone). `exact`:
// the count the statement's snapshot sees (a plan kept from another
// snapshot, or a commit since planning, counts the rows); otherwise the
// stored count as it stands.
int64_t tab_count_star(int32_t db_id, int32_t tab_id, bool exact);
