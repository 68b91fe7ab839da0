// The BINARY family (type id 33): a variable-length byte string held in the
// cell with its byte count and no terminator. Its text forms are
// hexadecimal (two digits per byte, high half first) and base64.
//
// Files: bin_funcs.cpp (RAWTOHEX, HEXTORAW, BASE64_ENCODE/DECODE, MD5, the
// hexadecimal LOWER/UPPER records and the casts from and to CHAR, which
// are HEXTORAW and RAWTOHEX), bin_out.cpp (client output). Casts to the numeric, temporal, large-object,
// GUID and spatial types belong to those families. The descriptor is made
// in type_makers.cpp.
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;

// Methods; a NULL operand gives NULL.
void raw2hex(ZMVar *a, ZMVar *r);             // BINARY -> CHAR, upper-case digits
void hex2raw(ZMVar *a, ZMVar *r);             // CHAR -> BINARY, no digit check
void base64_encode_func(ZMVar *a, ZMVar *r);  // BINARY -> CHAR
void base64_decode_func(ZMVar *a, ZMVar *r);  // CHAR -> BINARY, bad padding: empty
void binary_md5_func(ZMVar *a, ZMVar *r);     // BINARY -> 16-byte BINARY digest
// Hexadecimal text in lower or upper case; no SQL name reaches them.
void binary_lower(ZMVar *a, ZMVar *r);
void binary_upper(ZMVar *a, ZMVar *r);

// CHAR -> BINARY as HEXTORAW; BINARY -> CHAR as RAWTOHEX. The precision
// word is not used.
void str_to_bin(ZMVar *src, int32_t prec, ZMVar *res);
void bin_to_str(ZMVar *src, int32_t prec, ZMVar *res);

// Length, then the bytes; NULL and the empty value both send length 0.
int binary_output(ZMVar *v, DBC *sess);

// The HEXTORAW rule over n characters into ceil(n / 2) bytes at out:
// pairs from the start, a last unpaired character as the low half of the
// last byte. Characters are not validated (see bin_funcs.cpp).
void bin_unhex(const char *text, uint32_t n, uint8_t *out);
// Two digits per byte, upper or lower case, into out (2 * n characters).
void bin_hex(const uint8_t *bytes, uint32_t n, char *out, bool upper);
