// Built-in routines: handlers over value cells that PL code reaches by
// SYS_CALL, declared in SQL as routines of the external language "C".
//
// `buildin_funcs` (bldin_table.cpp) is the fixed table of the 137 routines
// in their row order; `get_buildin_func` finds a handler by name for the
// compiler, which puts the handler itself into the stub's SYS_CALL, so
// nothing is looked up when the routine runs. `find_buildin_func` is what
// the compiler asks: get_buildin_func unless a test swaps it.
//
// The handler contract: args points at the routine's argument cells in
// declaration order (with no arguments, at the free cell above the stack
// top); res is a cell the interpreter zeroed (NULL, no buffer). What the
// handler leaves in res is the function's value. An OUT argument arrives
// as a reference cell; the handler writes the cell it refers to. Errors
// are raised at level 3 and reach the calling block's handlers.
// Shared helpers: bldin_util.h.
#pragma once

#include <cstddef>

struct ZMVar;

// handler(argument cells in declaration order, result cell zeroed by the caller)
using BldinFunc = void (*)(ZMVar *args, ZMVar *res);

struct BldinRow {
  const char *name;  // upper case, begins with BLDIN_
  BldinFunc handler;
};

inline constexpr size_t BLDIN_FUNC_NUM = 137;
extern const BldinRow buildin_funcs[BLDIN_FUNC_NUM];

// The handler of the built-in routine `name`, or null: the whole text
// matches, ASCII letters folded while g_cata_caps is on.
BldinFunc get_buildin_func(const char *name);
// Filled by: pl/compiler/comp_proc.cpp `compile_external`.
extern BldinFunc (*find_buildin_func)(const char *name);
