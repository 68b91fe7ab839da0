// The container of named entries behind every backup, dump and SQL-text
// file, and the record routines that dumps are made of.
//
// File layout: no header, no trailer; the concatenation of its entries.
// All integers little-endian.
//
//   off     width  field
//   0       8      entry length, unsigned, this word included (0 while the
//                  entry is being written: a reader's walk ends there)
//   8       1      'S': a name follows (any other byte: a nameless entry
//                  whose data starts at offset 8)
//   9       4      name length n, signed
//   13      n      name bytes, no NUL
//   13 + n  ...    data part
//
// Only the data part is buffered, compressed and enciphered. Compressed,
// it is a sequence of frames (i32 compressed length, i32 raw length, one
// LZ4 block), one per write unit: the write buffer at a flush (at most
// 65,536 bytes) or one piece of more than 32,768 bytes written straight
// through. Enciphered, the data part's file bytes (frame heads included)
// are XORed with a Turing keystream that restarts at every entry's data:
// each 340-byte keystream block serves ten times (3,400 bytes) in a row.
//
// Records inside data parts: string = 'S', i32 length, bytes; i8 = 8
// bytes; i4 = 4 bytes.
//
// Writes never touch the file a reader may find in place: a created file is
// written under a temporary name in the same directory, and an opened one
// is copied there before its first change; close_file syncs the copy and
// renames it over the path, so a crash leaves the old file or the new one
// whole. Destroying a container that was not closed drops the copy.
//
// A container belongs to one thread and takes no locks.
//
// See also simple_backup_file.h (the implementation), bf_records.cpp.
#pragma once

#include <cstdint>

class BackupFile {
 public:
  virtual ~BackupFile() = default;
  // Starts a new entry at the end of the file.
  virtual void entry_begin(const char *name) = 0;
  // Ends the current entry; its length.
  virtual int64_t entry_end() = 0;
  // The first or following entry's name (valid until the next move), or
  // null at the end of the file or for a nameless entry.
  virtual const char *first_entry() = 0;
  virtual const char *next_entry() = 0;
  // Positions at the first entry of that name, a-z folded to upper case.
  virtual bool to_entry(const char *name) = 0;
  virtual bool to_entry_begin() = 0;
  // False when the current entry has no length yet.
  virtual bool to_entry_end() = 0;
  // Bytes delivered. n <= 0 reads -n raw bytes backwards, neither
  // deciphered nor decompressed.
  virtual int read_file(void *buf, int n) = 0;
  virtual int write_file(const void *buf, int n) = 0;
  // Removes the first entry of that name; true also when there is none.
  virtual bool delete_entry(const char *name) = 0;
  // Writes out what is buffered, syncs and puts the file in place.
  virtual void close_file() = 0;
  // Keeps at most 32 key bytes; the keystream starts with the next entry.
  virtual void set_encrypt_mode(int mode, const char *key, int key_len) = 0;
  virtual void init_encryptor() = 0;
  virtual void encrypt(char *buf, int n) = 0;
  virtual void decrypt(char *buf, int n) = 0;
  virtual void set_compress_mode(int mode) = 0;
};

// Record routines. bf_read_str's text is a new NUL-terminated block of the
// current memory context (the caller frees it); it raises 71 when the
// record does not start with 'S' or is cut short.
void bf_write_str(BackupFile *f, const char *s);
void bf_write_bytes(BackupFile *f, const void *p, int32_t n);  // a string record of n bytes
void bf_write_i8(BackupFile *f, int64_t v);
void bf_write_i4(BackupFile *f, int32_t v);
int32_t bf_read_i4(BackupFile *f);  // 0 when fewer than 4 bytes come back
int64_t bf_read_i8(BackupFile *f);  // 0 when fewer than 8 bytes come back
char *bf_read_str(BackupFile *f);
// Same, also giving the length (the text may hold NUL bytes).
char *bf_read_str(BackupFile *f, int32_t &len);

inline constexpr const char *DUMP_HEADER_ENTRY = "ZaMo Dump File";
inline constexpr const char *DUMP_VERSION = "Zamo Dump 11.0.0";
inline constexpr const char *DUMP_ATTR_ENTRY = "ZaMo Dump Attr";

// The header entry: one string record DUMP_VERSION (48 bytes in all).
void backup_write_header(BackupFile *f);
// The attribute entry (i4 password flag, the password's 16-byte MD5 as a
// string record when given, i4 compress flag: 35 or 56 bytes), then the
// modes for every later entry. A password counts when non-null and not
// empty.
void backup_write_file_attr(BackupFile *f, const char *password, int compress);
