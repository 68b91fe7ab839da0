// Built-in functions whose work belongs to subsystems above types/, reached
// through late_hooks.h: NEXTVAL (seq_funcs.cpp), BACKFILE_TYPE
// (backf_type.cpp) and the session-variable functions (sess_vars.cpp).
// Operator shape (args, res).
#pragma once

struct ZMVar;

void next_seq_val(ZMVar *a, ZMVar *r);
void test_backf_type(ZMVar *a, ZMVar *r);

void set_ivar(ZMVar *a, ZMVar *r);
void set_dvar(ZMVar *a, ZMVar *r);
void set_fvar(ZMVar *a, ZMVar *r);
void set_svar(ZMVar *a, ZMVar *r);
void get_ivar(ZMVar *a, ZMVar *r);
void get_dvar(ZMVar *a, ZMVar *r);
void get_fvar(ZMVar *a, ZMVar *r);
void get_svar(ZMVar *a, ZMVar *r);
void clr_sess_vars(ZMVar *a, ZMVar *r);
