// The one routine behind every registry record whose type family is not
// built yet: it raises error 245 (ERR_NO_SUPPORT, "系统不支持的操作") at level
// 3 with the routine's name appended to the message, so a statement that
// reaches such a record fails cleanly and says what is missing.
//
// ni_funcs.def lists the placeholder routines by shape; not_impl.cpp turns
// each line into a thunk that calls type_not_impl with its own name. A
// family that lands deletes its lines there and defines the real routines
// under the same names.
#pragma once

[[noreturn]] void type_not_impl(const char *what);
