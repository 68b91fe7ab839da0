// DATE (type id 10, i32 days since 1970-01-01) and DATETIME (type id 13,
// i64 microseconds since 1970-01-01 00:00:00, no zone): operators,
// functions, aggregates, casts, sort compares and client output. The
// stored forms and the calendar and format routines are in dt_core.h.
//
// Shapes as in int_type.h: operators and functions (args, res), converters
// (src, prec, res), aggregates over caller-owned zero-filled states, sort
// compares over stored images (null pointer = NULL, sorts last) and client
// output (cell, session). A NULL operand gives NULL; comparisons and
// BETWEEN give unknown instead. Errors (level 3): 71 a BINARY of the wrong
// length, 73 arithmetic out of range, 380 a month result beyond year
// +-99,999, 387 an unknown TRUNC/ROUND unit, 607 text too long, 608 text
// that does not parse or a value past year 9999.
//
// Files: date_ops.cpp (comparisons and BETWEEN of both types, DATE
// arithmetic), dt_ops.cpp (DATETIME arithmetic), date_funcs.cpp /
// dt_funcs.cpp (ADD_MONTHS .. ROUND, OVERLAPS), date_conv.cpp /
// dt_conv.cpp (TO_CHAR, TO_DATE, casts), date_out.cpp (sort compares,
// client output), date_aggr.cpp (MIN, MAX), date_text.cpp and date_int.h
// (helpers of these files). The descriptors are made in type_makers.cpp.
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;

// ---- sort compares and client output (date_out.cpp) ----
int date_cmp(const void *a, int la, const void *b, int lb);
int datetime_cmp(const void *a, int la, const void *b, int lb);
// Keys that may each be a DATE (length 4) or a DATETIME (any other length).
int w_date_cmp_datetime_op(const void *a, int la, const void *b, int lb);
// Text mode "yyyy-mm-dd" / "yyyy-mm-dd hh24:mi:sssss"; binary mode the day
// count (4 bytes) / milliseconds (8 bytes, floor), big-endian.
int date_output(ZMVar *v, DBC *sess);
int datetime_output(ZMVar *v, DBC *sess);

// ---- DATE operators (date_ops.cpp) ----
void date_e_cmp(ZMVar *a, ZMVar *r);
void date_ne_cmp(ZMVar *a, ZMVar *r);
void date_l_cmp(ZMVar *a, ZMVar *r);
void date_le_cmp(ZMVar *a, ZMVar *r);
void date_g_cmp(ZMVar *a, ZMVar *r);
void date_ge_cmp(ZMVar *a, ZMVar *r);
void date_between00(ZMVar *a, ZMVar *r);
void date_between01(ZMVar *a, ZMVar *r);
void date_between10(ZMVar *a, ZMVar *r);
void date_between11(ZMVar *a, ZMVar *r);
void date_add_tld(ZMVar *a, ZMVar *r);    // + INTERVAL DAY -> DATE
void date_sub_tld(ZMVar *a, ZMVar *r);
void date_add_tl2(ZMVar *a, ZMVar *r);    // + INTERVAL YEAR TO MONTH -> DATE
void date_sub_tl2(ZMVar *a, ZMVar *r);
void date_add_tl(ZMVar *a, ZMVar *r);     // + INTERVAL DAY TO SECOND -> DATETIME
void date_sub_tl(ZMVar *a, ZMVar *r);
void date_add_tldm(ZMVar *a, ZMVar *r);   // + INTERVAL DAY TO MINUTE -> DATETIME
void date_sub_tldm(ZMVar *a, ZMVar *r);
void date_add_tlh(ZMVar *a, ZMVar *r);    // + INTERVAL HOUR / DAY TO HOUR -> DATETIME
void date_sub_tlh(ZMVar *a, ZMVar *r);
void date_add_day(ZMVar *a, ZMVar *r);    // + DOUBLE days -> DATETIME
void date_sub_day(ZMVar *a, ZMVar *r);
void date_sub_dt(ZMVar *a, ZMVar *r);     // DATE - DATETIME -> DAY TO SECOND
void date_sub_date(ZMVar *a, ZMVar *r);   // DATE - DATE -> DAY TO SECOND
void date_add_time(ZMVar *a, ZMVar *r);   // DATE + TIME -> DATETIME

// ---- DATE functions (date_funcs.cpp) ----
void add_months_date(ZMVar *a, ZMVar *r);
void months_between_date(ZMVar *a, ZMVar *r);
void last_day_date(ZMVar *a, ZMVar *r);
void next_day1_date(ZMVar *a, ZMVar *r);  // day number 1 (Sunday) .. 7
void next_day_date(ZMVar *a, ZMVar *r);   // day name
void get_day_date(ZMVar *a, ZMVar *r);
void get_month_date(ZMVar *a, ZMVar *r);
void get_year_date(ZMVar *a, ZMVar *r);
void unix_timestamp_date(ZMVar *a, ZMVar *r);
void trunc_t1_date(ZMVar *a, ZMVar *r);
void trunc_t_date(ZMVar *a, ZMVar *r);
void round_t1_date(ZMVar *a, ZMVar *r);
void round_t_date(ZMVar *a, ZMVar *r);

// ---- DATE text and casts (date_conv.cpp) ----
void date2char1(ZMVar *a, ZMVar *r);      // by the session format
void date2char(ZMVar *a, ZMVar *r);       // by the given format
void str2xdate(ZMVar *a, ZMVar *r);       // TO_XDATE(text, format)
void str_to_date(ZMVar *s, int32_t prec, ZMVar *r);
void bin_to_date(ZMVar *s, int32_t prec, ZMVar *r);
void dt_to_date(ZMVar *s, int32_t prec, ZMVar *r);
void date_to_str(ZMVar *s, int32_t prec, ZMVar *r);

// ---- DATETIME operators (dt_ops.cpp) ----
void datetime_e_cmp(ZMVar *a, ZMVar *r);
void datetime_ne_cmp(ZMVar *a, ZMVar *r);
void datetime_l_cmp(ZMVar *a, ZMVar *r);
void datetime_le_cmp(ZMVar *a, ZMVar *r);
void datetime_g_cmp(ZMVar *a, ZMVar *r);
void datetime_ge_cmp(ZMVar *a, ZMVar *r);
void dt_between00(ZMVar *a, ZMVar *r);
void dt_between01(ZMVar *a, ZMVar *r);
void dt_between10(ZMVar *a, ZMVar *r);
void dt_between11(ZMVar *a, ZMVar *r);
void datetime_add_tl(ZMVar *a, ZMVar *r);
void datetime_sub_tl(ZMVar *a, ZMVar *r);
void datetime_add_tldm(ZMVar *a, ZMVar *r);
void datetime_sub_tldm(ZMVar *a, ZMVar *r);
void datetime_add_tlh(ZMVar *a, ZMVar *r);
void datetime_sub_tlh(ZMVar *a, ZMVar *r);
void datetime_add_tld(ZMVar *a, ZMVar *r);
void datetime_sub_tld(ZMVar *a, ZMVar *r);
void datetime_add_tl2(ZMVar *a, ZMVar *r);
void datetime_sub_tl2(ZMVar *a, ZMVar *r);
void datetime_add_day(ZMVar *a, ZMVar *r);
void datetime_sub_day(ZMVar *a, ZMVar *r);
void datetime_sub_dt_day(ZMVar *a, ZMVar *r);  // -> DOUBLE days
// Differences in months (INTERVAL YEAR TO MONTH / MONTH) and whole years
// (INTERVAL YEAR); the records are built by query analysis.
void dt_sub_dt_ym(ZMVar *a, ZMVar *r);
void dt_sub_dt_y(ZMVar *a, ZMVar *r);

// ---- DATETIME functions (dt_funcs.cpp) ----
void get_date_dt(ZMVar *a, ZMVar *r);
void get_time_dt(ZMVar *a, ZMVar *r);
void get_hour_dt(ZMVar *a, ZMVar *r);
void get_minute_dt(ZMVar *a, ZMVar *r);
void get_second_dt(ZMVar *a, ZMVar *r);
void get_day_dt(ZMVar *a, ZMVar *r);
void get_month_dt(ZMVar *a, ZMVar *r);
void get_year_dt(ZMVar *a, ZMVar *r);
void get_day_of_week(ZMVar *a, ZMVar *r);
void get_day_of_year(ZMVar *a, ZMVar *r);
void get_month_name(ZMVar *a, ZMVar *r);
void unix_timestamp_dt(ZMVar *a, ZMVar *r);
void add_months_dt(ZMVar *a, ZMVar *r);
void months_between_dt(ZMVar *a, ZMVar *r);
void last_day_dt(ZMVar *a, ZMVar *r);
void next_day1_dt(ZMVar *a, ZMVar *r);
void next_day_dt(ZMVar *a, ZMVar *r);
void trunc_t1_dt(ZMVar *a, ZMVar *r);
void trunc_t_dt(ZMVar *a, ZMVar *r);
void round_t1_dt(ZMVar *a, ZMVar *r);
void round_t_dt(ZMVar *a, ZMVar *r);
void overlaps_dt(ZMVar *a, ZMVar *r);   // (s1, e1, s2, e2)
void overlaps1_dt(ZMVar *a, ZMVar *r);  // (s1, DAY TO SECOND, s2, DAY TO SECOND)
void overlaps2_dt(ZMVar *a, ZMVar *r);  // (s1, YEAR TO MONTH, s2, YEAR TO MONTH)

// ---- DATETIME text and casts (dt_conv.cpp) ----
void dt2char1(ZMVar *a, ZMVar *r);
void dt2char(ZMVar *a, ZMVar *r);
void str2dt_p1(ZMVar *a, ZMVar *r);    // TO_DATE(text)
void str2dt_p2(ZMVar *a, ZMVar *r);    // TO_DATE / TO_TIMESTAMP(text, format)
void str_to_dt(ZMVar *s, int32_t prec, ZMVar *r);
void bin_to_dt(ZMVar *s, int32_t prec, ZMVar *r);
void date_to_dt(ZMVar *s, int32_t prec, ZMVar *r);
void dt_to_str(ZMVar *s, int32_t prec, ZMVar *r);

// ---- MIN and MAX (date_aggr.cpp): the value, then a has-value byte ----
#define ZM_DATE_MINMAX_DECL(p)              \
  void p##_ini(void *st);                   \
  void p(void *st, ZMVar *v);               \
  void p##_final(void *st);                 \
  void p##_merge(void *st, void *other);    \
  void p##_result(void *st, ZMVar *r);
ZM_DATE_MINMAX_DECL(date_min)
ZM_DATE_MINMAX_DECL(date_max)
ZM_DATE_MINMAX_DECL(datetime_min)
ZM_DATE_MINMAX_DECL(datetime_max)
#undef ZM_DATE_MINMAX_DECL
