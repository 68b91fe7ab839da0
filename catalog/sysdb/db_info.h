// Databases as a node sees them: get_db_info answers from the catalog
// cache, else reads the SYS_DATABASES row under the local lock
// 0x1200000000000001 (X; first opens on a node run one at a time),
// resolves "DEFAULT" charset and time zone to the settings and GB2312 to
// GBK, registers this node as listener of (db, 0), loads the database's
// users and audits, and caches the record only while the database is
// online (an offline one is read again on every call). Writes the event
// DB_OPEN "opened(online|offline)." on every read from the catalog.
//
// Errors: 305 for a name, charset or time zone longer than its room in
// DBInfo (never cut); the cursor's and the loaders' errors propagate. The
// lock, when this call took it, is released on every way out.
#pragma once

#include "catalog/core/cata_rec.h"

bool get_db_info(int db_id, DBInfo &info);
bool get_db_info(const char *name, DBInfo &info);
