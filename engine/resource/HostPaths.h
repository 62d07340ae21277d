#pragma once

// Text rules for game paths and command lines, kept apart from the file system so that they can be
// checked on their own. Every scan is Shift-JIS aware: the second byte of a two-byte character is
// never a separator, colon, dot, quote or wildcard, although it may be 0x5C ('\').

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resource/FileAccess.h"

namespace orb {

constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Position of the last separator, or npos.
size_t FindLastSeparator(std::string_view path);
bool EndsWithSeparator(std::string_view path);
bool ContainsColon(std::string_view path);

// The rule behind MakeFullPath, on a given folder. A name beginning with two separators is
// refused (network names are never game files); one with a colon is used as it stands; leading
// "..\" or "../" climb out of folder one level each; one leading separator is dropped. Results
// longer than kMaxPathBytes are refused.
FullPathResult JoinFullPath(std::string& out, std::string_view folder, std::string_view name);

// An absolute game path cut into its drive letter (upper case) and components, still Shift-JIS.
// Empty components and "." are dropped and ".." removes the component before it, never climbing
// above the drive root, so "Z:\a\..\..\b" is "Z:\b" as on Windows. Fails for paths without a drive
// letter and for components holding a colon or a NUL.
struct GamePath {
  char drive = 0;
  std::vector<std::string> components;
};
std::optional<GamePath> SplitGamePath(std::string_view fullPath);

// ASCII case folding only: the host names are UTF-8, whose multi-byte sequences never contain
// ASCII bytes, and the games only ever vary the case of ASCII letters.
std::string FoldCase(std::string_view name);

bool HasWildcard(std::string_view name);
// Matches a file name (UTF-8) against a pattern with '*' (any run) and '?' (one character),
// ignoring ASCII case. As on Windows, a pattern ending in ".*" also matches names without that
// extension, so "*.*" matches every name.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Splits a Shift-JIS command line into arguments by the Windows rules: spaces and tabs separate,
// double quotes group, 2n backslashes before a quote give n backslashes and the quote toggles
// grouping, 2n+1 give n and a literal quote, other backslashes are literal, and "" inside a group is
// a literal quote (grouping goes on). The program name, as on Windows, only knows grouping quotes:
// backslashes in it are literal, so "C:\Tools\" names a folder-ending path.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The per-user folder that takes the writes of a game whose folder is not writable:
// $XDG_DATA_HOME/orb/<last component>-<hash of the full path> (XDG_DATA_HOME defaulting to
// ~/.local/share). The hash keeps two games that share a folder name apart.
std::string DefaultSaveFolder(const std::string& gameFolder);

}  // namespace orb
