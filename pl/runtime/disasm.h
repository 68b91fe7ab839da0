// The code listing: compiled PL code as text, for the DISASSEMBLE
// statement. A header with the routine's name and its variables, then one
// line per code index that holds a listed instruction or a table entry:
//
//   "\r\nProcedure %s \r\nVarriables:\r\n"
//   "\taddr:[%d,%d] tid:[%d] name:[%s]\r\n"      routine number, slot, type id, name
//   "Codes:\r\n"
//   "\t%d\t%s\r\n"                               code index, its text
//
// The walk starts after the entry header, follows exception tables
// (the header's and those PUSH_FRAME names) to their handlers and the
// sub-procedure tables to their routines, and reads each instruction's
// operand words exactly as opcodes.def gives them. It stays inside the
// code and data the record says it has: a bad index or offset is passed
// over, never read through.
//
// The texts live in the current memory context. Reads the record only.
#pragma once

#include <cstdint>

#include "pl/runtime/procedure.h"

// The listing of one routine into *out (zero-terminated); its length.
int32_t disassemble_proc(const Procedure *proc, char **out);
// The listings of a package's members in member order, joined.
int32_t disassemble_package(const PLPackage *pack, char **out);
// Lists the stretch of code from `start` into texts (one entry per code
// index of proc, null where nothing is listed yet).
void disassemble(const Procedure *proc, int32_t start, char **texts);
// Lists local sub-procedure `no` at `entry` and, in turn, its own tables.
void disassemble_subproc(const Procedure *proc, int32_t no, int32_t entry, const char *name, char **texts);
