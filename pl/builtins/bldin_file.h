// A directory of the database path space as a nested table of records
// (directory flag, database path, operating-system path).
#pragma once

struct ZMVar;

void dbms_file_list(ZMVar *args, ZMVar *res);
