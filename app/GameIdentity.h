#pragma once

#include <optional>
#include <string>

namespace orb {

// The identity of a game folder's scripts: a 64-bit FNV-1a hash, in 16 hexadecimal digits, of the
// script folder's files (names and contents, in name order) and of the script archive. A recorded
// input file keeps it beside itself, so a replay against another version of the game can say so.
// Empty when the folder has no scripts to hash or one cannot be read.
std::string GameScriptsIdentity(const std::string& gameFolder);

// Where the identity of the recording FILE is kept: FILE.game.
std::string IdentityFileOf(const std::string& inputFile);

// Writes the identity file of a recording; false with a message on failure.
bool WriteIdentityFile(const std::string& inputFile, const std::string& identity,
                       std::string& error);

// The identity stored beside a recording; nullopt when there is no identity file or it does not
// hold one.
std::optional<std::string> ReadIdentityFile(const std::string& inputFile);

}  // namespace orb
