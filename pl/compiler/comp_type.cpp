// Written type names resolved to type descriptors. A plain name is a
// built-in or catalog type (get_type), else a type declared earlier in the
// compilation; RECORD, collections, REF CURSOR, %ROWTYPE and %TYPE come
// with their own compiler and record 245 until then.
#include <strings.h>

#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "types/ttype.h"

namespace {

TType *find_local_type(Compiler *c, const char *name) {
  for (List *l = c->local_types; l; l = l->next) {
    auto *t = (TType *)lfirst(l);
    if (t->name && strcasecmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

}  // namespace

Typenam *compile_typenam(Compiler *c, Typenam *t) {
  if (t->resolved_type) return t;
  if (t->type_id != 0) {
    add_parse_error(ERR_NO_SUPPORT);
    return nullptr;
  }
  TType *type = t->name ? get_type(t->name) : nullptr;
  if (type == nullptr && t->name) type = find_local_type(c, t->name);
  if (type == nullptr) {
    add_parse_error(ERR_TYPE_NO_EXIST, t->name ? t->name : "");
    return nullptr;
  }
  t->resolved_type = type;
  t->type_id = type->type_id;
  return t;
}
