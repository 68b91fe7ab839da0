// Checks on files and directories of the storage: making sure a directory
// exists.
#pragma once

bool check_dir(const char *os_path);
