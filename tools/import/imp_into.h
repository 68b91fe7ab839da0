// The importer of SELECT ... INTO a table on a cluster (the door of
// stmt/dml/sel_into_tab.h): a TableImport2 for every table kind, so the
// copied rows are logged with their undo as the statement's inserts would
// be; the batch importer's rows have neither, and this statement takes no
// checkpoint before it commits.
#pragma once

void install_into_importer();
