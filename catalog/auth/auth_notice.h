// The DDL notice actions of users, privileges, audit and label policies,
// as a node applies them when another node made the change: 47 and 48 (a
// user's label set or cleared: object the user, argument the policy, the
// value's word the label), 49 (the value's bytes are an AuthNot), 50 to 52
// (audit definitions: object, argument the user, the value's word the
// bits). The receiver changes only this node's caches and sessions; the
// sender wrote the rows and sends the notices.
#pragma once

#include "types/zm_var.h"

// True when the action is one of these (applied); false leaves the notice
// to the other receivers. A value may be null, NULL, inline or out of line.
bool on_security_notice(int db, int obj, int action, int arg, const ZMVar *value);
