// The = and <> operators of user-defined-type values (objects, varrays,
// nested tables). Their values belong to the procedural runtime, which
// installs the comparison through PlHooks; until then both raise 245.
#pragma once

struct ZMVar;

void udt_e_cmp(ZMVar *args, ZMVar *res);
void udt_ne_cmp(ZMVar *args, ZMVar *res);
