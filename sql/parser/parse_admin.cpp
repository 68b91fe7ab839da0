// Node makers of the administration rules (gram.y section 8): cluster,
// debugger, backup, restore and import, encryption, variables, hints and
// full-text patterns, tablespaces and databases. Texts that name files,
// paths, keys or messages are converted to UTF-8 as the rules say.
#include <cstdio>
#include <cstdlib>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "sql/parser/parse_actions.h"
#include "sql/parser/parse_svc.h"

namespace {

void *alloc0(uint32_t size) { return mc_alloc0(curr_mem(), size); }

}  // namespace

Node *make_alter_clu(int action, int node_id, char *describe) {
  auto *n = make_node<AlterCluStmt>();
  n->action = action;
  n->node_id = node_id;
  n->describe = describe;
  return (Node *)n;
}

Node *make_shutdown(int restart, int immediate) {
  auto *n = make_node<ShutdownStmt>();
  n->restart = restart;
  n->immediate = immediate;
  return (Node *)n;
}

Node *make_trace(int action) {
  auto *n = make_node<TraceStmt>();
  n->action = action;
  return (Node *)n;
}

Node *make_trace_at(int action, int position, char *name) {
  auto *n = (TraceStmt *)make_trace(action);
  n->position = position;
  n->name = name;
  return (Node *)n;
}

void *make_trans_range(int64_t from, int64_t to) {
  auto *r = (TransRange *)alloc0(sizeof(TransRange));
  r->from = from;
  r->to = to;
  return r;
}

// A transaction number too large for ICONST: blanks, one "-", then the
// digits up to the first non-digit (a fraction is ignored).
int64_t trans_no(const char *text) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = *p == '-';
  if (neg) ++p;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + (uint64_t)(*p - '0');
  return neg ? (int64_t)(0 - v) : (int64_t)v;
}

void *make_backup_path(int append, char *path) {
  auto *b = (BackupPath *)alloc0(sizeof(BackupPath));
  b->append = append;
  b->path = svc_db_to_utf8(path);
  return b;
}

Node *make_backup(int target, char *name, TransRange *range, BackupPath *path, char *encryptor,
                  int compress, int parallel) {
  auto *n = make_node<BackupStmt>();
  n->target = target;
  n->name = name;
  if (range) {
    n->from_trans = range->from;
    n->to_trans = range->to;
  }
  if (path) {
    n->append = path->append;
    n->path = path->path;
  }
  n->encryptor = encryptor;
  n->compress = compress;
  n->parallel = parallel;
  return (Node *)n;
}

Node *make_import(int kind, int append_mode, char *name, char *line_term, char *field_term,
                  int reindex, int import_mode, int parallel) {
  auto *n = make_node<ImportStmt>();
  n->kind = kind;
  n->append_mode = append_mode;
  n->name = name;
  n->line_term = line_term;
  n->field_term = field_term;
  n->reindex = reindex;
  n->import_mode = import_mode;
  n->parallel = parallel;
  return (Node *)n;
}

Node *make_restore(int kind, char *name, char *new_name, char *path, char *encryptor,
                   int parallel) {
  auto *n = make_node<ImportStmt>();
  n->kind = kind;
  n->name = name;
  n->new_name = new_name;
  n->path = svc_db_to_utf8(path);
  n->encryptor = encryptor;
  n->parallel = parallel;
  return (Node *)n;
}

namespace {

Node *make_encrypt(int target, char *name, int cascade, int force) {
  auto *n = make_node<EncryptStmt>();
  n->target = target;
  n->name = name;
  n->cascade = cascade;
  n->force = force;
  return (Node *)n;
}

}  // namespace

Node *make_encrypt_no(int target, char *name, int number, int cascade, int force) {
  // Compared unsigned, so negative numbers fail too. The position is the
  // one the thread already holds.
  if ((uint32_t)number < 2 || (uint32_t)number > 255) add_parse_error(1170);
  auto *n = (EncryptStmt *)make_encrypt(target, name, cascade, force);
  n->encryptor_no = number;
  return (Node *)n;
}

Node *make_encrypt_by(int target, char *name, char *encryptor, int cascade, int force) {
  auto *n = (EncryptStmt *)make_encrypt(target, name, cascade, force);
  n->encryptor = svc_db_to_utf8(encryptor);
  return (Node *)n;
}

Node *make_var_set(char *name, char *value) {
  auto *n = make_node<VariableSetStmt>();
  n->name = name;
  n->value = value;
  return (Node *)n;
}

Node *make_var_show(char *name) {
  auto *n = make_node<VariableShowStmt>();
  n->name = name;
  return (Node *)n;
}

char *int_text(int32_t value, int negate) {
  char buf[16];
  int64_t v = negate ? -(int64_t)value : value;
  snprintf(buf, sizeof buf, "%lld", (long long)v);
  return pstrdup(buf);
}

Node *make_recompile(int obj_type, char *name) {
  auto *n = make_node<RecompileStmt>();
  n->obj_type = obj_type;
  n->name = name;
  return (Node *)n;
}

Node *make_profile_item(int kind, int value) {
  auto *n = (ProfileItem *)newNode(sizeof(ProfileItem), (NodeTag)kind);
  n->value = value;
  return (Node *)n;
}

Node *make_assistant(int kind, char *table, char *index) {
  auto *n = make_node<AssistantStmt>();
  n->kind = kind;
  if (table) n->tables = lappend(nullptr, table);
  if (index) n->indexes = lappend(nullptr, index);
  return (Node *)n;
}

Node *make_text_pattern(char op, Node *left, Node *right) {
  auto *n = make_node<TextPattern>();
  n->op = op;
  n->left = left;
  n->right = right;
  return (Node *)n;
}

int64_t make_size(int32_t n, int32_t unit) { return (int64_t)n * unit; }

DataFileRec *make_data_file(char *path, int64_t size, int64_t next, int64_t max_size) {
  auto *f = (DataFileRec *)alloc0(sizeof(DataFileRec));
  f->path = svc_db_to_utf8(path);
  f->size = size;
  f->next = next;
  f->max_size = max_size;
  return f;
}

Node *make_alter_space(char *space, int node_id, char action, DataFileRec *file) {
  auto *n = make_node<AlterspacStmt>();
  n->space_name = space;
  n->node_id = node_id;
  n->action = action;
  n->file = file;
  return (Node *)n;
}

void set_db_limit(CreatedbStmt *db, int which, int32_t value) {
  switch (which) {
    case 1: db->max_users = value; break;
    case 2: db->max_connects = value; break;
    case 3: db->max_tables = value; break;
    case 4: db->max_views = value; break;
    case 5: db->max_sequences = value; break;
    case 6: db->max_triggers = value; break;
    case 7: db->max_procedures = value; break;
    case 8: db->max_packages = value; break;
    case 9: db->max_types = value; break;
    default: db->max_jobs = value; break;
  }
}

// The field is 32-bit: a product that does not fit is refused rather than
// wrapped into a wrong limit.
int32_t db_max_size(int32_t n, int32_t unit, const PSQL_YYLTYPE &loc) {
  int64_t v = (int64_t)n * unit;
  if (v > INT32_MAX || v < INT32_MIN) {
    set_err_pos(loc);
    add_parse_error(ERR_DATA_LEN);
    return 0;
  }
  return (int32_t)v;
}
