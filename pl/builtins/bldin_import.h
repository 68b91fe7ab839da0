// Bulk import of the rows a client streams over the session's own
// connection into a table of the current database.
#pragma once

#include <cstdint>

struct ZMVar;

void bldin_import_table_from_txt(ZMVar *args, ZMVar *res);
void bldin_import_table_from_net(ZMVar *args, ZMVar *res);

// The import layer's stream import: (table name in UTF-8, mode 0 to 2,
// importer kind, field delimiter byte or 0, rebuild-indexes flag) returns
// the number of rows received. Until it is set each call raises 245.
// Filled by: nothing yet (the import layer of tools/).
using ImportStreamFn = int64_t (*)(const char *table, int mode, int kind, char delim, bool rebuild);
void set_import_stream_fn(ImportStreamFn fn);
int64_t import_table_from_stream(const char *table, int mode, int kind, char delim, bool rebuild);
