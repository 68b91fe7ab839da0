// The row image of a dump's table entry back into a record.
//
// Image: a bitmap of (columns + 3) / 4 bytes (column k: byte k / 4, bit
// (k % 4) * 2 NULL, the bit above it a 4-byte length), then per non-NULL
// column its length (u16 or i4, little-endian) and bytes. The columns are
// the table's columns that are not dropped, in order: the ones the dump
// writer (tools/backup/dump_rows.h) writes.
//
// Values by type: fixed-width scalars are refused (71) when longer than
// their type; character data is converted from the dump's character set to
// the database's; a CLOB or BLOB becomes an in-memory large object over the
// image (kind 42, valid while the image is) or over a converted copy (43);
// NULL, ROWVERSION and types this dump form cannot carry are NULL.
#pragma once

#include <cstdint>
#include <vector>

struct CharSet;
struct Record;
struct Table;

// Large-object records of the cells of one row (one per column).
using DumpLobRecs = std::vector<uint8_t>;

// Clears every cell of `rec` (col_num = the table's columns), then fills
// the taken columns from the image; 71 for a length past the image or a
// value too long for its type.
void dat2record(Table *tab, const uint8_t *img, int64_t len, Record *rec, const CharSet *dump_cs,
                DumpLobRecs &lobs);
