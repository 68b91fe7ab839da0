// Every routine the registry and conversion tables name: the families
// built so far and the placeholders of those still to come. Included only
// by the files that instantiate the tables.
#pragma once

#include "types/bin_type.h"
#include "types/bool_type.h"
#include "types/date_type.h"
#include "types/dtz_type.h"
#include "types/float_math.h"
#include "types/float_type.h"
#include "types/guid_type.h"
#include "types/int_type.h"
#include "types/int_util.h"
#include "types/late_funcs.h"
#include "types/msg_funcs.h"
#include "types/ni_funcs.h"
#include "types/null_type.h"
#include "types/numeric_type.h"
#include "types/pinyin.h"
#include "types/regexp.h"
#include "types/rowid_type.h"
#include "types/rowver_type.h"
#include "types/srv_file.h"
#include "types/str_type.h"
#include "types/sys_ctx.h"
#include "types/time_type.h"
