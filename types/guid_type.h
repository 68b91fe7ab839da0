// The GUID family (type id 29): 16 bytes held out of line in the cell.
//
// Text form: two upper-case hexadecimal digits per byte in byte order,
// high half first; 32 characters, or 36 with "-" after the 8th, 12th,
// 16th and 20th digits (8-4-4-4-12). Reading text skips "-" wherever it
// stands.
//
// Random identifiers (version 4) come from the kernel's random source,
// never from the C library's rand, which SRAND reseeds from SQL. The
// node-based identifier of UUID and SYS_UUID is the catalog's
// (guid_hooks in late_hooks.h).
//
// Files: guid_gen.cpp (generators), guid_ops.cpp (text forms, casts,
// equality, LOWER/UPPER records), guid_out.cpp (sort compare, client
// output, astrnicmp). The descriptor is made in type_makers.cpp.
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;

inline constexpr uint32_t GUID_LEN = 16;

// Text of 16 bytes at text: 32 characters, or 36 with hyphens; no
// terminator is written.
void guid2str(const uint8_t *bytes, char *text, bool hyphens);

// A version-4 identifier from the kernel's random source (version and
// variant bits set). Raises error 245 when the kernel gives no bytes, so
// no caller ever hands out a predictable identifier.
void create_guid_v4(uint8_t *bytes);

// Methods without operands.
void get_sys_guid(ZMVar *a, ZMVar *r);  // SYS_GUID: a random GUID
void get_sys_uuid(ZMVar *a, ZMVar *r);  // UUID, SYS_UUID: the catalog's, 36-character text
void get_uuid_v4(ZMVar *a, ZMVar *r);   // GEN_RANDOM_UUID, NEWID: random, 36-character text

// = and <>: equal when the lengths and all bytes agree; unknown for NULL.
void guid_e_cmp(ZMVar *a, ZMVar *r);
void guid_ne_cmp(ZMVar *a, ZMVar *r);

// The 32-character text in lower or upper case; no SQL name reaches them.
void guid_lower(ZMVar *a, ZMVar *r);
void guid_upper(ZMVar *a, ZMVar *r);

// Casts (the precision word is not used). CHAR -> GUID: 32 or 36
// characters of hexadecimal digits and hyphens, at most 32 digits,
// bytes without digits are zero; otherwise error 71. GUID -> CHAR: the
// 32-character upper-case text. BINARY -> GUID: exactly 16 bytes, else
// error 71.
void str2guid(ZMVar *src, int32_t prec, ZMVar *res);
void guid2str(ZMVar *src, int32_t prec, ZMVar *res);
void bin_to_guid(ZMVar *src, int32_t prec, ZMVar *res);

// Sort compare: NULL last; bytes 0-7, then 8-15, each as an unsigned
// little-endian 64-bit number (not the order of the text form).
int guid_cmp(const void *a, int la, const void *b, int lb);
// Length 32 and the text without hyphens; NULL is the length 0 alone.
int guid_output(ZMVar *v, DBC *sess);

// At most n characters of two NUL-terminated texts, a-z folded to upper
// case, compared as signed bytes: 1, 0 or -1 (a text that ends first is
// the smaller).
int astrnicmp(const char *a, const char *b, int n);
