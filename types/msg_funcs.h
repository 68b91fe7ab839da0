// WRITE_MSG and SEND_MSG: messages from statements and procedures.
//
// WRITE_MSG(text) writes a TRACE.LOG line tagged "PROC_WRITE" with the text
// in UTF-8, taken literally ("%" is no format); the log writer escapes the
// bytes that would end a column or a line, so a text cannot forge a log
// record. SEND_MSG(text) sends the client of the current session the byte
// "M", a 4-byte big-endian length and the text in the client's set, then
// flushes. A NULL text is the four letters NULL. Both give true; SEND_MSG
// gives false on a thread that serves no session (nobody to send to).
#pragma once

struct ZMVar;

void write_msg(ZMVar *a, ZMVar *r);
void send_msg(ZMVar *a, ZMVar *r);
