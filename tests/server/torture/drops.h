// The torture node's store-drop and media-error drivers, switched on from
// the environment:
//
//   ZAMO_TORTURE_DROPS      -1 (default) off; 0 only the check below;
//                           n > 0: the check, then n stores made in the
//                           first data space, half dropped, half delayed
//   ZAMO_TORTURE_DROP_FREE  1: after the drops, two checkpoint samples and
//                           a full checkpoint free them, and n new stores
//                           are made (they reuse the freed chunks)
//   ZAMO_TORTURE_EIO_MS     > 0: that long after the work starts, every
//                           write to the first data space's files fails
//                           with EIO (the file layer, file_io.h)
//
// The check prints "DROP LISTS dropped=<n> delayed=<n>" (records in the
// two lists) and "DROP CHUNKS owned=<n> twice=<n> lost=<n>": data-space
// chunks (from 1; chunk 0 holds the bitmap) named by two records, and chunks marked in use in a bitmap that
// no record names. The drops print "DROP EARLY reuse=<n>" (new stores on
// a dropped chunk before any checkpoint), "DROP DELAYED left=<n>" (delayed
// entries left once their minute came, the clock driven forward),
// "DROP REUSED <n> of <m>" with DROP_FREE, and "DROP READY" last.
#pragma once

namespace torture {

// Runs on a thread with a record (NodeThd), after the verify.
void run_drops();
// Starts the EIO injection timer when asked for.
void start_eio();

}  // namespace torture
