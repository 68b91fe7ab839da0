// Keystream throughput of the Turing cipher against AES-128-CTR from
// OpenSSL (EVP, encrypting zeros gives its keystream) in the same run, at
// one Turing block (340 bytes) and at a storage block's 8,500 bytes, plus
// the cost of keying a context (once per session, link or encryptor).
// Bytes processed are keystream bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "text/turing.h"

namespace {

const uint8_t kKey[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba,
                          0x98, 0x76, 0x54, 0x32, 0x10, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                          0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

// Whole 340-byte calls filling `bytes` (rounded up to a block).
void BM_TuringKeystream(benchmark::State &state) {
  size_t blocks = ((size_t)state.range(0) + TURING_BLOCK - 1) / TURING_BLOCK;
  std::vector<uint8_t> out(blocks * TURING_BLOCK);
  static TuringCtx ctx;
  turing_key(&ctx, kKey, 32);
  turing_IV(&ctx, nullptr, 0);
  for (auto _ : state) {
    for (size_t i = 0; i < blocks; ++i) turing_gen(&ctx, out.data() + i * TURING_BLOCK);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_TuringKeystream)->Arg(TURING_BLOCK)->Arg(8500)->Arg(1 << 20);

void BM_Aes128CtrKeystream(benchmark::State &state) {
  size_t n = (size_t)state.range(0);
  std::vector<uint8_t> zeros(n, 0), out(n + 16);
  uint8_t iv[16] = {};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kKey, iv) != 1) {
    state.SkipWithError("EVP AES-128-CTR unavailable");
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  for (auto _ : state) {
    int len = 0;
    if (EVP_EncryptUpdate(ctx, out.data(), &len, zeros.data(), (int)n) != 1) {
      state.SkipWithError("EVP_EncryptUpdate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_Aes128CtrKeystream)->Arg(TURING_BLOCK)->Arg(8500)->Arg(1 << 20);

// Key and empty IV of a 32-byte session key: the per-connection set-up.
void BM_TuringKeySetup(benchmark::State &state) {
  static TuringCtx ctx;
  for (auto _ : state) {
    turing_key(&ctx, kKey, 32);
    turing_IV(&ctx, nullptr, 0);
    benchmark::DoNotOptimize(ctx.R);
  }
}
BENCHMARK(BM_TuringKeySetup);

}  // namespace
