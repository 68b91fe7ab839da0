// The nine INTERVAL types whose count is a signed 32-bit integer (see
// tl_model.h for the shared model):
//
//   prefix  type                     id  count    lead (parser default)
//   tly     INTERVAL YEAR            15  years    9
//   tlym    INTERVAL YEAR TO MONTH   16  months   8 (converters into it: 9)
//   tlmon   INTERVAL MONTH           17  months   9
//   tld     INTERVAL DAY             18  days     9
//   tldh    INTERVAL DAY TO HOUR     19  hours    7
//   tlh     INTERVAL HOUR            20  hours    9
//   tldm    INTERVAL DAY TO MINUTE   21  minutes  6
//   tlhm    INTERVAL HOUR TO MINUTE  22  minutes  7
//   tlmi    INTERVAL MINUTE          23  minutes  9
//
// Canonical text: the single-field types print the count in decimal;
// YEAR TO MONTH "y-mm", DAY TO HOUR "d hh", DAY TO MINUTE "d hh:mm",
// HOUR TO MINUTE "h:m" (minutes without a leading zero), "-" first when
// negative. Year-month and day-time types never convert into each other,
// and a day-time value converts only to a type of the same or a finer unit.
//
// Files: one per type (tly.cpp .. tlmi.cpp: parser, formatter, the common
// routines through tl32_family.h, EXTRACT, the converters into the type).
#pragma once

#include <cstdint>

#include "types/tl_model.h"

struct ZMVar;
struct DBC;

// Text: parsers take a NUL-terminated text and a precision word and return
// the count or raise 380 / 609; formatters write into a buffer of 64 bytes
// or more and return the length (the third argument is not read).
int str2tly(const char *s, int prec);
int str2tlym(const char *s, int prec);
int str2tlmon(const char *s, int prec);
int str2tld(const char *s, int prec);
int str2tldh(const char *s, int prec);
int str2tldm(const char *s, int prec);
int str2tlh(const char *s, int prec);
int str2tlhm(const char *s, int prec);
int str2tlmi(const char *s, int prec);
int tlym2str(int n, char *buf);
int tldh2str(int n, char *buf, int);
int tldm2str(int n, char *buf, int);
int tlhm2str(int n, char *buf, int);

// The routines every one of the nine has under its prefix.
#define TL32_DECL(p) TL_FAMILY_DECL(p)

TL32_DECL(tly)
TL32_DECL(tlym)
TL32_DECL(tlmon)
TL32_DECL(tld)
TL32_DECL(tldh)
TL32_DECL(tldm)
TL32_DECL(tlh)
TL32_DECL(tlhm)
TL32_DECL(tlmi)

// TO_CHAR, STROF, TO_NCHAR
void tly_to_char(ZMVar *a, ZMVar *r);
void tlym_to_char(ZMVar *a, ZMVar *r);
void tlmonum_to_char(ZMVar *a, ZMVar *r);
void tld_to_char(ZMVar *a, ZMVar *r);
void tldh_to_char(ZMVar *a, ZMVar *r);
void tldm_to_char(ZMVar *a, ZMVar *r);
void tlh_to_char(ZMVar *a, ZMVar *r);
void tlhm_to_char(ZMVar *a, ZMVar *r);
void tlmi_to_char(ZMVar *a, ZMVar *r);

// EXTRACT_* (INTEGER results)
void extract_year_tly(ZMVar *a, ZMVar *r);
void extract_year_tlym(ZMVar *a, ZMVar *r);
void extract_mon_tlym(ZMVar *a, ZMVar *r);
void extract_month_tlmon(ZMVar *a, ZMVar *r);
void extract_day_tld(ZMVar *a, ZMVar *r);
void extract_day_tldh(ZMVar *a, ZMVar *r);
void extract_hour_tldh(ZMVar *a, ZMVar *r);
void extract_day_tldm(ZMVar *a, ZMVar *r);
void extract_hour_tldm(ZMVar *a, ZMVar *r);
void extract_minute_tldm(ZMVar *a, ZMVar *r);
void extract_hour_tlh(ZMVar *a, ZMVar *r);
void extract_hour_tlhm(ZMVar *a, ZMVar *r);
void extract_minute_tlhm(ZMVar *a, ZMVar *r);
void extract_minute_tlmi(ZMVar *a, ZMVar *r);

// Converters (source, target precision word, result).
#define TL32_CONV(f) void f(ZMVar *s, int32_t prec, ZMVar *r);
#define TL32_NUM_CONVS(p) TL32_CONV(i1_to_##p) TL32_CONV(i2_to_##p) TL32_CONV(i4_to_##p) TL32_CONV(i8_to_##p)
TL32_NUM_CONVS(tly)
TL32_NUM_CONVS(tlmon)
TL32_NUM_CONVS(tld)
TL32_NUM_CONVS(tlh)
TL32_NUM_CONVS(tlmi)
TL32_CONV(num_to_tld)
TL32_CONV(num_to_tlh)
TL32_CONV(str_to_tly)
TL32_CONV(str_to_tlym)
TL32_CONV(str_to_tlmon)
TL32_CONV(str_to_tld)
TL32_CONV(str_to_tldh)
TL32_CONV(str_to_tldm)
TL32_CONV(str_to_tlh)
TL32_CONV(str_to_tlhm)
TL32_CONV(str_to_tlmi)
// year-month
TL32_CONV(tly_to_tlym)
TL32_CONV(tly_to_tlmon)
TL32_CONV(tlym_to_tly)
TL32_CONV(tlmonum_to_tlym)
TL32_CONV(tlmonum_to_tlmon)
// day-time (the converter is named by the source unit: tld days, tlh hours,
// tlm / tlmi minutes, and by the target type)
TL32_CONV(tld_to_tld)
TL32_CONV(tld_to_tldh)
TL32_CONV(tld_to_tlh)
TL32_CONV(tld_to_tldm)
TL32_CONV(tld_to_tlhm)
TL32_CONV(tld_to_tlmi)
TL32_CONV(tlh_to_tldh)
TL32_CONV(tlh_to_tlh)
TL32_CONV(tldh_to_tldm)
TL32_CONV(tlh_to_tldm)
TL32_CONV(tlh_to_tlhm)
TL32_CONV(tlh_to_tlmi)
TL32_CONV(tldm_to_tldm)
TL32_CONV(tlhm_to_tldm)
TL32_CONV(tlmi_to_tldm)
TL32_CONV(tlm_to_tlhm)
TL32_CONV(tlmi_to_tlmi)
#undef TL32_NUM_CONVS
#undef TL32_CONV
