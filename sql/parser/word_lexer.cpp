// The hook through which a full-text index would load the word lexer named
// in its definition. No word lexer is built in: load_lexer answers null for
// every name and free_lexer does nothing. Unrelated to the SQL lexer.
#include "sql/parser/word_lexer.h"

Lexer *load_lexer(const char *) { return nullptr; }

void free_lexer(Lexer *) {}
