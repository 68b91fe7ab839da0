// Built-in routines: handlers over value cells that PL code reaches by
// SYS_CALL, declared in SQL as routines of the external language "C".
//
// `find_buildin_func` is what the compiler asks; it is get_buildin_func
// unless a test swaps it. The table of the built-in routines comes with
// their handlers; until it does, no name is found.
#pragma once

struct ZMVar;

// handler(argument cells in declaration order, result cell zeroed by the caller)
using BldinFunc = void (*)(ZMVar *args, ZMVar *res);

// The handler of the built-in routine `name`, or null.
BldinFunc get_buildin_func(const char *name);
extern BldinFunc (*find_buildin_func)(const char *name);
