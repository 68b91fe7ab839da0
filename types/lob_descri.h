// Client output of BLOB and CLOB values for a session that asked for
// descriptors (RETURN_LOB_DESCRI). Every length is a 4-byte big-endian
// integer sent before its bytes.
//
//   value                    BLOB                     CLOB
//   NULL                     length 0                 length 0
//   no record                2, "b", 0x00             2, "c", 0x00 (also length 0)
//   stored (kind 34)         the locator text         the locator text
//   bytes (40, 42, 43)       n + 1, "b", the bytes    n + 1, "c", the text in the
//                                                     client's character set
//   other kinds, null ptr    length 0                 length 0
//
// Locator text: "B" or "C", the 12 base64 characters of the 8 id bytes as
// stored (a CLOB's twelfth character replaced by the record's
// character-set byte when that is above 0), a blank, the decimal length of
// the record. Each locator sent is recorded in the session, which may then
// read the object by it (GET LOB).
#pragma once

#include <cstddef>
#include <cstdint>

struct ZMVar;
struct DBC;

inline constexpr size_t LOB_LOCATOR_MAX = 1 + 12 + 1 + 10;

// Writes the locator of a stored record (no NUL); returns its length.
size_t lob_locator_text(const uint8_t *rec, bool clob, char out[LOB_LOCATOR_MAX]);
int lob_descri_output(ZMVar *v, DBC *sess, bool clob);
