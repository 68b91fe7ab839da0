// SimpleBackupFile: the one BackupFile, a plain file of named entries
// (layout, modes and the crash rule in backup_file.h).
//
//   SimpleBackupFile *f = create_simple_backup_file("/BACKUP/t.dmp");
//   std::unique_ptr<SimpleBackupFile> own(f);   // drops the copy on an error
//   f->entry_begin("S.T"); f->write_file(p, n); f->entry_end();
//   f->close_file();                            // sync, rename into place
//
// Errors: a failed or short write, seek, truncate, sync or rename raises
// 47; a frame or name that cannot be what a writer made raises 71; memory
// exhaustion raises 64.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/backup/backup_file.h"

struct TuringCtx;

class SimpleBackupFile : public BackupFile {
 public:
  static constexpr int WBUF_CAP = 65536;
  static constexpr int DIRECT_MIN = WBUF_CAP / 2;  // larger pieces bypass the buffer
  static constexpr int KEY_MAX = 32;

  // fd is open on `os_path`; `created` when it is the temporary copy of a
  // new file (os_path is then where close_file puts it).
  SimpleBackupFile(int fd, const char *os_path, bool created);
  ~SimpleBackupFile() override;
  SimpleBackupFile(const SimpleBackupFile &) = delete;
  SimpleBackupFile &operator=(const SimpleBackupFile &) = delete;

  void entry_begin(const char *name) override;
  int64_t entry_end() override;
  const char *first_entry() override;
  const char *next_entry() override;
  bool to_entry(const char *name) override;
  bool to_entry_begin() override;
  bool to_entry_end() override;
  int read_file(void *buf, int n) override;
  int write_file(const void *buf, int n) override;
  bool delete_entry(const char *name) override;
  void close_file() override;
  void set_encrypt_mode(int mode, const char *key, int key_len) override;
  void init_encryptor() override;
  void encrypt(char *buf, int n) override;
  void decrypt(char *buf, int n) override;
  void set_compress_mode(int mode) override;
  virtual void flush();

  int64_t current_entry_len() const { return entry_len; }

 private:
  void keystream(uint8_t *buf, int n);
  void write_unit(const char *p, int n);
  void raw_write(const void *p, size_t n);
  int raw_read(void *p, size_t n);
  void read_name();
  void end_of_entry_state();
  void ensure_copy();
  void truncate_at(uint64_t len);

  uint64_t entry_pos = 0;
  int64_t entry_len = 0;
  int64_t data_pos = 0;
  int64_t cur_pos = 0;
  int fd;
  char *entry_name = nullptr;
  char *wbuf;
  int32_t wlen = 0;
  int32_t wcap = WBUF_CAP;
  int32_t encrypt_mode = 0;
  uint8_t key[KEY_MAX] = {};
  int32_t key_len = 0;
  TuringCtx *cipher = nullptr;
  int32_t ks_pos = 0;          // keystream bytes used of the current block's ten turns
  int32_t compress_mode = 0;
  char *zframe = nullptr;      // head (8 bytes) and compressed area
  int32_t zframe_cap = 0;
  char *zin = nullptr;
  int32_t zin_cap = 0;
  char *zout = nullptr;
  int32_t zout_pos = 0;
  int32_t zout_len = 0;
  int32_t zout_cap = 0;

  uint64_t fpos = 0;           // file offset of the next raw read or write
  char *final_path;            // where close_file leaves the file
  char *tmp_path = nullptr;    // the copy being written, null while untouched
  bool closed = false;
};

// Database paths, mapped through the path map; null when the path does not
// map or the file cannot be created or opened. Create writes a new file
// (0660, no access-time updates) that replaces any old one at close; open
// takes an existing file, read in place until its first change.
SimpleBackupFile *create_simple_backup_file(const char *path);
SimpleBackupFile *open_simple_backup_file(const char *path);
// The same over operating-system paths.
SimpleBackupFile *create_simple_backup_os(const char *os_path);
SimpleBackupFile *open_simple_backup_os(const char *os_path);
