// Helpers shared by the gstore cache and the master's control area.
#pragma once

#include <cstdint>

#include "cluster/gstore/gstore.h"

struct Tablespace;

// Word-wise copies of an entry (relaxed atomic words; see gstore_cache.cpp).
void gs_copy_out(const GStore *src, GStore &dst);
void gs_copy_in(GStore *dst, const GStore &src);
// Table and position of n; null for 0, temporary numbers or no groups.
GStoreTab *gs_tab_of(uint32_t n, int32_t *pos);
// The slot of position q, its page allocated when missing and the page
// count raised; under the table's write lock.
GStore *gs_alloc_slot(GStoreTab *tab, int32_t q) REQUIRES(tab->lock);
// The master space of group g (from 1); null when this node has none.
Tablespace *gs_space(int g);
// Is this node the major or the spare master of group g (from 1).
bool gs_serves_grp(int g);
bool gs_tmp_info(uint32_t n, uint16_t *node, uint32_t *store_no, uint64_t *obj_id);
