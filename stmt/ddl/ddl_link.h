// CREATE DATABASE LINK over the link registry (net/link/link_reg.h), in
// a transaction of its own (ddl_frame.h). The node's `conn_str` is the
// target "db@host:port"; the grammar gives no separate connect string.
// Errors, in this order: 1273 in a trigger, 168 without the right to make
// links, 490 without a password, 90 for an unknown kind text, then the
// registry's.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_cre_dblink(CreateLinkStmt *stmt);
