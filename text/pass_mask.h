// Passwords cut out of statement texts before they are logged, audited or
// traced: the literal after every IDENTIFIED BY becomes "******".
#pragma once

#include <string>

inline constexpr char PASS_MASK[] = "******";

// Replaces the password after every IDENTIFIED BY (a quoted literal, with
// its doubled quotes, or a word up to a blank or ';'); true when one was
// found.
bool mask_passwords(std::string &text);
