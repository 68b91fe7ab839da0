// chk_ext_part (parti_ext.h).
#include "catalog/parti/parti_ext.h"

#include "base/err.h"
#include "catalog/parti/parti_if.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/table.h"
#include "types/ttype.h"

int32_t chk_ext_part(Table *tab, int32_t n, const Key *key) {
  if (n >= 0 && n <= tab->auto_parti_no) return n;
  if (key->count < 1 || var_is_null(&key->ent[0].val)) zm_raise(ERROR, ERR_PARTI_NOT_FOUND);
  int32_t t = key->ent[0].type_id;
  if (tab->subparti_type != PARTI_NONE || (t != TID_DATE && t != TID_DT)) zm_raise(ERROR, ERR_NO_SUPPORT);
  return parti_if().extend(tab, n, key);
}
