// ENCRYPT TABLE, USER and DATABASE, and CREATE ENCRYPTOR. A table's
// stores (data, large objects, indexes) are marked with an encryptor, its
// catalog row updated, and a checkpoint taken once the change commits so
// that it reaches the data files. A user's or a database's encryptor is
// recorded in its row and cache (a user's live sessions take it too);
// with CASCADE each of its tables is encrypted first, FORCE replacing
// another encryptor, each changed table checkpointed before the next.
// Only encryptor numbers and names pass through here, never keys, except
// CREATE ENCRYPTOR's, which goes straight to the encryptor table.
#pragma once

#include "sql/nodes/nodes.h"

struct Table;

void ddl_encrypt(EncryptStmt *stmt);
void ddl_encry_table(EncryptStmt *stmt);
void ddl_encry_user(EncryptStmt *stmt);
void ddl_encry_database(EncryptStmt *stmt);
void ddl_cre_encryptor(CreateEncryptStmt *stmt);
// Marks every store of an ordinary table with the encryptor; a table of
// another type is left alone. True.
bool encry_table(Table *tab, int encry_id);
