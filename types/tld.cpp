// INTERVAL DAY (type id 18): a count of days (tl_type.h). Text is the
// count in decimal, lead 9. Converters into it: from itself, TINYINT ..
// BIGINT and NUMERIC.
#include "types/tl32_family.h"

int str2tld(const char *s, int prec) { return tl32::parse_single(s, prec, 9); }

TL32_FAMILY(tld, tl32::print_single)
void tld_to_char(ZMVar *a, ZMVar *r) { tl32::to_char<tl32::print_single>(a, r); }

namespace {
int32_t days(int32_t n) { return n; }
}  // namespace
void extract_day_tld(ZMVar *a, ZMVar *r) { tl32::extract<days>(a, r); }

void str_to_tld(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_text<str2tld>(s, prec, r); }
void tld_to_tld(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 1, 9); }
TL32_INT_CONVS(tld)
void num_to_tld(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_numeric(s, prec, r); }
