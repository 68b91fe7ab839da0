// The torture node's large-object load, switched on from the environment:
//
//   ZAMO_TORTURE_LOB        threads writing large objects (default -1:
//                           off; 0: the verify below only)
//   ZAMO_TORTURE_LOB_KILL   the node ends itself by SIGKILL in the first
//                           batch to commit a deletion: "after_commit" once
//                           its commit record is written and before the
//                           deletion's sections are freed, "before_commit"
//                           once the sections are logged and before the
//                           commit record; it prints "LOB KILLED AFTER
//                           COMMIT" or "LOB KILLED BEFORE COMMIT" first
//
// At the first start one LOB store chain (global store, store type 2) and
// one witness object per thread are made and printed ("LOB G <gsto>
// <witness of thread 0> ..."). Thread t then runs transactions (batches)
// of a few operations on objects of its own, through the LOB access layer
// as the row layer calls it: create_lob of sizes from empty to the double
// index (the edges 1909/1910 bytes and 9 and 262 units among them),
// write_lob inside or past the end (growing the object), trunc_lob to a
// shorter length (each change saved with trunc_lob), and deletion at
// commit (try_delete_lob_id). Every batch also writes its number into the
// thread's witness (a write with undo), so that after a kill the witness
// tells which batches committed. One batch in eight is rolled back; some
// sleep before their commit, so kills find them open. A checkpoint driver
// runs beside them.
//
// Content: byte p of a write with stamp s is lob_byte(s, p); an object is
// the writes it had, in order, cut by its truncations.
//
// Lines of a batch with number <seq> (round << 32 | n), printed at once
// just before its commit:
//   LOB B <t> <seq> <c|d>              begin (d: to be rolled back)
//   LOB C <t> <seq> <id> <len> <stamp> created with these bytes
//   LOB W <t> <seq> <id> <off> <len> <stamp>
//   LOB T <t> <seq> <id> <len>         cut to len
//   LOB X <t> <seq> <id>               deleted at commit
//   LOB E <t> <seq>                    end of the batch's lines
// then "LOB A <t> <seq>" once its commit is on disk, or "LOB Z <t> <seq>"
// once it was rolled back.
//
// The verify, before the load starts: a batch committed when it was
// acknowledged, or (not one to roll back, complete, not Z) its number is
// at most its thread's witness; every acknowledged batch must be so. The
// verify books the batches it decided ("LOB A"/"LOB Z"). Then:
//   1. every object of the committed batches reads back exactly: length,
//      bytes and its unit count (that of the longest length it had);
//   2. every store of the chain is a LOB store whose bitmap is well formed
//      (4N - 4 sections, the free count equal to the clear bits, the half
//      byte past the chunk set);
//   3. walking the units (0 .. units - 1 through the unit index) and index
//      sections (the single section, the roots, every section a root
//      lists) of every live object and witness: no section is owned twice,
//      every owned section is marked in use;
//   4. every section marked in use is owned: objects of rolled-back,
//      open or unfinished batches hold none, nor do the objects a
//      committed batch deleted, also when the kill cut the deletion after
//      the commit record (the recovery finishes it).
// Prints "LOB VERIFY FAIL <what>" per finding, "LOB VERIFY OK ..." when
// none, "LOB VERIFY DONE" last.
#pragma once

#include <cstdint>

namespace torture {

// The byte at offset p of a write stamped s.
uint8_t lob_byte(uint64_t s, uint64_t p);

// Verifies (when the load is on), then starts the load threads and
// returns. Runs on a thread with a record (NodeThd); round: the node's.
void run_lob_load(uint64_t round);

}  // namespace torture
