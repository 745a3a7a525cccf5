// Text comparison rates: the national comparison of two 20-character texts
// beside memcmp, strcasecmp and SQLite's case-insensitive comparison of the
// same texts, and the typed comparison of stored String and Integer values
// (the inner loop of index key ordering).
#include "engine/ZrvCollation.h"
#include "engine/ZrvTypes.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <sqlite3.h>
#include <strings.h>
#include <vector>

namespace {

using namespace zarvo;

// Equal up to the last character; the second differs in case throughout.
constexpr char kPlainA[] = "Schmidt, Johannes 42";
constexpr char kPlainB[] = "SCHMIDT, JOHANNES 43";
// Accented letters where the texts differ, so the folding table is used.
constexpr char kAccentA[] = "M\xFCller-L\xFC"
                            "denscheidt1";
constexpr char kAccentB[] = "M\xDCLLER-L\xDC"
                            "DENSCHEIDT2";
static_assert(sizeof kPlainA == 21 && sizeof kPlainB == 21 && sizeof kAccentA == 21 &&
              sizeof kAccentB == 21);

void SetRate(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_National(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(CompareNational(kPlainA, 20, kPlainB, 20, 0));
  SetRate(state);
}
BENCHMARK(BM_National);

void BM_NationalSameCase(benchmark::State& state) {
  const char b[] = "Schmidt, Johannes 43";
  for (auto _ : state)
    benchmark::DoNotOptimize(CompareNational(kPlainA, 20, b, 20, 0));
  SetRate(state);
}
BENCHMARK(BM_NationalSameCase);

void BM_NationalAccented(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(CompareNational(kAccentA, 20, kAccentB, 20, 0));
  SetRate(state);
}
BENCHMARK(BM_NationalAccented);

void BM_NationalWide(benchmark::State& state) {
  std::u16string a, b;
  for (int i = 0; i < 20; ++i) {
    a += char16_t(uint8_t(kPlainA[i]));
    b += char16_t(uint8_t(kPlainB[i]));
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(CompareNational(a, b, 0));
  SetRate(state);
}
BENCHMARK(BM_NationalWide);

void BM_Memcmp(benchmark::State& state) {
  const char* a = kPlainA;
  const char* b = kPlainB;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(std::memcmp(a, b, 20));
  }
  SetRate(state);
}
BENCHMARK(BM_Memcmp);

void BM_Strcasecmp(benchmark::State& state) {
  const char* a = kPlainA;
  const char* b = kPlainB;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(strcasecmp(a, b));
  }
  SetRate(state);
}
BENCHMARK(BM_Strcasecmp);

void BM_SqliteStrnicmp(benchmark::State& state) {
  const char* a = kPlainA;
  const char* b = kPlainB;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(sqlite3_strnicmp(a, b, 20));
  }
  SetRate(state);
}
BENCHMARK(BM_SqliteStrnicmp);

// Stored String values of a 20-character column at level 4 (length byte and
// characters, null byte last).
void BM_TypedString(benchmark::State& state) {
  std::vector<uint8_t> a(22, 0), b(22, 0);
  a[0] = b[0] = 20;
  std::memcpy(a.data() + 1, kPlainA, 20);
  std::memcpy(b.data() + 1, kPlainB, 20);
  a[21] = b[21] = 1;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        CompareStoredValues(TZrvColumnKind::String, a.data(), b.data(), 22, true, 4));
  SetRate(state);
}
BENCHMARK(BM_TypedString);

void BM_TypedInteger(benchmark::State& state) {
  const uint8_t a[5] = {0x10, 0x20, 0x30, 0x40, 1}, b[5] = {0x11, 0x20, 0x30, 0x40, 1};
  for (auto _ : state)
    benchmark::DoNotOptimize(CompareStoredValues(TZrvColumnKind::Integer, a, b, 5, true, 4));
  SetRate(state);
}
BENCHMARK(BM_TypedInteger);

} // namespace

BENCHMARK_MAIN();
