// Built-in functions registered with the INTEGER type that are not its
// arithmetic: the bit, shift, HEX and hash functions (int_bits.cpp) and
// the utilities RAND, SRAND, SLEEP, POWER over INTEGERs,
// RAISE_APPLICATION_ERROR, IS_ROLE_MEMBER and CHECK_AUTH (int_util.cpp).
// All have the operator shape (args, res); see types/README.md.
#pragma once

#include <cstdint>

struct ZMVar;

void bit_and_i4(ZMVar *a, ZMVar *r);
void bit_and_i8(ZMVar *a, ZMVar *r);
void bit_or_i4(ZMVar *a, ZMVar *r);
void bit_or_i8(ZMVar *a, ZMVar *r);
void bit_xor_i4(ZMVar *a, ZMVar *r);
void bit_xor_i8(ZMVar *a, ZMVar *r);
void bit_not_i4(ZMVar *a, ZMVar *r);
void bit_not_i8(ZMVar *a, ZMVar *r);
void shift_l_i4(ZMVar *a, ZMVar *r);
void shift_l_i8(ZMVar *a, ZMVar *r);
void shift_r_i4(ZMVar *a, ZMVar *r);
void shift_r_i8(ZMVar *a, ZMVar *r);
void bit_set_i4(ZMVar *a, ZMVar *r);
void bit_set_i8(ZMVar *a, ZMVar *r);
void bit_clr_i4(ZMVar *a, ZMVar *r);
void bit_clr_i8(ZMVar *a, ZMVar *r);
// BIT_TEST gives the INTEGER 1 or 0 for both widths.
void bit_test_i4(ZMVar *a, ZMVar *r);
void bit_test_i8(ZMVar *a, ZMVar *r);
void i8_to_hex(ZMVar *a, ZMVar *r);
// GET_HASH(INTEGER, INTEGER): the 32-bit hash as a non-negative BIGINT.
void get_hash(ZMVar *a, ZMVar *r);
uint32_t get_hash_u32(uint32_t x, uint32_t y);

void rand_func(ZMVar *a, ZMVar *r);
void srand_func(ZMVar *a, ZMVar *r);
void sys_sleep(ZMVar *a, ZMVar *r);
void int_power_i(ZMVar *a, ZMVar *r);
void raise_error(ZMVar *a, ZMVar *r);
void check_role_member(ZMVar *a, ZMVar *r);
void chk_auth(ZMVar *a, ZMVar *r);
void chk_auth1(ZMVar *a, ZMVar *r);
