// RESTORE DATABASE from a dump (dump_restore.h).
#include "base/err.h"
#include "tools/import/dump_restore.h"

void restore_db(ImportStmt *) { zm_raise(ERROR, ERR_NO_SUPPORT); }
