// The encryptor door of the block I/O; see encry_if.h.
#include "storage/encry_if.h"

#include "storage/door_fn.h"

namespace {

DoorFn<BlkCipherFn> enc_fn, dec_fn;

}  // namespace

void set_blk_cipher(BlkCipherFn encrypt, BlkCipherFn decrypt) {
  enc_fn = encrypt;
  dec_fn = decrypt;
}

void cipher_encrypt_blk(Block *blk, int len, uint16_t space, int blk_no) {
  if (auto fn = enc_fn.get()) fn(blk, len, space, blk_no);
}

void cipher_decrypt_blk(Block *blk, int len, uint16_t space, int blk_no) {
  if (auto fn = dec_fn.get()) fn(blk, len, space, blk_no);
}
