// Fills the doors that backup and export own: the container readers of
// types/late_hooks.h (BackupHooks) and the BACKUP statement's handler.
// Called once by start-up (server/boot_system.cpp) before requests run.
#pragma once

void tools_fill_doors();
