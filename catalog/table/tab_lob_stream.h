// A LOB value still on the client (holder kind 44, its 8-byte token at
// offset 8) streamed into a stored object as the row is stored: the
// session sends "S" and the token, and the pieces the client sends back
// are appended to the object, whose record is then saved with its new
// length. A stream that would take the object past 4,294,967,295 bytes is
// refused with 57 once it is read to its end (the session stays in step);
// errors of the LOB layer pass through the same way. A CLOB's text comes in
// the client's character set and is kept in the database's, converted
// piece by piece (a character cut by a piece's end is carried to the next).
#pragma once

#include <cstdint>

struct LobCtl;

inline constexpr uint32_t BLOB_CLIENT_STREAM = 44;

void stream_into_lob(LobCtl &ctl, const uint8_t *holder, int flags, bool text);
