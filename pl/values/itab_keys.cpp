// The index-by key compare: the sort compare of the key type (types/ type
// table), so every key type the compiler accepts orders, BOOLEAN included.
// The compiler refuses a key type without one (736); a table that still has
// such a type compares every member above every key. CHAR keys go through
// the session collation, which ignores trailing zero bytes. Keys are
// neither converted nor tested for NULL: a cell is read as the key type.
#include "pl/values/pls_itab.h"
#include "types/ttype.h"

namespace {

CmpFunc itab_cmp_of(int32_t key_type) {
  if (key_type <= 0 || key_type >= SYS_DTYPE_NUM) return nullptr;
  const TType *t = sys_dtypes[key_type];
  return t ? t->cmp_func : nullptr;
}

}  // namespace

int itab_key_cmp(const ZMVar *member_key, const ZMVar *key, int32_t key_type) {
  CmpFunc cmp = itab_cmp_of(key_type);
  if (!cmp) return 1;
  return cmp(var_ptr(member_key), (int)var_len(member_key), var_ptr(key), (int)var_len(key));
}
