// Internal to setup/: the node table and gate count a load in progress
// fills (the published ones when no load runs). Boot thread only.
#pragma once

#include <cstdint>

struct CluNode;

CluNode *clu_setup_loading_node(uint16_t nid);
int clu_setup_loading_gates();
