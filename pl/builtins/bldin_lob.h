// The large-object built-ins: lengths and reads of CLOB and BLOB values,
// and the CLOB forms of the string functions.
#pragma once

struct ZMVar;

void bldin_clob_getlength(ZMVar *args, ZMVar *res);
void bldin_clob_trim(ZMVar *args, ZMVar *res);
void bldin_clob_ltrim(ZMVar *args, ZMVar *res);
void bldin_clob_rtrim(ZMVar *args, ZMVar *res);
void bldin_clob_instr(ZMVar *args, ZMVar *res);
void bldin_clob_substr(ZMVar *args, ZMVar *res);
void bldin_clob_read(ZMVar *args, ZMVar *res);
void bldin_blob_getlength(ZMVar *args, ZMVar *res);
void bldin_blob_read(ZMVar *args, ZMVar *res);
