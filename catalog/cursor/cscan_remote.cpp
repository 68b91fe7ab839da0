/*
 * Keeps one process-wide function pointer for remote row scans, set and read back here.
 */
#include "catalog/cursor/cscan_remote.h"

#include "storage/door_fn.h"

namespace {
DoorFn<CScanRemoteSeqFn> g_seq_fn;
}

void set_cscan_remote_seq_fn(CScanRemoteSeqFn fn) { g_seq_fn = fn; }
CScanRemoteSeqFn cscan_remote_seq_fn_now() { return g_seq_fn.get(); }
