// The four INTERVAL types that count microseconds in a signed 64-bit
// integer (see tl_model.h for the model all intervals share):
//
//   prefix  type                        id  leading field  unit (us)       lead
//   tlds    INTERVAL DAY TO SECOND      24  days           86,400,000,000  6
//   tlhs    INTERVAL HOUR TO SECOND     25  hours          3,600,000,000   7
//   tlms    INTERVAL MINUTE TO SECOND   26  minutes        60,000,000      7
//   tls     INTERVAL SECOND             27  seconds        1,000,000       9
//
// The type decides only which leading field the text shows and how many
// digits it may have; HOUR TO SECOND 26:03:04.5 holds 93,784,500,000.
// The precision word's low half is the number of fraction digits kept
// (0..6, -1 for the word means 6).
//
// Canonical text ("-" first when negative):
//   tlds  "d hh:mm:ss.ffffff", trailing fraction zeros and a bare '.' dropped
//   tlhs  "h:m:s.ffffff"   tlms  "m:s.ffffff"   tls  "s.ffffff"
// with the same trimming; only DAY TO SECOND pads its fields. Every text
// printed from a count within the default lead reads back to the count.
// Client output: text results send that text, otherwise 8 bytes of the
// count, big-endian.
//
// Overflow ("+", "-", "*", "/", SUM, AVG's sum, the scaling of the
// converters) raises error 380 as for every interval. "/" of two values of
// one type gives the whole 64-bit quotient as a BIGINT.
//
// Files: tlds.cpp, tlhs.cpp, tlms.cpp, tls.cpp (one per type: parser,
// formatter, extraction, the converters into the type), tl_sec_family.h
// (the routines the four share).
#pragma once

#include <cstdint>

#include "types/tl_model.h"

struct ZMVar;
struct DBC;

// Text: parsers take a NUL-terminated text and a precision word and return
// the count or raise 380 / 609; formatters write into a buffer of 64 bytes
// or more and return the length (the third argument is not read).
int64_t str2tlds(const char *s, int prec);
int64_t str2tlhs(const char *s, int prec);
int64_t str2tlms(const char *s, int prec);
int64_t str2tls(const char *s, int prec);
int tlds2str(int64_t n, char *buf, int);
int tlhs2str(int64_t n, char *buf, int);
int tlms2str(int64_t n, char *buf, int);
int tls2str(int64_t n, char *buf);

// The routines every one of the four has under its prefix.
#define TLSEC_DECL(p) \
  TL_FAMILY_DECL(p)   \
  void p##_to_char(ZMVar *a, ZMVar *r);

TLSEC_DECL(tlds)
TLSEC_DECL(tlhs)
TLSEC_DECL(tlms)
TLSEC_DECL(tls)

// EXTRACT_* (INTEGER, EXTRACT_SECOND DOUBLE) and UNIX_TIMESTAMP (BIGINT,
// milliseconds).
void extract_day_tlds(ZMVar *a, ZMVar *r);
void extract_hour_tlds(ZMVar *a, ZMVar *r);
void extract_minute_tlds(ZMVar *a, ZMVar *r);
void extract_second_tlds(ZMVar *a, ZMVar *r);
void unix_timestamp_tlds(ZMVar *a, ZMVar *r);
void extract_hour_tlhs(ZMVar *a, ZMVar *r);
void extract_minute_tlhs(ZMVar *a, ZMVar *r);
void extract_second_tlhs(ZMVar *a, ZMVar *r);
void extract_minute_tlms(ZMVar *a, ZMVar *r);
void extract_second_tlms(ZMVar *a, ZMVar *r);
void extract_sec_tls(ZMVar *a, ZMVar *r);

// Converters (source, target precision word, result). The interval ones
// are named by the source unit (tld days, tlh hours, tlmi minutes, tls
// microseconds) and the target type.
#define TLSEC_CONV(f) void f(ZMVar *s, int32_t prec, ZMVar *r);
#define TLSEC_INTO(t)                                                                        \
  TLSEC_CONV(tld_to_##t) TLSEC_CONV(tlh_to_##t) TLSEC_CONV(tlmi_to_##t) TLSEC_CONV(tls_to_##t) \
  TLSEC_CONV(str_to_##t)
TLSEC_INTO(tlds)
TLSEC_INTO(tlhs)
TLSEC_INTO(tlms)
TLSEC_INTO(tls)
TLSEC_CONV(i4_to_tlds)
TLSEC_CONV(i8_to_tlds)
TLSEC_CONV(num_to_tlds)
TLSEC_CONV(r4_to_tlds)
TLSEC_CONV(r8_to_tlds)
TLSEC_CONV(i1_to_tls)
TLSEC_CONV(i2_to_tls)
TLSEC_CONV(i4_to_tls)
TLSEC_CONV(i8_to_tls)
TLSEC_CONV(num_to_tls)
TLSEC_CONV(r4_to_tls)
TLSEC_CONV(r8_to_tls)
TLSEC_CONV(tlds_to_double)
TLSEC_CONV(tlds_to_num)
#undef TLSEC_INTO
#undef TLSEC_CONV
