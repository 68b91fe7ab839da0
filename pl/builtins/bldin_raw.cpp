// The RAW built-ins: byte strings converted to and from numbers and text,
// combined bit by bit, compared, cut, joined, translated and converted.
#include "pl/builtins/bldin_raw.h"

#include "pl/builtins/bldin_util.h"

void bldin_raw_bit_and(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_BIT_AND"); }
void bldin_raw_complement(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_COMPLEMENT"); }
void bldin_raw_bit_or(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_BIT_OR"); }
void bldin_raw_bit_xor(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_BIT_XOR"); }
void bldin_double2raw(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_DOUBLE2RAW"); }
void bldin_float2raw(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_FLOAT2RAW"); }
void bldin_integer2raw(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_INTEGER2RAW"); }
void bldin_numeric2raw(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_NUMERIC2RAW"); }
void bldin_raw2double(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW2DOUBLE"); }
void bldin_raw2float(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW2FLOAT"); }
void bldin_raw2integer(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW2INTEGER"); }
void bldin_raw2numeric(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW2NUMERIC"); }
void bldin_raw2nvarchar2(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW2NVARCHAR2"); }
void bldin_varchar22raw(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_VARCHAR22RAW"); }
void bldin_raw2varchar2(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW2VARCHAE2"); }
void bldin_raw_compare(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_COMPARE"); }
void bldin_raw_concat(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_CONCAT"); }
void bldin_raw_convert(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_CONVERT"); }
void bldin_raw_copys(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_COPYS"); }
void bldin_raw_length(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_LENGTH"); }
void bldin_raw_overlay(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_OVERLAY"); }
void bldin_raw_reverse(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_REVERSE"); }
void bldin_raw_substr(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_SUBSTR"); }
void bldin_raw_translate(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_TRANSLATE"); }
void bldin_raw_transliterate(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_TRANSLITERATE"); }
void bldin_raw_xrange(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RAW_XRANGE"); }
