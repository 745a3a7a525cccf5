// Helpers of the lock-file tests: raw file bytes, expected images written out
// byte by byte, and a child process that plays one session through the
// zrvlock program.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zarvo::test {

using TBytes = std::vector<uint8_t>;

inline TBytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void Le(TBytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    out.push_back(uint8_t(value >> (8 * i)));
}

// The 26 header bytes, field by field.
inline TBytes NetHeader(uint64_t changes, int indexes, int lockState, int waiting, int upgrades,
                        int slots, int active) {
  TBytes out;
  Le(out, 0x834BCF55, 4);
  Le(out, 5, 2);
  Le(out, changes, 8);
  Le(out, uint16_t(indexes), 2);
  Le(out, uint16_t(int16_t(lockState)), 2);
  Le(out, uint16_t(waiting), 2);
  Le(out, uint16_t(upgrades), 2);
  Le(out, uint16_t(slots), 2);
  Le(out, uint16_t(active), 2);
  return out;
}

// The 56 bytes of a slot; `name` in Windows-1252.
inline TBytes NetSlot(uint32_t owner, const std::string& name, int held, int wanted, int record,
                      int live = 255) {
  TBytes out;
  Le(out, owner, 4);
  Le(out, 0, 4);
  out.push_back(uint8_t(name.size()));
  for (size_t i = 0; i < 40; ++i)
    out.push_back(i < name.size() ? uint8_t(name[i]) : 0);
  out.push_back(uint8_t(held));
  out.push_back(uint8_t(wanted));
  Le(out, uint32_t(record), 4);
  out.push_back(uint8_t(live));
  return out;
}

inline TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline TBytes Slice(const TBytes& bytes, size_t start, size_t count) {
  if (start >= bytes.size()) return {};
  return TBytes(bytes.begin() + long(start),
                bytes.begin() + long(std::min(bytes.size(), start + count)));
}

// One session in a child process: fork + exec of zrvlock, commands over a
// pipe, one answer line per command.
class LockSession {
public:
  LockSession(const std::string& table, uint32_t owner, const std::string& user)
      : LockSession({"session", table, std::to_string(owner), user}) {}
  // zrvlock with `arguments` (its mode first).
  explicit LockSession(const std::vector<std::string>& arguments) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) std::abort();
    FPid = fork();
    if (FPid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      close(toChild[1]);
      close(fromChild[0]);
      std::vector<char*> argv{const_cast<char*>("zrvlock")};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(ZARVO_LOCK_PROGRAM, argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    FIn = toChild[1];
    FOut = fromChild[0];
  }
  ~LockSession() {
    close(FIn);
    close(FOut);
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }

  // Sends a command and waits for its answer.
  std::string Ask(const std::string& command) {
    Send(command);
    return Answer();
  }
  void Send(const std::string& command) {
    const std::string line = command + "\n";
    if (write(FIn, line.data(), line.size()) != ssize_t(line.size())) return;
  }
  std::string Answer() {
    std::string line;
    char c;
    while (read(FOut, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  void Kill() {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
};

} // namespace zarvo::test
