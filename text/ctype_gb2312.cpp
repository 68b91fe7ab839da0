// GB 2312 (EUC-CN form): byte structure, decoding and encoding through the
// generated 15-bit tables, the character handler and the gb2312_chinese_ci
// collation (the simple byte-table comparison with multi-byte LIKE).
//
// Character: ASCII, or lead 0xA1-0xF7 with second 0xA1-0xFE.
#include "text/charset_int.h"

// Returns 0 for ASCII, a truncated pair or a byte out of range; zm_numchars_mb and its siblings
// then advance one byte.
uint32_t ismbchar_gb2312(const CharSet *, const char *p, const char *e) {
  return e - p >= 2 && (uchar)p[0] >= 0xA1 && (uchar)p[0] <= 0xF7 && (uchar)p[1] >= 0xA1 &&
                 (uchar)p[1] <= 0xFE
             ? 2
             : 0;
}

static size_t zm_well_formed_len_gb2312(const CharSet *cs, const char *b, const char *e,
                                        size_t n, int *err) {
  return wfl_by_ismbchar(ismbchar_gb2312, cs, b, e, n, err);
}

static int zm_mb_wc_gb2312(const CharSet *, zm_wc_t *wc, const uint8_t *p, const uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  if (p[0] < 0x80) {
    *wc = p[0];
    return 1;
  }
  // The table is keyed by the code with both high bits cleared, so bytes B0 A1 look up 0x3021.
  if (e - p < 2) return ZM_CS_TOOSMALLN(2);
  *wc = map_lookup(tab_gb2312_uni, 3, (uint32_t)(p[0] & 0x7F) << 8 | (p[1] & 0x7F));
  return *wc ? 2 : ZM_CS_ILSEQ2;
}

static int zm_wc_mb_gb2312(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  if (wc < 0x80) {
    *p = (uint8_t)wc;
    return 1;
  }
  uint16_t code = wc <= 0xFFFF ? map_lookup(tab_uni_gb2312, 10, wc) : 0;
  // Must precede the OR below, which would turn the unmapped marker 0 into 0x8080.
  if (!code) return ZM_CS_ILSEQ;
  if (e - p < 2) return ZM_CS_TOOSMALLN(2);
  // Restores the high bits the table omits: 0x3021 becomes 0xB0A1, written lead byte first.
  code |= 0x8080;
  p[0] = (uint8_t)(code >> 8);
  p[1] = (uint8_t)code;
  return 2;
}

// The case slots consult ismbchar_gb2312 and skip whole pairs, so only single bytes are remapped.
const CharsetHandler zm_charset_gb2312_handler = {
    nullptr, ismbchar_gb2312, zm_numchars_mb, zm_charpos_mb, zm_well_formed_len_gb2312,
    zm_lengthsp_8bit, zm_numcells_8bit, zm_mb_wc_gb2312, zm_wc_mb_gb2312, zm_caseup_str_mb,
    zm_casedn_str_mb, zm_caseup_mb, zm_casedn_mb, ZM_8BIT_NUMBER_SLOTS};

// zm_instr_mb advances by whole characters, so no match starts on the second byte of a valid pair.
const CollationHandler zm_collation_gb2312_chinese_ci_handler = {
    zm_coll_init_simple, zm_strnncoll_simple,  zm_strnncollsp_simple, zm_strnxfrm_simple,
    zm_strnxfrmlen_simple, zm_like_range_simple, zm_wildcmp_mb,       zm_strcasecmp_mb,
    zm_instr_mb,         zm_hash_sort_simple,  zm_propagate_simple};
