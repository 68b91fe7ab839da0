// The look-up of built-in routines by name.
#include "pl/builtins/bldin_func.h"

BldinFunc get_buildin_func(const char *) { return nullptr; }

BldinFunc (*find_buildin_func)(const char *name) = get_buildin_func;
