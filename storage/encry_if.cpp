// The encryptor door of the block I/O; see encry_if.h.
#include "storage/encry_if.h"

namespace {

BlkCipherFn enc_fn = nullptr;
BlkCipherFn dec_fn = nullptr;

}  // namespace

void set_blk_cipher(BlkCipherFn encrypt, BlkCipherFn decrypt) {
  enc_fn = encrypt;
  dec_fn = decrypt;
}

void cipher_encrypt_blk(Block *blk, int len, uint16_t space, int blk_no) {
  if (enc_fn) enc_fn(blk, len, space, blk_no);
}

void cipher_decrypt_blk(Block *blk, int len, uint16_t space, int blk_no) {
  if (dec_fn) dec_fn(blk, len, space, blk_no);
}
