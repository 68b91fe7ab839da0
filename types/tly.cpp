// INTERVAL YEAR (type id 15): a count of years (tl_type.h). Text is the
// count in decimal, lead 9. Converters into it: from the month-counting
// types (the year part) and TINYINT .. BIGINT; YEAR to YEAR has no row.
#include "types/tl32_family.h"

int str2tly(const char *s, int prec) { return tl32::parse_single(s, prec, 9); }

TL32_FAMILY(tly, tl32::print_single)
void tly_to_char(ZMVar *a, ZMVar *r) { tl32::to_char<tl32::print_single>(a, r); }

namespace {
int32_t years(int32_t n) { return n; }
}  // namespace
void extract_year_tly(ZMVar *a, ZMVar *r) { tl32::extract<years>(a, r); }

void str_to_tly(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_text<str2tly>(s, prec, r); }
void tlym_to_tly(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 12, 1, 9); }
TL32_INT_CONVS(tly)
