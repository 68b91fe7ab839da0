// load_table_from_stream (imp_load.h).
#include "tools/import/imp_load.h"

#include "base/err.h"
#include "tools/import/imp_table.h"

void load_table_from_stream(ImportStmt *) {
  import_refuse(true);
  zm_raise(ERROR, ERR_NO_SUPPORT);
}
