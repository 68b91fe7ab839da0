// Internal to the label policy files: shared helpers and error numbers.
#pragma once

#include <cstdint>

#include "catalog/cursor/cscan_key.h"
#include "types/zm_var.h"

struct Table;

inline constexpr int E_POLICY_NOT_EXIST = 297;
inline constexpr int E_PLEVEL_NOT_EXIST = 299;

// Id of the named policy; 297 when there is none.
int32_t policy_id_or_raise(int db, const char *name);
// Door calls (label_bind.cpp).
void policy_modi_send_drop(int db, int32_t schema_id, int obj_kind, int32_t obj_id, const char *sql);
