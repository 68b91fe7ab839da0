// The system views: 107 built-in CREATE VIEW texts in a fixed order, each
// with the object id it is cached under in the system database (500 + p
// for DBA_ views, 516 + p for SSO_, 523 + p for AUDIT_, 600 + p for the
// others; p the position). The texts are compiled at start-up by the
// stored-program layer (open_system_views) and listed by SYS_SYSTEM_VIEWS.
// Data in sys_views_data.cpp; nothing changes after start-up.
#pragma once

#include <cstdint>

struct SysViewDef {
  const char *name;
  int32_t view_id;
  const char *text;
};

inline constexpr int SYS_VIEW_NUM = 107;
extern const SysViewDef g_sys_view_defs[SYS_VIEW_NUM];

// The view named `name` (catalog case rule), or null.
const SysViewDef *find_sys_view_def(const char *name);

// The rows of SYS_SYSTEM_VIEWS (virtual table 102): one per view in table
// order, VIEW_ID its position, SCHEMA_ID and USER_ID 1, DEFINE the text,
// VALID true, CREATE_TIME now; the row count.
struct MemCtx;
struct SysRowSink;
int64_t sys_views_rows_maker(MemCtx *mem, const SysRowSink &out);
// Registers it with the virtual-table dispatcher (start-up).
void install_sys_views_maker();
