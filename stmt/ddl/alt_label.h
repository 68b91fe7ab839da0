// The label column a security-label policy adds to a table: the table's
// SYS_TABLES row takes the binding, the BIGINT column its row at the given
// position with the default label's text. Existing rows would have to be
// rewritten with the default label; that row copy is not built, so a table
// holding rows is refused (245) with nothing written.
#pragma once

#include <cstdint>

struct Table;

void rebld_tab_data_policy(Table *tab, const char *column, int32_t col_no, const char *default_text,
                           int32_t policy_id, bool hide);
