// The client error reply of the thread's recorded error: "E" (or "W" for a
// level-1 warning), a 4-byte big-endian length counting one terminating
// zero, the text converted from UTF-8 to the client character set `cs`
// (none when `cs` is null or a UTF-8 record) and that zero. Returns false
// when nothing is to be sent (a warning while `send_warning` is off).
//
// Apart from err.h because it converts character sets: it sits above text/,
// raising below it (runtime/README.md). Byte layout in err_reply.cpp.
#pragma once

#include <string>

struct CharSet;
std::string err_reply_text();
bool err_make_reply(std::string &out, const std::string &text, bool warning);
bool err_reply(std::string &out, const CharSet *cs = nullptr);
