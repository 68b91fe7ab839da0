// Security labels as BIGINT values: level id in the high 16 bits (signed),
// one bit per category below. The dominance operators (@ answer a truth
// value, ^ raise 348 instead of false), LABEL_CMP, and the functions over
// the session's label and label texts (their catalog lookups through
// LabelHooks, late_hooks.h).
#pragma once

#include "types/zm_var.h"

// @>=, @<=, @=, @>, @< and their raising forms ^>=, ^<=, ^=, ^>, ^<.
void label_ge(ZMVar *a, ZMVar *r);
void label_le(ZMVar *a, ZMVar *r);
void label_e(ZMVar *a, ZMVar *r);
void label_g(ZMVar *a, ZMVar *r);
void label_l(ZMVar *a, ZMVar *r);
void label_ge1(ZMVar *a, ZMVar *r);
void label_le1(ZMVar *a, ZMVar *r);
void label_e1(ZMVar *a, ZMVar *r);
void label_g1(ZMVar *a, ZMVar *r);
void label_l1(ZMVar *a, ZMVar *r);
// LABEL_CMP(a, b): 0 equal, 1 a dominates b, -1 otherwise or a NULL.
void label_cmp(ZMVar *a, ZMVar *r);

// MY_LABEL(policy), LABEL_FROM_CHAR(policy, text), LABEL_TO_CHAR(policy,
// label), LABEL_STR_CMP(policy, text, text): NULL for a NULL operand or
// on a thread with no current database.
void zm_label(ZMVar *a, ZMVar *r);
void str_to_label(ZMVar *a, ZMVar *r);
void label_to_str(ZMVar *a, ZMVar *r);
void label_str_cmp(ZMVar *a, ZMVar *r);
