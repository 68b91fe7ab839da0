// Internal to PINYIN and PINYIN1 (pinyin.cpp): the generated reading tables
// (pinyin_tab.cpp, made by gen/gen_pinyin.py).
//
// gb_py: GBK-family characters, lead byte 0x81-0xFE by trail byte 0x40-0x7E
// and 0x80-0xFE (190 a row): (lead - 0x81) * 190 + (trail - 0x40), one less
// for a trail byte from 0x80. big_py: Big5, lead 0xA1-0xFE by trail
// 0x40-0x7E and 0xA1-0xFE (157 a row): (lead - 0xA1) * 157 + (trail -
// 0x40), or + 63 + (trail - 0xA1) from 0xA1. An entry is null or a reading:
// lower-case ASCII, several readings separated by single spaces, at most
// PY_READING_MAX bytes.
#pragma once

inline constexpr int GB_PY_NUM = 23940;
inline constexpr int BIG_PY_NUM = 14758;
inline constexpr int PY_READING_MAX = 16;

extern const char *const gb_py[GB_PY_NUM];
extern const char *const big_py[BIG_PY_NUM];
