// The NULL type (id 1): the type of the literal NULL and of expressions
// whose type is not known yet; its values are always NULL.
#pragma once

struct TType;

TType *make_type_null();
// Any two values compare equal.
int null_cmp(const void *a, int la, const void *b, int lb);
