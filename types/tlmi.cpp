// INTERVAL MINUTE (type id 23): a count of minutes (tl_type.h). Text is
// the count in decimal, lead 9. Converters into it: from every 32-bit
// day-time type and TINYINT .. BIGINT.
#include "types/tl32_family.h"

int str2tlmi(const char *s, int prec) { return tl32::parse_single(s, prec, 9); }

TL32_FAMILY(tlmi, tl32::print_single)
void tlmi_to_char(ZMVar *a, ZMVar *r) { tl32::to_char<tl32::print_single>(a, r); }

namespace {
int32_t minutes(int32_t n) { return n; }
}  // namespace
void extract_minute_tlmi(ZMVar *a, ZMVar *r) { tl32::extract<minutes>(a, r); }

void str_to_tlmi(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_text<str2tlmi>(s, prec, r); }
void tld_to_tlmi(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1440, 1, 1, 9); }
void tlh_to_tlmi(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 60, 1, 1, 9); }
void tlmi_to_tlmi(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 1, 9); }
TL32_INT_CONVS(tlmi)
