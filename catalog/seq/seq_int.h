// Shared by the sequence files: building and freeing `Sequence` records,
// the position of SYS_SEQUENCES.
#pragma once

#include <cstdint>

#include "catalog/obj/obj_name_lock.h"
#include "catalog/seq/seq.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "storage/txn/lock.h"

class CScan;

// A zeroed record in `mem` with its mutex made.
Sequence *new_sequence(MemCtx *mem);
// From the cursor's current SYS_SEQUENCES row, in cata_mem; holds no block.
Sequence *seq_from_row(CScan *cs, int db);
void free_sequence(Sequence *s);

inline constexpr int SYSTAB_SEQUENCES = 16;
