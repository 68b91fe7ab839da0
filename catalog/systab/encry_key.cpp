/*
 * Derives the key bytes of an encryptor on first use, keeps them in a per-id slot for later
 * callers, and registers that lookup with the block layer.
 */
#include "catalog/systab/encry_key.h"

#include <atomic>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/block/block.h"
#include "storage/space/encryptor.h"

namespace {

std::atomic<uint8_t *> g_block_keys[ENCRY_MAX_ID + 1];

}  // namespace

const uint8_t *get_encrypt_key(int id) {
  if (id == 0) return nullptr;
  if (id < 0 || id > ENCRY_MAX_ID) zm_raise(ERROR, ERR_ENCRY_NOT_EXIST, id);
  uint8_t *k = g_block_keys[id].load(std::memory_order_acquire);
  if (k) return k;
  uint8_t fresh[ENCRY_FSTREAM_LEN];
  if (!encryptor_block_key(id, fresh)) zm_raise(ERROR, ERR_ENCRY_NOT_EXIST, id);
  uint8_t *mine = (uint8_t *)mc_alloc(cata_mem, ENCRY_FSTREAM_LEN);
  memcpy(mine, fresh, sizeof fresh);
  explicit_bzero(fresh, sizeof fresh);
  // A failed exchange writes the pointer it found into none, so the losing thread returns the
  // winner's copy after wiping and freeing its own.
  uint8_t *none = nullptr;
  if (g_block_keys[id].compare_exchange_strong(none, mine, std::memory_order_acq_rel)) return mine;
  // Another thread published the same key first.
  explicit_bzero(mine, ENCRY_FSTREAM_LEN);
  mc_free(cata_mem, mine);
  return none;
}

void install_encrypt_key_fn() { set_encrypt_key_fn(get_encrypt_key); }
