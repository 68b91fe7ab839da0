// Secrets cut out of statement texts before they are logged, audited,
// traced or shown: the value after every IDENTIFIED BY, PASSWORD = (USE),
// ENCRYPTOR name BY (the key) and ENCRYPTOR IS (a dump's password) becomes
// "******".
#pragma once

#include <string>

inline constexpr char PASS_MASK[] = "******";

// Replaces each such value (a quoted literal, with its doubled quotes, or
// a word up to a blank or ';'); true when one was found.
bool mask_passwords(std::string &text);
