// Type aliases from SETUP/types.ini (ttype.h): pairs of words "alias type",
// separated by blanks, tabs and line ends; the grammar passes every type
// name it reads through xlateSqlType.
//
// A missing file is created (mode 0660) with the default text below; a file
// that can be neither opened nor created leaves the map as it was. The map
// is a list in catalog memory, in file order, replaced only by another
// load_type_maps call at start-up and read without locks afterwards.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "types/ttype.h"

namespace {

struct TypeAlias {
  TypeAlias *next;
  char *alias;
  char *type_name;
};

TypeAlias *alias_map = nullptr;
std::string alias_path;

const char kDefaultAliases[] =
    "BOOL      BOOLEAN\r\n"
    "INT       INTEGER\r\n"
    "SHORT     SMALLINT\r\n"
    "LONGINT   BIGINT\r\n"
    "LONG      CLOB\r\n"
    "REAL      FLOAT\r\n"
    "DECIMAL   NUMERIC\r\n"
    "TEXT      VARCHAR\r\n"
    "NCHAR     CHAR\r\n"
    "NVARCHAR  VARCHAR\r\n"
    "NVARCHAR2 VARCHAR\r\n"
    "VARCHAR2  VARCHAR\r\n"
    "NCLOB     CLOB\r\n"
    "PLS_INTEGER INTEGER\r\n"
    "BINARY_INTEGER INTEGER\r\n"
    "BINARY_DOUBLE DOUBLE\r\n"
    "BINARY_FLOAT FLOAT\r\n"
    "RAW BINARY\r\n";

constexpr int MAX_WORD = 270;

bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void free_map() {
  while (alias_map) {
    TypeAlias *next = alias_map->next;
    mc_free(mc_owner(alias_map->alias), alias_map->alias);
    mc_free(mc_owner(alias_map->type_name), alias_map->type_name);
    mc_free(mc_owner(alias_map), alias_map);
    alias_map = next;
  }
}

}  // namespace

// One word, in the current memory context. A word longer than 270 bytes is
// cut there; the rest of it is skipped so that the pairing of the
// following words is kept.
char *read_text(int fd) {
  char c;
  ssize_t n;
  while ((n = read(fd, &c, 1)) == 1 && is_sep(c)) {
  }
  if (n != 1) return nullptr;
  char word[MAX_WORD + 1];
  int len = 0;
  do {
    if (len < MAX_WORD) word[len++] = c;
  } while (read(fd, &c, 1) == 1 && !is_sep(c));
  word[len] = 0;
  return mc_strdup(curr_mem(), word);
}

void load_type_maps(const char *dir) {
  if (dir)
    alias_path = std::string(dir) + "/../SETUP/types.ini";
  else if (alias_path.empty())
    alias_path = "../SETUP/types.ini";
  int fd = open(alias_path.c_str(), O_RDWR);
  if (fd < 0) {
    fd = open(alias_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
    if (fd < 0) return;
    ssize_t w = write(fd, kDefaultAliases, sizeof kDefaultAliases - 1);
    if (w < 0 || lseek(fd, 0, SEEK_SET) < 0) {
      close(fd);
      return;
    }
  }
  free_map();
  TypeAlias **tail = &alias_map;
  MemCtx *mem = curr_mem();
  for (;;) {
    char *alias = read_text(fd);
    if (!alias) break;
    char *type = read_text(fd);
    if (!type) {
      mc_free(mem, alias);
      break;
    }
    auto *node = (TypeAlias *)mc_alloc0(cata_mem, sizeof(TypeAlias));
    node->alias = mc_strdup(cata_mem, alias);
    node->type_name = mc_strdup(cata_mem, type);
    mc_free(mc_owner(alias), alias);
    mc_free(mc_owner(type), type);
    *tail = node;
    tail = &node->next;
  }
  close(fd);
}

const char *xlateSqlType(const char *name) {
  if (!name) return name;
  for (TypeAlias *a = alias_map; a; a = a->next)
    if (astricmp(a->alias, name) == 0) return a->type_name;
  return name;
}
