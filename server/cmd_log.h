// The command log "./ZMLOG/COMMAND.LOG": one record per client request
// while the setting reg_command is on. Fields end with 0x1F 0x09, a record
// with 0x1E 0x0D 0x0A: node, database, user ("NULL" when empty), session,
// client address, local time, the statement text in UTF-8 (first 16,384
// characters) and, for a request with parameters, " {PN=n,GN=r " and one
// item per first-row parameter, then "}".
//
// User text cannot forge a field or a record: 0x1E and 0x1F are dropped
// from logged text, and CR/LF written as blanks. Passwords are masked: the
// text after IDENTIFIED BY up to the next blank, and the values of the
// parameters of such a statement, are written as "******".
//
// cmd_log_mutex serialises whole records and the file's rolling at
// errlog_size MiB into COMMAND_yy_mm_dd_hh_mi_ss.LOG. File errors drop the
// record silently.
#pragma once

#include <string>

struct DBC;
struct ZMParam;

void open_command_log();
void close_command_log();
// Closes the log when it is open (reg_command found off).
void close_command_log_if_open();
// Writes one record (the setting reg_command takes the plain name).
void reg_command_log(DBC *s, const char *text, int len);

// The record text after the time field, for tests: statement and
// parameters as they would be written.
std::string cmd_log_text(DBC *s, const char *text, int len, const ZMParam *params, int count, int rows);
