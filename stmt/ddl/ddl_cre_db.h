// CREATE DATABASE name [options]: a SYS_DATABASES row (reg_database) with
// a new id, its character set, time zone, limits, switches and encryptor,
// and the new database's built-in users, roles and grants
// (init_sys_auths). Only from the system database (188), with the create
// right on databases there (168); a bad time zone is 155, an unknown
// character set 860 (none given or DEFAULT: the def_charset setting), an
// unknown encryptor 1172, a taken name 182, tested under the
// database-creation lock that DROP DATABASE takes too.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_cre_db(CreatedbStmt *stmt);
