// Internal to the encryptors (encryptor*.cpp): the table and the file
// keystream in one record with their mutex. Other folders include
// encryptor.h only.
//
// Guarded fields: `fstream` and every write of an entry are under
// `op_lock` (encry_op_lock). An entry's fields are written before its
// `ready` flag is set (release), and stay as they are afterwards, so a
// reader that saw `ready` (acquire) reads them without the mutex; `cnt`
// is raised (release) only after its entry is ready.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "storage/space/encryptor.h"

struct EncryEntry {
  std::atomic<uint8_t> ready;     // filled; release after the fields below
  uint16_t id;
  uint16_t name_len;
  uint16_t key_len;
  char name[ENCRY_NAME_MAX + 1];  // with a terminating zero
  char key[ENCRY_KEY_MAX + 1];
};

struct EncryMgr {
  Mutex op_lock;                                    // encry_op_lock, a leaf
  EncryEntry tab[ENCRY_MAX_ID + 1];                 // entry 0 unused
  std::atomic<int32_t> cnt;                         // cryptor_cnt; release
  uint8_t fstream[ENCRY_FSTREAM_LEN] GUARDED_BY(op_lock);  // p_fencrypt
  bool fstream_set GUARDED_BY(op_lock);
};

extern EncryMgr encry;

// The entry of `id` once published, else null.
const EncryEntry *ready_entry(int id);
// Fills entry `id` (not yet published).
void fill_entry(int id, const char *name, int name_len, const char *key, int key_len) REQUIRES(encry.op_lock);
// Publishes entry `id` and raises cnt to it when lower.
void publish_entry(int id) REQUIRES(encry.op_lock);
// Clears entry `id` (a creation whose save failed).
void clear_entry(int id) REQUIRES(encry.op_lock);
// Writes the table up to `cnt` (filled entries, published or not) to the
// key file; raises 47 when it is not durable.
void save_key_file(int cnt) REQUIRES(encry.op_lock);
