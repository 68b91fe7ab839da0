// LOAD VOCABLE TABLE 'name' (tag 433) and RECOMPILE VOCABLE TABLE 'name'
// [AUTO LOAD] (tag 434): a vocable dictionary of ./XVOCA compiled or loaded
// (storage/ftidx/voc.h). The dispatcher checks the DBA right before and
// raises the error a loader left recorded after.
#pragma once

#include "sql/nodes/nodes.h"

void run_load_vocable(Node *stmt);
void run_compile_vocable(Node *stmt);
