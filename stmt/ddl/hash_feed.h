// The row source of the table hash cache (catalog/table/tab_hash_cache.h):
// every stored row of the table that is not flagged deleted, as the SRow
// image an SRowScan publishes, read while the table is being opened.
#pragma once

// Sets the source in the table layer (start-up).
void install_hash_row_source();
