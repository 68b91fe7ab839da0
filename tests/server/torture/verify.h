// The torture node's checks at start, after recovery and before any work:
//   1. every acknowledged store is live, tagged with its thread, and each
//      acknowledged block holds the marker of its last acknowledged change
//      or of a later change of the same thread (one made but not
//      acknowledged before the kill);
//   2. every block of every tablespace file passes its checksum (read
//      from the files; a failure is read again before it counts, since a
//      write-back may be under way);
//   3. no (space, chunk) is named by two store records (free records keep
//      their chunk for reuse, so they count), and every such chunk of a
//      data or temporary space is marked in use in its bitmap;
//   4. transaction ids and clocks never go back: TRANS_ID, and the id and
//      commit clock a new transaction gets, are above every acknowledged
//      one;
//   5. the counters with undo (counter.h): nothing uncommitted left,
//      nothing acknowledged lost, a transaction all or nothing; committed
//      writers visible to a new snapshot, the one the crash left open
//      not.
// Prints one "VERIFY FAIL <check>: <what>" line per finding (at most a
// few per check, then a count), then "VERIFY OK <acks>" when nothing was
// found, and "VERIFY DONE" last.
#pragma once

#include <vector>

#include "server/torture/ack.h"

namespace torture {

// The number of findings. Runs on a thread with a record (NodeThd).
// round: the node's round; the transaction the round before left open
// must be invisible.
int verify_node(const std::vector<Ack> &acks, uint64_t round);

}  // namespace torture
