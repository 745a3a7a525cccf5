// Throughput of the table ciphers on record-sized and block-sized buffers,
// beside libcrypto's own single-buffer CBC through EVP in the same process.
//
// Each ZarvoDB iteration is one Encrypt or Decrypt call as the data file and
// the blob files make it: the chain restarts from the IV, whole blocks go
// through CBC and a tail (if any) costs one more block operation. The EVP
// peer restarts its IV and transforms the whole-block part of the same
// buffer; the difference is the price of the per-call restart and the tail.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "storage/ZrvDCPEncryption.h"
#include "storage/ZrvFastEncryption.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <vector>

namespace zarvo {
namespace {

const std::vector<int64_t> kSizes = {100, 1000, 8192, 65535};

constexpr std::u16string_view kPassword = u"benchmark password";

void Zarvo(benchmark::State& state, TZrvEncryption& cipher, bool encrypt) {
  std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
  for (auto _ : state) {
    if (encrypt)
      cipher.Encrypt(data.data(), data.size());
    else
      cipher.Decrypt(data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Aes_Encrypt(benchmark::State& s) {
  TZrvRijndaelEncryption c(kPassword);
  Zarvo(s, c, true);
}
void BM_Aes_Decrypt(benchmark::State& s) {
  TZrvRijndaelEncryption c(kPassword);
  Zarvo(s, c, false);
}
void BM_Blowfish_Encrypt(benchmark::State& s) {
  TZrvBlowfishEncryption c(kPassword);
  Zarvo(s, c, true);
}
void BM_Blowfish_Decrypt(benchmark::State& s) {
  TZrvBlowfishEncryption c(kPassword);
  Zarvo(s, c, false);
}
void BM_Fast_Encrypt(benchmark::State& s) {
  TZrvFastEncryption c(PasswordHash(kPassword));
  Zarvo(s, c, true);
}
void BM_Fast_Decrypt(benchmark::State& s) {
  TZrvFastEncryption c(PasswordHash(kPassword));
  Zarvo(s, c, false);
}

// libcrypto's CBC through EVP: one context, IV restarted per buffer.
void Evp(benchmark::State& state, const char* name, bool encrypt) {
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
      EVP_CIPHER_fetch(nullptr, name, nullptr), EVP_CIPHER_free);
  if (!cipher) {
    state.SkipWithError("cipher not available in libcrypto's loaded providers");
    return;
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {};
  EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key, iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  const int block = EVP_CIPHER_get_block_size(cipher.get());
  const int length = int(state.range(0)) / block * block;
  std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
  for (auto _ : state) {
    int written = 0;
    EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv, -1);
    EVP_CipherUpdate(ctx.get(), data.data(), &written, data.data(), length);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * length);
}

void BM_EvpAesCbc_Encrypt(benchmark::State& s) {
  Evp(s, "AES-128-CBC", true);
}
void BM_EvpAesCbc_Decrypt(benchmark::State& s) {
  Evp(s, "AES-128-CBC", false);
}
// Blowfish lives in the legacy provider; main loads it for this peer only.
void BM_EvpBlowfishCbc_Encrypt(benchmark::State& s) {
  Evp(s, "BF-CBC", true);
}
void BM_EvpBlowfishCbc_Decrypt(benchmark::State& s) {
  Evp(s, "BF-CBC", false);
}

BENCHMARK(BM_Aes_Encrypt)->ArgsProduct({kSizes});
BENCHMARK(BM_EvpAesCbc_Encrypt)->ArgsProduct({kSizes});
BENCHMARK(BM_Aes_Decrypt)->ArgsProduct({kSizes});
BENCHMARK(BM_EvpAesCbc_Decrypt)->ArgsProduct({kSizes});
BENCHMARK(BM_Blowfish_Encrypt)->ArgsProduct({kSizes});
BENCHMARK(BM_EvpBlowfishCbc_Encrypt)->ArgsProduct({kSizes});
BENCHMARK(BM_Blowfish_Decrypt)->ArgsProduct({kSizes});
BENCHMARK(BM_EvpBlowfishCbc_Decrypt)->ArgsProduct({kSizes});
BENCHMARK(BM_Fast_Encrypt)->ArgsProduct({kSizes});
BENCHMARK(BM_Fast_Decrypt)->ArgsProduct({kSizes});

} // namespace
} // namespace zarvo

int main(int argc, char** argv) {
  // Loading a provider explicitly stops the default one from loading by
  // itself, so both are loaded.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* defaults = OSSL_PROVIDER_load(nullptr, "default");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (legacy) OSSL_PROVIDER_unload(legacy);
  if (defaults) OSSL_PROVIDER_unload(defaults);
  return 0;
}
