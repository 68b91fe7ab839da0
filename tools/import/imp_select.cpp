// import_table_from_select (imp_select.h).
#include "tools/import/imp_select.h"

#include "base/err.h"
#include "tools/import/imp_table.h"

int64_t import_table_from_select(const char *, int, List *, Node *, bool, bool) {
  import_refuse(true);
  zm_raise(ERROR, ERR_NO_SUPPORT);
  return 0;
}
