// The text-token built-ins (rows BLDIN_TOKENS1 and BLDIN_TOKENS2): a text
// split by a vocable dictionary (storage/ftidx/voc.h) into records of four
// fields appended to a nested table: the word's bytes, then its byte
// offset in the text (TOKENS1, one record per occurrence) or its number of
// occurrences (TOKENS2, one record per distinct word), its length, and a
// field left NULL.
//
// Arguments: 0 the dictionary's name (session character set), 1 the text,
// 2 the collection (a reference to it, or the cell), 3 the splitter's
// options. A NULL or empty name, a dictionary that cannot be loaded, a
// NULL text or a collection cell holding nothing append nothing and raise
// nothing; a collection that is not a nested table raises 1258.
#pragma once

struct ZMVar;

void ctx_doc_tokens1(ZMVar *args, ZMVar *res);
void ctx_doc_tokens2(ZMVar *args, ZMVar *res);
