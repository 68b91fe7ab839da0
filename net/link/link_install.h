// Installs the link client's doors: the executor's link factory
// (exec/scan/link_session.h) and the table layer's remote-table describer
// (catalog/table/tab_remote.h). Called once at start-up by server/.
#pragma once

void install_link_client();
