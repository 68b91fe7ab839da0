// The door through which the statistics thread and the remote calls 125
// and 126 reach the analyses, which live above the catalog (exec/statis/).
// Until it is filled either analysis raises 245.
#pragma once

struct StatisAnaIf {
  void (*auto_analyze_table)(int db_id, int tab_id, int col_mode, int interval, bool auto_adj, bool b_threshold);
  void (*fast_analyze_indexes)(int db_id, int tab_id, int opt_mode, int interval, bool b_all);
};

// Filled by: exec/statis/auto_analyze.cpp `install_auto_analyze`.
void set_statis_ana_if(const StatisAnaIf &f);
StatisAnaIf statis_ana_if();
// The door as it starts (the start-up check of the doors).
StatisAnaIf statis_ana_if_defaults();
