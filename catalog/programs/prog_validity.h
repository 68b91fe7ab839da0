// The validity task (type 14): a stored program whose load failed, or a
// package whose body state changed, gets its VALID (or a package's
// ALL_OK) written by a task worker in a transaction of its own, so the
// opener's statement neither waits for nor rolls back the change.
//
// Only a row that still exists under the reported id is written, and a
// procedure's only while its CREATE_TIME is the one reported: a program
// dropped or replaced in between is left alone. Kinds without a
// definition table (an index) are ignored.
//
// Errors are traced ("VALIDITY") and end the task; nothing is retried.
#pragma once

struct ValidityRec;

// Writes the change one record asks for (the task body, minus freeing the
// record and the transaction); true when a row changed.
bool apply_validity(const ValidityRec &rec);
// Registers the task handler (start-up, boot thread).
void install_validity_task();
