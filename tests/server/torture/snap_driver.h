// A driver of the snapshot routines inside the node, for the snapshot
// server test (ZAMO_SNAP_DRIVER=1): no statement reaches them, so the test
// writes one command to snap.cmd in the node's home and reads the answer
// from snap.out ("ok [value]" or "err <number> <text>"). Each command runs
// in a transaction of its own as SYSDBA, in the system database until a
// "db" command names another:
//   db <database name>                             -> its id
//   reg <name> <table> <mode> <period> <start_t>   -> the snapshot id
//   src <snapshot id> <link> <query>               (tab-separated)
//   refresh                                        do_snapshot
//   pick <table>                                   the chosen index's key count
//   drop <name>
#pragma once

namespace torture {

void run_snap_driver();

}  // namespace torture
