// INTERVAL HOUR (type id 20): a count of hours (tl_type.h). Text is the
// count in decimal, lead 9. Converters into it: from DAY, DAY TO HOUR and
// itself, TINYINT .. BIGINT and NUMERIC.
#include "types/tl32_family.h"

int str2tlh(const char *s, int prec) { return tl32::parse_single(s, prec, 9); }

TL32_FAMILY(tlh, tl32::print_single)
void tlh_to_char(ZMVar *a, ZMVar *r) { tl32::to_char<tl32::print_single>(a, r); }

namespace {
int32_t hours(int32_t n) { return n; }
}  // namespace
void extract_hour_tlh(ZMVar *a, ZMVar *r) { tl32::extract<hours>(a, r); }

void str_to_tlh(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_text<str2tlh>(s, prec, r); }
void tld_to_tlh(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 24, 1, 1, 9); }
void tlh_to_tlh(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 1, 9); }
TL32_INT_CONVS(tlh)
void num_to_tlh(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_numeric(s, prec, r); }
