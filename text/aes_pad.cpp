// Padding rules of the AES final block: AES_pad_data fills the block after
// the tail, AES_unpad_data tells how much of decrypted output to drop. The
// padding bytes are not checked on the way back (see aes_modes.h).
#include <cstring>

#include "text/aes_modes.h"

int AES_pad_data(uint8_t block[16], int filled, int padding) {
  if (filled < 0 || filled > 15) return 0;
  const int k = 16 - filled;
  switch (padding) {
    case AES_PAD_COUNT:
      memset(block + filled, k, k);
      return k;
    case AES_PAD_ZERO:
    case AES_PAD_ZERO2:
      if (filled == 0) return 0;
      memset(block + filled, 0, k);
      return k;
    case AES_PAD_MARKED:
      memset(block + filled, 0xFF, k - 1);
      block[15] = (uint8_t)k;
      return k;
    default:
      return 0;
  }
}

int AES_unpad_data(uint8_t block[16], int padding) {
  switch (padding) {
    case AES_PAD_COUNT:
    case AES_PAD_MARKED: {
      const int k = block[15];
      if (k > 16) return 0;
      memset(block + 16 - k, 0, k);
      return k;
    }
    case AES_PAD_ZERO:
    case AES_PAD_ZERO2: {
      // The block's first byte always stays: at most 15 are dropped.
      int k = 0;
      while (k < 15 && block[15 - k] == 0) k++;
      return k;
    }
    default:
      return 0;
  }
}
