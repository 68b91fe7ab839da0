// The RAW built-ins: byte strings converted to and from numbers and text,
// combined bit by bit, compared, cut, joined, translated and converted.
#pragma once

struct ZMVar;

void bldin_raw_bit_and(ZMVar *args, ZMVar *res);
void bldin_raw_complement(ZMVar *args, ZMVar *res);
void bldin_raw_bit_or(ZMVar *args, ZMVar *res);
void bldin_raw_bit_xor(ZMVar *args, ZMVar *res);
void bldin_double2raw(ZMVar *args, ZMVar *res);
void bldin_float2raw(ZMVar *args, ZMVar *res);
void bldin_integer2raw(ZMVar *args, ZMVar *res);
void bldin_numeric2raw(ZMVar *args, ZMVar *res);
void bldin_raw2double(ZMVar *args, ZMVar *res);
void bldin_raw2float(ZMVar *args, ZMVar *res);
void bldin_raw2integer(ZMVar *args, ZMVar *res);
void bldin_raw2numeric(ZMVar *args, ZMVar *res);
void bldin_raw2nvarchar2(ZMVar *args, ZMVar *res);
void bldin_varchar22raw(ZMVar *args, ZMVar *res);
void bldin_raw2varchar2(ZMVar *args, ZMVar *res);
void bldin_raw_compare(ZMVar *args, ZMVar *res);
void bldin_raw_concat(ZMVar *args, ZMVar *res);
void bldin_raw_convert(ZMVar *args, ZMVar *res);
void bldin_raw_copys(ZMVar *args, ZMVar *res);
void bldin_raw_length(ZMVar *args, ZMVar *res);
void bldin_raw_overlay(ZMVar *args, ZMVar *res);
void bldin_raw_reverse(ZMVar *args, ZMVar *res);
void bldin_raw_substr(ZMVar *args, ZMVar *res);
void bldin_raw_translate(ZMVar *args, ZMVar *res);
void bldin_raw_transliterate(ZMVar *args, ZMVar *res);
void bldin_raw_xrange(ZMVar *args, ZMVar *res);
