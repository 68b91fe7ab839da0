// The large-object built-ins: lengths and reads of CLOB and BLOB values,
// and the CLOB forms of the string functions.
#include "pl/builtins/bldin_lob.h"

#include "pl/builtins/bldin_util.h"

void bldin_clob_getlength(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CLOB_GETLENGTH"); }
void bldin_clob_trim(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CLOB_TRIM"); }
void bldin_clob_ltrim(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CLOB_LTRIM"); }
void bldin_clob_rtrim(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CLOB_RTRIM"); }
void bldin_clob_instr(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CLOB_INSTR"); }
void bldin_clob_substr(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CLOB_SUBSTR"); }
void bldin_clob_read(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CLOB_READ"); }
void bldin_blob_getlength(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_BLOB_GETLENGTH"); }
void bldin_blob_read(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_BLOB_READ"); }
