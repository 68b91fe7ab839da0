// Every routine the registry and conversion tables name: the families
// built so far and the placeholders of those still to come. Included only
// by the files that instantiate the tables.
#pragma once

#include "types/bool_type.h"
#include "types/float_type.h"
#include "types/int_type.h"
#include "types/ni_funcs.h"
#include "types/null_type.h"
#include "types/numeric_type.h"
#include "types/str_type.h"
#include "types/sys_ctx.h"
