// The connection-policy statement (ALTER CONNECT POLICY): adds or drops
// trust rules of this node after checking the addresses, the names, the
// caller's right (system action 46) and the database it may name.
//
// A change aimed at other nodes is refused with error 245: peers are not
// authenticated yet, so a node does not take rule changes from them.
#pragma once

struct ConnectPolicyStmt;

// Runs the statement on the calling thread's session (database and user
// from the thread record). Errors: 1039 bad address or empty name, 168 no
// right or another database from outside SYSTEM, 181 unknown database,
// 188 an every-database rule from outside SYSTEM.
void ddl_alter_connect_policy(const ConnectPolicyStmt *stmt);
