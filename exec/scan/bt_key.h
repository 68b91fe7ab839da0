// The B-tree scans' search keys: IKey bounds (value Evals or the open
// marks) evaluated for one run into storage Keys (bt_search.h) over an
// index's key columns.
//
// Values are converted to the key column's type; a value that does not
// convert exactly (2.5 against an INTEGER key) leaves its side open, which
// only widens the range: the scans' filters keep every condition. On a
// descending column the two sides are swapped into the piece's order, and
// a column open on both sides gets type id 0 (the range ends before it).
// Text is converted from the session's character set to the table's when
// `from` is given and differs.
//
// Entries and their values come from the current memory context; release
// them with bt_release_key. No locks.
#pragma once

#include <cstdint>

struct Index;
struct Table;
struct IKey;
struct Key;
struct CharSet;
struct ZMVar;

// `v` (type `sid`) as a value of key type `tid` (precision word `word`),
// in place; false, `v` unchanged, when it does not convert or not exactly
// (2.5 on an INTEGER key): no key equals it then.
bool to_key_type(ZMVar *v, int32_t sid, int32_t tid, int32_t word);
// The storage type byte of key column i: type id, bit 7 descending.
uint8_t bt_key_type_byte(const Index *ix, int i);
// One range: `lo`/`hi` of at most the index's key-column count values.
void bt_eval_range(Index *ix, Table *tab, IKey *lo, IKey *hi, Key &klo, Key &khi, const CharSet *from, char *frame);
// Frees the entries' values and the entry array; the Key ends empty.
void bt_release_key(Key &k);
// Frees a run's `n` ranges and both arrays (either may be null); both end
// null.
void bt_release_ranges(Key *&lows, Key *&highs, int32_t n);
