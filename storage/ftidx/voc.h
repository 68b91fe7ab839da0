// Vocable dictionaries and word splitting of full-text indexes.
//
// A dictionary NAME is a word list NAME.TXT compiled into NAME.VOC, both
// in the dictionary directory g_voc_dir ("./XVOCA"). The compiled file
// (little-endian; a tagged string is 'S', i32 length, the bytes):
//   tagged "ZamoDBMS Vocable File 1.0", tagged "Vocables", tagged "MB",
//   i32 W words, i32 B word bytes, the B bytes, W x i16 lengths,
//   tagged "Jump Table", i32 E entries, E x u32 (byte | child head << 8),
//   i32 N heads, N x (i32 word index or -1, i32 entry count).
// Words are upper-cased (ASCII), sorted by unsigned bytes with a prefix
// first, unique; heads are the distinct prefixes numbered breadth first,
// head 0 the empty prefix; a head's entries start after the entries of
// the heads before it.
//
// Loaded tables stay registered for the life of the server: loading a
// registered name (ASCII case ignored) returns it without reading the file.
//
// Splitters read the text in the session's database character set and
// return `Word`s taken from the current memory context.
//
// Concurrency: loads of one name are serialised by the exclusive name lock
// (kind 0x9) of the current transaction; the registry has its own mutex.
// Splitting only reads a table.
#pragma once

#include <cstdint>

inline constexpr const char *g_voc_dir = "./XVOCA";
inline constexpr int VOC_MAX_WORD = 1024;

struct Vocable {
  const uint8_t *text;
  int32_t len;
};

struct VocHead {
  int32_t word;            // word index, -1 when the prefix is no whole word
  int32_t entry_num;
  int32_t first_entry;
};

struct VocableTable {
  char *name;              // as first loaded
  int32_t word_num;
  uint8_t *word_bytes;     // followed by a zero byte
  Vocable *words;
  int32_t head_num;
  VocHead *heads;
  int32_t entry_num;
  uint32_t *entries;
};

// One word cut from a text.
struct Word {
  Word *next;
  const uint8_t *text;
  uint16_t len;
  uint16_t count;          // stops at 65,535
  uint8_t copied;          // text is a private upper-cased copy
};

// Split modes (bits).
enum VocMode : int {
  VOC_SHORTEST = 1,        // stop at the first dictionary word
  VOC_BOTH = 2,            // the shortest at once, the longest after
  VOC_LONGEST = 4,         // the longest, resume after the shortest
  VOC_IDENT = 8,           // letter runs whole
  VOC_NUMBER = 16,         // digit runs whole
};

// A dictionary name names a file inside g_voc_dir only: not empty, at
// most 128 bytes, no "/" or "\\", not "." or "..".
bool voc_name_ok(const char *name);

// Compiles NAME.TXT into NAME.VOC; with `load` loads it after. Raises
// 816 (a name voc_name_ok refuses), 1062 (no word list), 1206 (no word of
// 1 to 1,024 bytes), 1063 (the compiled file cannot be written).
void compile_vocable_table(const char *name, bool load);
// The registered table of that name, else loaded from NAME.VOC. On failure
// records 816 (a refused name), 1064 (no file) or 1065 (malformed;
// nothing registered) on the thread and returns null; a null name returns
// null.
VocableTable *load_vocable_table(const char *name, bool flag = false);
void unload_vocable_table(VocableTable *tab);

Word *split_text_by_voc_tab(const char *text, int len, const VocableTable *tab, int mode, bool distinct);
Word *split_text_by_len(const char *text, int len, int n, bool flag = false);

// Counting one occurrence in a bucket array; the second upper-cases a
// private copy first.
Word *add_new_word(Word **buckets, int bucket_num, const uint8_t *text, int len);
Word *add_new_word_upper(Word **buckets, int bucket_num, const uint8_t *text, int len);

// The word hash (bytes as signed, zero bytes passed over) and the name
// lock's id (ASCII upper-cased bytes).
int32_t voc_word_hash(const uint8_t *text, int len);
uint64_t voc_name_lock_id(const char *name);
