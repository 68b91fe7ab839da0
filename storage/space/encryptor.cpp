// The encryptor table: start-up, creation on the master node and on the
// other nodes, look-ups by id and name, the listing rows, and the cluster
// door of creation. Layout and rules in encryptor.h.
#include <cstring>

#include "base/err.h"
#include "storage/door_fn.h"
#include "storage/encry_if.h"
#include "storage/space/encryptor.h"
#include "storage/space/encryptor_int.h"

// Keeps the table of encryptors, indexed by id, and creates new entries in it. Writers hold
// op_lock, fill a slot, save the key file and only then publish the slot; look-ups take no lock
// and rely on the slot's ready flag. The master picks the next id and passes the entry on to the
// other nodes, which store it under that same id. Other nodes forward a creation request to the
// master through functions set by set_encry_cluster_if.
EncryMgr encry;

namespace {

// A single node: it is the master and has nobody to tell.
bool alone_is_master() { return true; }

// Until a cluster is set, this node counts as master, so the two empty functions below are not
// needed for a creation.
DoorFn<bool (*)()> is_master_fn{alone_is_master};
DoorFn<int (*)(const char *, uint16_t, const char *, uint16_t)> create_on_master_fn;
DoorFn<void (*)(uint16_t, const char *, uint16_t, const char *, uint16_t)> send_to_nodes_fn;

// fill_entry copies these lengths without a check of its own, so the creation functions test them
// first.
bool bad_length(uint16_t name_len, uint16_t key_len) {
  return name_len == 0 || name_len > ENCRY_NAME_MAX || key_len == 0 || key_len > ENCRY_KEY_MAX;
}

int find_name(const char *name, int len) {
  if (!name || len <= 0 || len > ENCRY_NAME_MAX) return 0;
  int n = encry.cnt.load(std::memory_order_acquire);
  for (int id = 1; id <= n; ++id) {
    // Ids can have gaps below cnt on a node that received a later id first; such slots are
    // skipped.
    const EncryEntry *e = ready_entry(id);
    if (e && e->name_len == len && memcmp(e->name, name, (size_t)len) == 0) return id;
  }
  return 0;
}

}  // namespace

const EncryEntry *ready_entry(int id) {
  if (id <= 0 || id > ENCRY_MAX_ID) return nullptr;
  const EncryEntry *e = &encry.tab[id];
  // The acquire pairs with the release in publish_entry: whoever sees the flag set also sees the
  // name, key and lengths written before it.
  return e->ready.load(std::memory_order_acquire) ? e : nullptr;
}

void fill_entry(int id, const char *name, int name_len, const char *key, int key_len) {
  EncryEntry &e = encry.tab[id];
  e.id = (uint16_t)id;
  e.name_len = (uint16_t)name_len;
  e.key_len = (uint16_t)key_len;
  memcpy(e.name, name, (size_t)name_len);
  e.name[name_len] = 0;
  memcpy(e.key, key, (size_t)key_len);
  e.key[key_len] = 0;
}

// cnt is the highest id published and does not go down here: id 5 followed by id 4 leaves it at 5.
// Testing and storing it are two steps, so callers need op_lock.
void publish_entry(int id) {
  encry.tab[id].ready.store(1, std::memory_order_release);
  if (encry.cnt.load(std::memory_order_relaxed) < id) encry.cnt.store(id, std::memory_order_release);
}

// For a slot that was filled but not published; the ready flag is still 0 and needs no reset.
void clear_entry(int id) {
  EncryEntry &e = encry.tab[id];
  explicit_bzero(e.key, sizeof e.key);
  e.name_len = e.key_len = 0;
  e.id = 0;
}

void init_encryptor_mgr() {
  // The keys come first, so the block cipher is not switched on before the table is loaded.
  load_encryptors();
  set_blk_cipher(encrypt_blk, decrypt_blk);
}

void close_encryptor_mgr() {
  set_blk_cipher(nullptr, nullptr);
  MutexLock l(encry.op_lock);
  encry.cnt.store(0, std::memory_order_release);
  for (EncryEntry &e : encry.tab) {
    // The flag falls before the key is wiped, so a new look-up finds no entry instead of a
    // half-cleared one.
    e.ready.store(0, std::memory_order_release);
    explicit_bzero(e.key, sizeof e.key);
    e.name_len = e.key_len = 0;
    e.id = 0;
  }
  explicit_bzero(encry.fstream, sizeof encry.fstream);
  encry.fstream_set = false;
}

int create_encryptor(const char *name, uint16_t name_len, const char *key, uint16_t key_len) {
  if (bad_length(name_len, key_len)) zm_raise(ERROR, ERR_ENCRY_LENGTH);
  if (is_master_fn()) return sys_create_encryptor(name, name_len, key, key_len);
  auto fn = create_on_master_fn.get();
  if (!fn) zm_raise(ERROR, 1125);   // no way to reach the master
  return fn(name, name_len, key, key_len);
}

int sys_create_encryptor(const char *name, uint16_t name_len, const char *key, uint16_t key_len) {
  if (bad_length(name_len, key_len)) zm_raise(ERROR, ERR_ENCRY_LENGTH);
  int id;
  {
    MutexLock l(encry.op_lock);
    id = encry.cnt.load(std::memory_order_relaxed) + 1;
    if (id > ENCRY_MAX_ID) zm_raise(ERROR, ERR_ENCRY_TOO_MANY);
    // Tested under op_lock, so two requests with the same name cannot both pass.
    if (find_name(name, name_len)) zm_raise(ERROR, ERR_ENCRY_NAME_USED);
    // Published only once the key file holding it is durable: a block
    // must never be written with a key that a restart would not know.
    fill_entry(id, name, name_len, key, key_len);
    try {
      save_key_file(id);
    } catch (...) {
      clear_entry(id);
      throw;
    }
    publish_entry(id);
  }
  // Sent after op_lock is released and the entry is durable; a raise here does not take the
  // encryptor back.
  if (auto send = send_to_nodes_fn.get()) send((uint16_t)id, name, name_len, key, key_len);
  return id;
}

void create_encryptor(uint16_t id, const char *name, uint16_t name_len, const char *key, uint16_t key_len) {
  if (id == 0 || id > ENCRY_MAX_ID) zm_raise(ERROR, ERR_ENCRY_NOT_EXIST, (int)id);
  if (bad_length(name_len, key_len)) zm_raise(ERROR, ERR_ENCRY_LENGTH);
  MutexLock l(encry.op_lock);
  if (const EncryEntry *e = ready_entry(id)) {
    // The same encryptor sent again (a resend, a poll) changes nothing.
    if (e->name_len == name_len && e->key_len == key_len && memcmp(e->name, name, name_len) == 0 &&
        memcmp(e->key, key, key_len) == 0)
      return;
    zm_raise(ERROR, ERR_ENCRY_NAME_USED);
  }
  int cnt = encry.cnt.load(std::memory_order_relaxed);
  fill_entry(id, name, name_len, key, key_len);
  try {
    // The highest id in use is passed, not just the new one: with cnt 5 and id 3 it is 5, so the
    // later entries stay covered.
    save_key_file(cnt > id ? cnt : id);
  } catch (...) {
    clear_entry(id);
    throw;
  }
  publish_entry(id);
}

void exist_encryptor(int id) {
  if (!ready_entry(id)) zm_raise(ERROR, ERR_ENCRY_NOT_EXIST, id);
}

bool exist_encryptor(const char *name, int len) { return find_name(name, len) != 0; }

int get_encryptor_id(const char *name, int len) { return find_name(name, len); }

int encryptor_count() { return encry.cnt.load(std::memory_order_acquire); }

std::vector<std::pair<int, std::string>> encryptor_list() {
  std::vector<std::pair<int, std::string>> rows;
  MutexLock l(encry.op_lock);
  int n = encry.cnt.load(std::memory_order_relaxed);
  // Id 1 is left out of the listing.
  for (int id = 2; id <= n; ++id)
    if (const EncryEntry *e = ready_entry(id)) rows.emplace_back(id, std::string(e->name, e->name_len));
  return rows;
}

void set_encry_cluster_if(const EncryClusterIf &cif) {
  // A null is_master falls back to the single-node answer. The other two may stay null: creation
  // then raises 1125 on a node that is not master, and the master skips the sending.
  is_master_fn = cif.is_master ? cif.is_master : alone_is_master;
  create_on_master_fn = cif.create_on_master;
  send_to_nodes_fn = cif.send_to_nodes;
}
