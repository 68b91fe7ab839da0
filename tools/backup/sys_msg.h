// Messages of the system backup and restore: an "M" information message
// to the session's client (none without a connection) and the console.
#pragma once

void sys_client_msg(const char *text);
// Translated, to the client and as a console line ending "\r\n".
void sys_client_console_msg(const char *text);
