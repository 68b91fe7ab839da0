// The pseudo columns every table answers to by name (ROWID .. ISDEL), kept
// apart from the table records so name resolution above the catalog can
// use them without the records' types.
#pragma once

#include <cstdint>

inline constexpr int PSEUDO_ROWID = -1;
inline constexpr int PSEUDO_ROWVER = -2;
inline constexpr int PSEUDO_ROWPOS = -3;
inline constexpr int PSEUDO_TRANID = -4;
inline constexpr int PSEUDO_ISDEL = -5;
inline constexpr int FIELD_NOT_FOUND = -101;
extern const char *const pseudo_field_names[5];

// The pseudo column's number (-1 .. -5) under the catalog name rule, or
// FIELD_NOT_FOUND (also for a null name).
int32_t get_pseudo_field_no(const char *name);
