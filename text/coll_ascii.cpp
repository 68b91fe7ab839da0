// The printable-ASCII weights of the collations whose texts of those
// characters compare position by position (charset.h coll_ascii_weights).
#include "text/charset_int.h"

bool coll_ascii_weights(const CharSet *cs, AsciiWeights *out) {
  if (!cs || !cs->collation_handler) return false;
  const CollationHandler *h = cs->collation_handler;
  // The trailing-space rule compares the longer text's rest byte by byte
  // with the blank (cmp_rest_space); the binary collation orders by length.
  bool space_rule = true;
  for (int c = 0; c < 128; ++c) out->w[c] = 0;
  for (int c = 0x20; c < 0x7F; ++c) {
    uint32_t w;
    if (h == &zm_collation_gbk_chinese_ci_handler || h == &zm_collation_8bit_simple_ci_handler ||
        h == &zm_collation_gb2312_chinese_ci_handler) {
      if (!cs->sort_order) return false;
      w = cs->sort_order[c];
    } else if (h == &zm_collation_utf8_general_ci_handler) {
      if (!cs->unicase || !cs->unicase[0]) return false;
      w = cs->unicase[0][c].sort;
    } else if (h == &zm_collation_mb_bin_handler) {
      w = (uint32_t)c;
    } else if (h == &zm_collation_binary_handler) {
      w = (uint32_t)c;
      space_rule = false;
    } else {
      return false;
    }
    if (w == 0 || w > 0xFF) return false;
    out->w[c] = (uint8_t)w;
  }
  // Under the trailing-space rule a rest byte is greater exactly when it is
  // above the blank, so the blank must weigh less than every other
  // printable character; without it every weight is above the pad.
  out->pad = space_rule ? out->w[0x20] : 0;
  out->bits = 7;
  for (int c = 0x20; c < 0x7F; ++c) {
    if (space_rule && c > 0x20 && out->w[c] <= out->pad) return false;
    if (out->w[c] >= 128) out->bits = 8;
  }
  return true;
}
