// Console message localisation: texts are written in English in the code
// and passed through get_xmsg before printing; with the `is_zh` setting on,
// a text that has a Chinese counterpart in the built-in table is replaced by
// it. The table is built once by init_xmsg_htab and read without locks.
#pragma once

void init_xmsg_htab();
const char *get_xmsg(const char *text);
int xmsg_hash_key(const char *text);
// printf to standard output of the localised format.
void xmsg_printf(const char *fmt, ...);
