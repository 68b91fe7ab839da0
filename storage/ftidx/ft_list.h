// Ftlet lists of a full-text index: per partition slot the descriptors
// (ftlet.h: u32 global store, u16 word length, the word) of its ftlets in
// chain order, which is word order; element 0 holds the empty word. The
// entry (BtParti), its lock (op_rwlock1 by address, bt_list_lock) and its
// growth by 128 are the B-tree lists'.
//
// The searches read a list under its lock held shared by the caller
// (bisections with mid = (lo + hi + 1) / 2):
//   ft_ins_piece    the last ftlet whose word is strictly below the word
//                   (a word equal to a descriptor's goes to the one before);
//   ft_word_pieces  from that ftlet to the last whose word is not above the
//                   word or, with `prefix`, begins with it: every ftlet that
//                   may hold the word (or, for a search, words it begins).
#pragma once

#include <cstdint>

#include "storage/btree/bt_list.h"

struct MemCtx;

inline uint32_t ft_desc_gsto(const uint8_t *d) {
  uint32_t v;
  __builtin_memcpy(&v, d, 4);
  return v;
}
inline int ft_desc_wlen(const uint8_t *d) {
  uint16_t v;
  __builtin_memcpy(&v, d + 4, 2);
  return v;
}
inline const uint8_t *ft_desc_word(const uint8_t *d) { return d + 6; }
inline int ft_desc_len(const uint8_t *d) { return 6 + ft_desc_wlen(d); }

// REQUIRES a list that is not empty.
int ft_ins_piece(const BtParti *p, const uint8_t *word, int len);
// *end < *start when no ftlet may hold it.
void ft_word_pieces(const BtParti *p, const uint8_t *word, int len, bool prefix, int *start, int *end);

// A private copy of a descriptor in `mem`.
uint8_t *copy_ftlet_desc(MemCtx *mem, const uint8_t *desc);

// The list changes. The first takes the list's exclusive lock; the
// _locked form expects the caller to hold it (a split that changes several
// lists and a store entry at once). The second half of a split goes right
// after ftlet `parent` (nothing when `parent` is not listed or the next
// entry already is that ftlet); an append goes at the end (nothing when it
// is the head or already the last). True when the list changed.
bool add_new_split_ftlet(BtParti *p, MemCtx *mem, uint32_t parent, const uint8_t *desc);
bool add_split_ftlet_locked(BtParti *p, MemCtx *mem, uint32_t parent, const uint8_t *desc);
bool append_new_ftlet(BtParti *p, MemCtx *mem, const uint8_t *desc);
