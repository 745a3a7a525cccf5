// Checking a database location before a connection is opened on it.
//
// A local database is a folder of table files or a single-file database
// (a container file whose first four bytes are its signature). The engine
// treats any other file as a member of the folder it lies in and opens that
// folder, writing the folder's control file there; and an empty location
// means the current folder. Programs that take a location from their user
// (the shell, the workbench) check it here first, so that a mistyped name
// or a picture given by mistake is refused with a message that says what is
// wrong, and nothing is written.
//
// Pure functions over the file system, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo::client {

// The first four bytes of a single-file database, little-endian (the
// engine's container signature).
inline constexpr uint32_t kSingleFileSignature = 0x39E47581;

// "" when `location` can be opened as a database: an existing folder, a
// file that starts with the single-file signature, or a server address (a
// location containing ";", checked by the server). Otherwise a message
// naming the location and what is wrong with it:
//   no database location given (an empty or blank location)
//   database folder "/x/y" not found
//   "/x/pic.jpg" is a file, not a database: give its folder, or a
//   single-file database (.zrvd)
std::string DatabaseLocationProblem(std::string_view location);

} // namespace zarvo::client
