// CREATE [TEMP] TABLESPACE name [ON NODE n | ON ALL NODE] DATAFILE ... and
// ALTER TABLESPACE name [ON ...] ADD DATAFILE | ALTER DATAFILE over the
// storage routines of storage/space/space.h, which make the files and
// save the control file. A data file's path ends in ".DBF" (any case)
// after at least one character, else 881; a new file's maximum below its
// size is 1224, below size plus step 1225. ON NODE n and ON ALL NODE go
// to the named node or every alive node, this one included, by the
// multi-node calls of cluster/pe/rmc_space.h; the last error of a node is
// raised once all have answered (391 or 392 for a refused data file).
#pragma once

#include "sql/nodes/nodes.h"

void ddl_cre_space(CreatespacStmt *stmt);
void ddl_alt_space(AlterspacStmt *stmt);
// False when `path` does not end in ".DBF" (any case) after at least one
// other character.
bool data_file_name_ok(const char *path);
