// Where a buffer sits in its group's LRU slots, and the group's clock hand.
#pragma once

#include "storage/block/buff_int.h"

// The LRU slot holding b, -1 when it is in none.
inline int lru_slot_of(Buffer *b) {
  MutexLock lk(b->grp->mutex);
  for (int s = 0; s < LRU_SLOTS; ++s)
    for (BuffLink *l = b->grp->lru_slots[s].next; l != &b->grp->lru_slots[s]; l = l->next)
      if (BUFF_OF(l, lru_link) == b) return s;
  return -1;
}

inline int lru_hand_of(Buffer *b) {
  MutexLock lk(b->grp->mutex);
  return b->grp->lru_hand;
}
