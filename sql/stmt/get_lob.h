// GET LOB 'locator' OFFSET n LIMIT m (tag 435): a piece of a large object
// the client knows by the locator of a query result.
//
// Locator text: "B" (binary) or "C" (character), then 12 base64
// characters of the object's 8-byte id (in a character locator the final
// padding "=" may be replaced by the object's character-set number + 1),
// then a space and the length, which is not read here. The id: bits 32-63
// global store, 16-31 block index in the store's chunk, 12-15 a class of at
// most 3, bit 11 zero; anything else is 1286 at level 7.
//
// Reply: "A", 1 column "LOBDATA" type 33 (or "CLOBDATA" type 30), -1, 0;
// "R"; the pieces; a 4-byte zero. Reading the pieces needs the large-object
// store, which is not in the tree: a LIMIT above 0 answers 245 before
// anything is sent.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

// Decodes and checks a locator: true with the id and kind letter.
bool lob_locator_id(const char *locator, uint64_t *id, char *kind);
void get_lob_data(GetLobStmt *stmt);
