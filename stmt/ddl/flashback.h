// FLASHBACK TABLE name TO BEFORE DROP [RENAME TO new]: a recycled table
// taken out of the recycle bin, found by the name it had when it was
// dropped or by "BIN$" and its recycle name, made valid again under that
// name or the new one and registered as an object again. What the
// recycling removed besides the object row (foreign keys, synonyms,
// audit settings, dependencies, triggers) stays removed.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_flashback_table(FlashBackStmt *stmt);
