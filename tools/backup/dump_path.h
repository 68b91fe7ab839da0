// The paths a dump, restore or SQL dump may name: database paths through
// the path map's mounts only. Raises 336 for a ".." component or a path no
// mount maps (an operating-system path among them), 996 for a file of the
// server (types/srv_file.h), before anything is opened.
#pragma once

void check_dump_path(const char *path);
