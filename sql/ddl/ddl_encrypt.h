// ENCRYPT TABLE: a table's stores (data, large objects, indexes) marked
// with an encryptor, its catalog row updated, and a checkpoint after the
// commit so that the change reaches the data files. ENCRYPT DATABASE sets
// the database's encryptor (row and cache); its CASCADE form and ENCRYPT
// USER answer 245 before they change anything (the sessions' encryptor
// is out of this layer's reach so far).
#pragma once

#include "sql/nodes/nodes.h"

struct Table;

void ddl_encrypt(EncryptStmt *stmt);
void ddl_encry_table(EncryptStmt *stmt);
void ddl_encry_database(EncryptStmt *stmt);
// Marks every store of an ordinary table with the encryptor; a table of
// another type is left alone. True.
bool encry_table(Table *tab, int encry_id);
