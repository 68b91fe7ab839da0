// Fills the doors that backup, export and the imports own: the container readers of
// types/late_hooks.h (BackupHooks), the BACKUP statement's handler and the
// IMPORT/LOAD/RESTORE dispatch (tools/import/do_restore.cpp).
// Called once by start-up (server/boot_system.cpp) before requests run.
#pragma once

void tools_fill_doors();
