/*
 * Checks a location the user gave before a database is opened on it. It returns an empty string
 * when the location is acceptable and otherwise a message naming the location and its problem;
 * nothing is written.
 */
#include "client/ZrvDatabaseLocation.h"

#include <filesystem>
#include <fstream>

namespace zarvo::client {

std::string DatabaseLocationProblem(std::string_view location) {
  // A ';' marks a server address, which is left to the server to check.
  if (location.find(';') != std::string_view::npos) return {};
  if (location.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return "no database location given";
  const std::string path(location);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found)
    return "database folder \"" + path + "\" not found";
  if (std::filesystem::is_directory(status)) return {};
  if (std::filesystem::is_regular_file(status)) {
    unsigned char head[4] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(head), sizeof head);
    const uint32_t signature = uint32_t(head[0]) | uint32_t(head[1]) << 8 |
                               uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    // The four bytes are joined least significant first, and all four must have been read, so a
    // file shorter than four bytes is refused.
    if (file.gcount() == std::streamsize(sizeof head) && signature == kSingleFileSignature)
      return {};
    return "\"" + path +
           "\" is a file, not a database: give its folder, or a single-file database (.zrvd)";
  }
  if (error) return "\"" + path + "\" cannot be read (" + error.message() + ")";
  return "\"" + path + "\" is neither a database folder nor a single-file database";
}

} // namespace zarvo::client
