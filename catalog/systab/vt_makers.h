// The row makers of the virtual system tables, chosen by table id: a data
// table of (local id, cluster-wide id, maker name). The subsystems that own
// the rows register their makers by name when they start; asking for a
// maker not registered yet raises 245. The log tables have no maker (their
// rows are read from the text logs).
#pragma once

#include <cstdint>

struct MemCtx;
struct SysRowSink;

using VtRowsMaker = int64_t (*)(MemCtx *mem, const SysRowSink &out);

struct VtMakerDef {
  int32_t local_id;
  int32_t all_id;    // the SYS_ALL_ twin, 0 when none
  const char *maker;
};
inline constexpr int VT_MAKER_NUM = 38;
extern const VtMakerDef g_vt_maker_defs[VT_MAKER_NUM];

// The entry serving table id `id` (local or cluster-wide), or null.
const VtMakerDef *find_vt_maker_def(int id);
// Registers the maker called `name`; false when no table uses that name.
bool set_vt_rows_maker(const char *name, VtRowsMaker fn);
// Registers the makers of the storage and transaction tables (vt_storage.h)
// and the serving side of SYS_GSTORES' pipe (code 6); opening the system
// tables calls it.
void install_vt_storage_makers();
// The maker of table `id`: null when the table has none (log tables, or
// no virtual table); 245 when its maker is not registered yet.
VtRowsMaker get_vt_rows_maker(int id);
