// The NULL type's descriptor and sort compare (null_type.h).
#include "types/null_type.h"

#include "types/ttype.h"

TType *make_type_null() { return make_type_sys("NULL", TID_NULL, 0, 0, 0, null_cmp, nullptr); }

int null_cmp(const void *, int, const void *, int) { return 0; }
