// The torture node's workload: committing threads and the checkpoint
// driver, started once the node is up and verified.
//
// A worker loops over transactions: init_trans (begin record); now and
// then create_store in the first data space (tagged with the thread,
// marker.h); 1 to 3 blocks of one of its stores changed through the
// buffer pool (held exclusive, the new image logged with xlog_reg_copy_blk
// and its position made the buffer's redo position, released dirty); the
// commit (below); then one ACK line per changed block (ack.h). A store belongs to one
// thread for good: the stores a thread adopts at start are the live ones
// carrying its tag, acknowledged or not.
//
// Half of the transactions also set counters with undo (counter.h), and
// one in six only sets counters and rolls back; commits go through
// commit_trans and are acknowledged once their end record is durable. A
// holder thread (number `threads`) keeps one transaction with counter
// changes open until the work stops, so that every kill leaves one for
// recovery to take back.
//
// The checkpoint driver runs forcibly_checkpoint(false), one time in four
// (true), every chkpt_ms on average.
//
// Stopping: at the server's exit signal, or (run_ms, redo_kb) after which
// "WORK DONE <acks> <redo from> <redo to>" is printed. A raised error is
// printed "WORK ERROR <thread> <number> <message>"; a thread gives up after
// 20 in a row.
#pragma once

#include "server/torture/node_opts.h"

namespace torture {

// Starts the threads and, when the options set a stop, waits for it and
// prints WORK DONE. Runs on a thread with a record (NodeThd).
void run_workload(const NodeOpts &o);

}  // namespace torture
