// The row generator and the file helpers of zbench.
#include "bench/zbench/ZBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zbench {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Each id gives the same row for a given seed, so a check can rebuild any row from its id alone; a
// and b are two chained hashes that supply every field's bits.
void MakeRow(uint64_t seed, int64_t id, TRow& row) {
  const uint64_t a = Mix(seed ^ uint64_t(id));
  const uint64_t b = Mix(a);
  row.Id = int32_t(id);
  row.Cust = int32_t(a % kCustomers);
  // Bits above 20 of a give 0 to 9999999 cents.
  row.Cents = int64_t((a >> 20) % 10000000); // 0.00 .. 99999.99
  // Packs year 2000..2024, month 1..12 and day 1..28 as year*512 + month*32 + day; with b%25=3,
  // month 5, day 10 this is 2003*512+5*32+10 = 1025706.
  row.Day = int32_t((2000 + (b % 25)) * 512 + (1 + (b >> 8) % 12) * 32 + (1 + (b >> 16) % 28));
  // An odd multiplier permutes the 28-bit numbers, so the six letters (26^6
  // > 2^28) differ for every id below 2^28.
  uint32_t key = uint32_t(uint64_t(id) * 2654435761u) & ((1u << 28) - 1);
  // The lowest base-26 digit of key goes last, so the six letters read as key written in base 26.
  for (int i = 5; i >= 0; --i) {
    row.Name[i] = char('A' + key % 26);
    key /= 26;
  }
  // Adds 0 to 9 letters taken from 3-bit steps of b starting at bit 28, so NameLength runs from 6
  // to 15.
  const int extra = int((b >> 24) % 10);
  for (int i = 0; i < extra; ++i)
    row.Name[6 + i] = char('A' + (b >> (28 + 3 * i)) % 26);
  row.NameLength = 6 + extra;
  row.Name[row.NameLength] = 0;
  char* code = row.Code;
  *code++ = 'K';
  // The code is 'K', the first six name letters, the id as ten digits, then 23 filler letters: 40
  // characters in all.
  code = std::copy_n(row.Name, 6, code);
  uint64_t digits = uint64_t(id);
  // The id is padded with leading zeros, e.g. id 42 gives "0000000042"; ids above ten digits keep
  // only their low ten.
  for (int i = 9; i >= 0; --i) {
    code[i] = char('0' + digits % 10);
    digits /= 10;
  }
  code += 10;
  uint64_t filler = Mix(b);
  for (int i = 0; i < 23; ++i) {
    // One hash holds 13 base-26 digits, so the filler is rehashed every 12 letters.
    if (i % 12 == 0) filler = Mix(filler);
    *code++ = char('A' + filler % 26);
    filler /= 26;
  }
  *code = 0;
}

void CopyTree(const std::string& from, const std::string& to) {
  // Clears the target first so that files left from an earlier copy do not survive.
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

void OnThreads(int threads, const std::function<void(int)>& work) {
  std::mutex mutex;
  std::exception_ptr failure;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      try {
        work(t);
      } catch (...) {
        std::lock_guard lock(mutex);
        // Only the first failure is kept; later ones are dropped.
        if (!failure) failure = std::current_exception();
      }
    });
  // Every thread is joined before rethrowing, since destroying a joinable std::thread ends the
  // program.
  for (std::thread& thread : running)
    thread.join();
  if (failure) std::rethrow_exception(failure);
}

void InProcesses(int processes, const std::function<void(int)>& work) {
  std::vector<pid_t> children;
  // Flushes stdio buffers before forking so that pending output is not written again by each
  // child.
  std::fflush(nullptr);
  for (int p = 0; p < processes; ++p) {
    const pid_t child = fork();
    // A failed fork stops the spawning, and the children already started are still waited for
    // below.
    if (child < 0) break;
    if (child == 0) {
      int code = 0;
      try {
        work(p);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "zbench: process %d: %s\n", p, error.what());
        code = 1;
      }
      std::fflush(nullptr);
      // _exit skips the parent's atexit handlers and static destructors in the child.
      _exit(code);
    }
    children.push_back(child);
  }
  // Fewer children than requested counts as a failure.
  bool failed = int(children.size()) != processes;
  for (const pid_t child : children) {
    int status = 0;
    failed |= waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  if (failed) throw std::runtime_error("a child process failed");
}

int64_t LookupId(uint64_t seed, int64_t k, int64_t rows) {
  // Returns an id in 1..rows; rows must be positive.
  return 1 + int64_t(Mix(seed * 31 + 7 + uint64_t(k) * 0x2545F4914F6CDD1Dull) % uint64_t(rows));
}

int32_t RangeStart(uint64_t seed, int64_t k) {
  // The start lies in 0..kCustomers-kRangeWidth, so start+kRangeWidth-1 never passes kCustomers-1.
  return int32_t(Mix(seed * 17 + 3 + uint64_t(k) * 0x9E3779B97F4A7C15ull) %
                 uint64_t(kCustomers - kRangeWidth + 1));
}

namespace {

void ForEachFile(const std::string& dir, const std::function<void(const std::string&)>& visit) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat info {};
    // lstat does not follow symbolic links, so a link is neither entered nor visited.
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode))
      ForEachFile(path, visit);
    else if (S_ISREG(info.st_mode))
      visit(path);
  }
  closedir(listing);
}

// Resident and total pages of the file at `path`.
void Residency(const std::string& path, int64_t& resident, int64_t& total) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  struct stat info {};
  // Empty files are skipped, since a zero-length mmap fails.
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t length = size_t(info.st_size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      // Holds one byte per page, rounded up: 10000 bytes with 4096-byte pages gives 3.
      std::string vector((length + size_t(page) - 1) / size_t(page), '\0');
      if (mincore(map, length, reinterpret_cast<unsigned char*>(vector.data())) == 0) {
        for (char c : vector)
          resident += (c & 1);
        total += int64_t(vector.size());
      }
      munmap(map, length);
    }
  }
  close(fd);
}

} // namespace

std::string DropFileCache(const std::string& dir) {
  int64_t before = 0, after = 0, total = 0, ignored = 0;
  ForEachFile(dir, [&](const std::string& path) {
    Residency(path, before, ignored);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    // Dirty pages are written out first because POSIX_FADV_DONTNEED cannot drop them.
    fsync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    Residency(path, after, total);
  });
  char text[160];
  std::snprintf(text, sizeof text,
                "page cache dropped with posix_fadvise: %lld of %lld pages resident before, "
                "%lld after",
                (long long)before, (long long)total, (long long)after);
  return text;
}

int64_t DiskBytes(const std::string& dir) {
  int64_t bytes = 0;
  ForEachFile(dir, [&](const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) bytes += int64_t(info.st_size);
  });
  return bytes;
}

int64_t BytesReadSoFar() {
  FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  char line[128];
  int64_t value = -1;
  while (std::fgets(line, sizeof line, io) != nullptr) {
    long long number = 0;
    // rchar counts bytes returned by read calls, including those served from the page cache; the
    // result is -1 when the file or the line is missing.
    if (std::sscanf(line, "rchar: %lld", &number) == 1) value = number;
  }
  std::fclose(io);
  return value;
}

double CpuNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User and system time are added; microsecond sums above one million still come out right
  // through the division.
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Now() {
  // Steady clock: only differences between two calls mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace zbench
