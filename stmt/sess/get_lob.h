// GET LOB 'locator' OFFSET n LIMIT m (tag 435): a piece of a large object
// the client knows by the locator of a query result.
//
// Locator text: "B" (binary) or "C" (character), then 12 base64
// characters of the object's 8-byte id (in a character locator the final
// padding "=" may be replaced by the object's character-set number), then
// a space and the length, which is not read here. The id: bits 32-63
// global store, 16-31 block index in the store's chunk, 12-15 a class of at
// most 3, bit 11 zero. A locator that does not decode to such an id, or
// names an object this session was not sent in its own results within its
// current transaction, is 1286 at level 7.
//
// Reply: "A", 1 column "LOBDATA" type 33 (or "CLOBDATA" type 30), -1, 0;
// "R"; pieces of at most 65,536 bytes read from the offset on until the
// limit is used up or the object ends, each as i32 count, i32 length and
// the bytes; then a 4-byte zero. A binary piece's two integers are both
// its byte count. A character object's text is in the database's
// character set; a character piece holds whole characters only (the bytes
// of a character cut by the piece's end begin the next piece; those left
// when the reading stops are not sent): the first integer counts the
// object's bytes, the second the bytes that follow, converted to the
// client's character set when the object's differs. An empty piece is never
// sent (it would read as the end). LIMIT 0 sends the description, "R" and
// the zero only.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

// Decodes and checks a locator: true with the id, the kind letter and (when
// cs is not null) the character-set byte, 0 when none.
bool lob_locator_id(const char *locator, uint64_t *id, char *kind, uint8_t *cs = nullptr);
void get_lob_data(GetLobStmt *stmt);
