// The rows the crash harnesses write: a row's name, memo and blob are
// functions of its key and version, so that a checker can tell from the key
// and version alone what a whole row must hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarvo::crash {

inline std::string NameOf(int64_t key, int version) {
  return "K" + std::to_string(key) + "v" + std::to_string(version);
}

// Up to 1,499 letters: one block or several of the memo file.
inline std::string NoteOf(int64_t key, int version) {
  const size_t length = size_t((key * 7 + version * 131) % 1500);
  std::string text(length, ' ');
  for (size_t i = 0; i < length; ++i)
    text[i] = char('a' + (key + version + i) % 26);
  return text;
}

// Up to 2,999 bytes of every value.
inline std::string PicOf(int64_t key, int version) {
  const size_t length = size_t((key * 11 + version * 517) % 3000);
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i)
    bytes[i] = char((key * 31 + version * 7 + i) & 0xFF);
  return bytes;
}

} // namespace zarvo::crash
