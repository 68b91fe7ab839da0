/*
 * Cuts a dotted name at each dot, checks the number and length of the parts, and resolves the part
 * before the last as a schema.
 */
#include "catalog/obj/obj_qual.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "catalog/core/cata_rec.h"
#include "catalog/sysdb/schema.h"

std::string split_obj_name(int db, const char *name, int &schema, int max_parts) {
  std::vector<std::string> parts;
  const char *p = name ? name : "";
  for (;;) {
    const char *dot = strchr(p, '.');
    parts.emplace_back(p, dot ? (size_t)(dot - p) : strlen(p));
    if (!dot) break;
    p = dot + 1;
  }
  if ((int)parts.size() > max_parts) zm_raise(ERROR, OBJ_NAME_ERR, parts[0].c_str());
  for (const std::string &s : parts)
    if (s.size() > (size_t)CATA_NAME_LEN) zm_raise(ERROR, NAME_TOO_LONG, CATA_NAME_LEN);
  if (parts.size() >= 2) {
    // With max_parts 3, a.b.c gives three parts: b, at index 1, is looked up as the schema, and c
    // is returned.
    const std::string &q = parts[parts.size() - 2];
    int id = get_schema_id(db, q.c_str());
    if (id == 0) zm_raise(ERROR, SCHEMA_NOT_EXIST, q.c_str());
    schema = id;
  }
  return parts.back();
}
