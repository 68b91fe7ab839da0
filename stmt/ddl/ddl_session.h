// DROP SESSION n [IMMEDIATE]: the session of serial n is closed (a busy
// one is marked killed and closed when its request ends). It takes the
// DBA right (168); naming the session that runs the statement does
// nothing; an unknown serial is the session layer's business.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_kill_session(DropSessionStmt *stmt);
