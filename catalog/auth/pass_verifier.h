// Password verifiers: what SYS_USERS.PASSWORD and the user cache keep in
// place of a password. A login hands over the MD5 digest of the password
// text; the verifier is PBKDF2-HMAC-SHA256 of that digest with a random
// salt, so neither the text nor its unsalted digest is ever stored, and a
// stolen row costs a slow search per guess.
//
//   off width field
//     0     4 rounds (little-endian)
//     4    16 salt
//    20    32 derived key
//
// Checks compare in constant time.
#pragma once

#include <cstdint>

inline constexpr int PASS_VERIFIER_LEN = 52;
inline constexpr uint32_t PASS_ROUNDS = 10000;

struct PassVerifier {
  uint8_t b[PASS_VERIFIER_LEN];
};

// A new verifier of a 16-byte digest with a fresh salt.
PassVerifier pass_make_verifier(const uint8_t *digest, uint32_t rounds = PASS_ROUNDS);
// True when the digest matches. A verifier with 0 rounds (or more than a
// sane bound, a damaged row) never matches.
bool pass_verify(const PassVerifier &v, const uint8_t *digest);
