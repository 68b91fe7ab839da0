// The label column a security-label policy adds to a table: the table's
// SYS_TABLES row takes the binding, the BIGINT column its row at the given
// position with the default label's text. The rows are then moved into
// fresh stores (alt_rebuild.h), each given the default label. An
// index-organised table is refused (245): the import writes heaps only.
#pragma once

#include <cstdint>

struct Table;

void rebld_tab_data_policy(Table *tab, const char *column, int32_t col_no, const char *default_text,
                           int32_t policy_id, bool hide);
