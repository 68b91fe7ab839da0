// Block records (sys_blk_rec.h).
#include "tools/backup/sys_blk_rec.h"

#include <cstring>

#include "base/err.h"
#include "tools/backup/backup_file.h"
#include "tools/backup/sys_errs.h"

namespace {

uint16_t u16_at(const uint8_t *p, int off) {
  uint16_t v;
  memcpy(&v, p + off, 2);
  return v;
}

// Moves the caller's pointer on by two, so in sys_blk_record o - out is the length written so far.
void put_i2(uint8_t *&o, int16_t v) {
  memcpy(o, &v, 2);
  o += 2;
}

bool all_zero(const uint8_t *p, int size) {
  // The checksum and the backup bit say nothing of an empty block.
  for (int i = 0; i < size; ++i) {
    if (i == 8 || i == 9) continue;
    if ((i == 10 ? (p[i] & 0x7F) : p[i]) != 0) return false;
  }
  return true;
}

// A zero length reads nothing and passes, which an empty tail relies on; a short read raises after
// part of the target may have been filled.
void read_exact(BackupFile *f, void *p, int n) {
  if (n > 0 && f->read_file(p, n) != n) zm_raise(ERROR, ERR_BACKUP_DATA);
}

int16_t read_i2(BackupFile *f) {
  int16_t v = 0;
  read_exact(f, &v, 2);
  return v;
}

}  // namespace

int sys_blk_record(const uint8_t *blk, int size, uint8_t *out) {
  uint8_t *o = out;
  int type = blk[10] & 0x7F;
  int slots = u16_at(blk, 16);
  int free_sz = u16_at(blk, 14);
  bool plain = blk[11] == 0;
  if (plain && type >= 1 && type <= 13) {
    // With size 8192, 10 slots and 6000 free, h is 8192 - 40 - 6000 = 2152 and the record takes 4
    // + 2152 + 40 = 2196 bytes.
    int h = size - 4 * slots - free_sz;
    // Both lengths must fit a non-negative i2, since negative first values mark other forms. A
    // block that fails here drops out of the if chain and is stored whole.
    if (h >= 0 && h <= 32767 && free_sz <= 32767 && h + free_sz <= size) {
      put_i2(o, (int16_t)h);
      put_i2(o, (int16_t)free_sz);
      memcpy(o, blk, (size_t)h);
      o += h;
      memcpy(o, blk + size - 4 * slots, (size_t)(4 * slots));
      return (int)(o - out) + 4 * slots;
    }
  } else if (plain && type >= 14 && type <= 16) {
    int l = size - free_sz;
    if (l >= 0 && l <= 32767) {
      put_i2(o, -1);
      put_i2(o, (int16_t)l);
      memcpy(o, blk, (size_t)l);
      return (int)(o - out) + l;
    }
  } else if (type == 0 && slots == 0 && all_zero(blk, size)) {
    // The bytes all_zero skips are not kept: they come back as zero.
    put_i2(o, -2);
    return 2;
  }
  put_i2(o, 0);
  memcpy(o, blk, (size_t)size);
  return 2 + size;
}

void sys_blk_read(BackupFile *f, uint8_t *blk, int size) {
  int16_t form = read_i2(f);
  if (form > 0) {
    int h = form;
    int gap = read_i2(f);
    // Must come before the reads: h + gap above size would run past blk and make the tail length
    // negative.
    if (gap < 0 || h + gap > size) zm_raise(ERROR, ERR_BACKUP_DATA);
    read_exact(f, blk, h);
    memset(blk + h, 0, (size_t)gap);
    // The slot count is not in the record; the tail is what head and gap leave of size, 8192 -
    // 2152 - 6000 = 40 bytes.
    read_exact(f, blk + h + gap, size - h - gap);
  } else if (form == 0) {
    read_exact(f, blk, size);
  } else if (form == -1) {
    int l = read_i2(f);
    if (l < 0 || l > size) zm_raise(ERROR, ERR_BACKUP_DATA);
    read_exact(f, blk, l);
    memset(blk + l, 0, (size_t)(size - l));
  } else if (form == -2) {
    memset(blk, 0, (size_t)size);
  } else {
    zm_raise(ERROR, ERR_BACKUP_DATA);
  }
}
