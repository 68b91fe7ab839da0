// Object names as DDL writes them: "name", "schema.name", and for
// sequences also "any.schema.name" (the first part ignored). The schema
// part must name a schema of the database (280 with it); one part more
// than allowed raises 279 with the first part; a schema or object part
// over 128 bytes raises 305 with 128.
#pragma once

#include <string>

// The object part; `schema` is set from a qualifier and kept without one.
std::string split_obj_name(int db, const char *name, int &schema, int max_parts = 2);
