// The database-id counter reached from other nodes (id_rfc.cpp).
#pragma once

// Registers the receiver of call 14 (alloc_db_id here) and fills the
// catalog core's rfc_alloc_db_id door with its sender. At start-up, once.
void init_id_rfc();
