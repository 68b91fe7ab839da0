// Session encryption: the "~ssl~" RSA key exchange and the Turing stream
// cipher of an encrypted session.
//
// Key exchange: per connection a 256-bit RSA pair (e = 65537); the server
// sends e and n, 32 bytes each, least significant byte first, unframed and
// in clear. The client's next message is RSA blocks of 32 bytes: the first
// holds the 32-byte session key, each further one 30 bytes of the login
// text (the two most significant plaintext bytes ignored).
//
// Stream: each direction has its own Turing state keyed with the session
// key and an empty IV; byte k of a direction is XORed with byte k % 340 of
// the current keystream block, and a new block is made every 3400 bytes
// (each block serves ten times in a row). The count lives in the state's
// `position`.
//
// The exchange gives confidentiality against a passive listener only: the
// server's key is not authenticated, so an active man in the middle can
// read and change the session. The wire form is what clients speak, so it
// stays as it is (net/README.md).
#pragma once

#include <cstdint>

struct DBC;

inline constexpr int RSA_BLOCK = 32;
inline constexpr int RSA_TEXT_PIECE = 30;
inline constexpr int KEYSTREAM_REUSE = 3400;

// Makes the key pair (rsa_d, rsa_n) and returns e and n in wire form.
// False when no key could be made.
bool make_session_rsa(DBC *s, uint8_t e_out[32], uint8_t n_out[32]);
// Decrypts every 32-byte block of buf in place with (rsa_d, rsa_n); a
// trailing short block of r bytes is zero-extended, decrypted, and its
// first r bytes kept.
void rsa_decrypt(DBC *s, uint8_t *buf, int len);
// Both cipher states from a 32-byte key (from net_mem); encrypted = 1.
void init_turing_key(DBC *s, const uint8_t *key, int len);
void encrypt_buff(DBC *s, void *buf, int len);
void decrypt_buff(DBC *s, void *buf, int len);
// A received encrypted login message of len bytes (40 or more, buf has
// room for len + 1): RSA-decrypts the session key and the text blocks up
// to the one holding the text's closing zero, keys the session and joins
// the 30-byte text pieces at the start of buf, zero-terminated. Returns
// the text length; `used` (when given) gets the bytes of the message the
// login took: the rest, from buf + used on, is still under the receive
// keystream (requests the client sent behind its login). Without a
// closing zero the whole message is the login; when that is
// LOGIN_BUF_LEN bytes or more (login.h), buf is wiped, nothing is keyed and the
// text is empty (`used` = len).
int unpack_ssl_login(DBC *s, uint8_t *buf, int len, int *used = nullptr);
