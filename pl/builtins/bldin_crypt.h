// AES encryption and decryption of a binary value under a caller's key,
// mode word and initialisation vector.
#pragma once

struct ZMVar;

void bldin_enctypt1(ZMVar *args, ZMVar *res);
void bldin_dectypt1(ZMVar *args, ZMVar *res);
