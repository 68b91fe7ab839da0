// Choosing among the overloads of a package member: how well a call's
// arguments (RParam: a name in named notation, the argument's type in
// x_word) fit one member's formal parameters (FParam).
//
//   type_match_core         100 the same type (or the parameter's type id is
//                           the argument's base type), 50 a NULL argument,
//                           else the implicit-conversion rank, -1 none
//   compute_param_match_core  100 no parameters and no arguments; -1 no fit;
//                           else 1 plus the arguments' scores. Named notation
//                           (the first argument has a name) pairs by name and
//                           skips parameters with defaults; a named argument
//                           that names no parameter makes it -1. Positional
//                           notation needs defaults for the missing trailing
//                           parameters.
//   get_pack_member_proc    the member of that name with the highest score
//                           above 0; ties to the first in member order
//
// Names compare by the catalog's case rule. Pure: reads its arguments only.
//
// Query analysis keeps the analysed Expr in an argument's x_word, not its
// type: typed_args gives the matcher's form (copies in the statement's
// memory).
#pragma once

#include <cstdint>

#include "pl/runtime/procedure.h"

struct List;
struct TType;

int32_t type_match_core(const TType *arg, const TType *param);
int32_t compute_param_match_core(List *fparams, List *rparams);
// `kind0_only`: members whose member_kind is not 0 are passed over (EXECUTE).
Procedure *get_pack_member_proc(const PLPackage *pack, const char *name, List *rparams, bool kind0_only = false);
// Copies of the analyser's arguments with each one's type in x_word.
List *typed_args(List *analysed);
