// `tag_hash` lives with the value types (types/tag_hash.h) so that the row
// layer and partition routing below the executor hash with the same routine.
#pragma once

#include "types/tag_hash.h"
