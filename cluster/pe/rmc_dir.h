// Directories made on other nodes: multi-node call code 28 (rmc.h gives
// the mechanism), the CREATE DIRECTORY of ON NODE and ON ALL NODE.
//
//   code sender        targets                     receiver runs      answer
//   28   rmc_cre_dir   node, or 0: every alive     make_db_dir(path)  empty
//                      node, this one included
//
// Payload: text, the database path. Each target maps the path through its
// own path map and makes the directory there (storage/file/file_check.h).
// A target's failure comes back as its error number: 336 no mount of its
// own maps the path (or it has a ".." part), 496 it exists, 494 a parent
// is missing, 43 any other failure. The sender raises the last error to
// arrive after every target has answered, 3/1125 for a named node that is
// not alive (before anything is sent) or a target that died; the
// directory stays made on the targets that made it.
#pragma once

#include <cstdint>

void rmc_cre_dir(uint16_t node, const char *path);

// Registers the receiver with the multi-node call service.
void init_rmc_dir();
