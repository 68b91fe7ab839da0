// Join kinds of the join operators (hash, nested-loop, index and merge).
#pragma once

#include <cstdint>

enum JType : int32_t { JT_INNER = 0, JT_LEFT = 1, JT_FULL = 2, JT_RIGHT = 3 };
