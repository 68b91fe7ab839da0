// The full-text word-lexer hook (see word_lexer.cpp).
#pragma once

struct Lexer;

Lexer *load_lexer(const char *name);
void free_lexer(Lexer *lexer);
