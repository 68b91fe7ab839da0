// INTERVAL MONTH (type id 17): a count of months (tl_type.h). Text is the
// count in decimal, lead 9; EXTRACT_MONTH is the whole count, not reduced
// modulo 12. Converters into it: from the year-month types and TINYINT ..
// BIGINT. Its TO_CHAR and converters carry the "tlmonum" name.
#include "types/tl32_family.h"

int str2tlmon(const char *s, int prec) { return tl32::parse_single(s, prec, 9); }

TL32_FAMILY(tlmon, tl32::print_single)
void tlmonum_to_char(ZMVar *a, ZMVar *r) { tl32::to_char<tl32::print_single>(a, r); }

namespace {
int32_t months(int32_t n) { return n; }
}  // namespace
void extract_month_tlmon(ZMVar *a, ZMVar *r) { tl32::extract<months>(a, r); }

void str_to_tlmon(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_text<str2tlmon>(s, prec, r); }
void tly_to_tlmon(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 12, 1, 1, 9); }
void tlmonum_to_tlmon(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 1, 9); }
TL32_INT_CONVS(tlmon)
