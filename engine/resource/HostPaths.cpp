/*
 * Turns game paths, file name patterns and command lines into their parts by scanning text alone,
 * keeping no state between calls. A name is first joined to a folder by JoinFullPath, and the
 * resulting full path can then be cut by SplitGamePath into a drive letter and components. Those
 * scans run on Shift-JIS and step over two-byte characters as units, while wildcard matching
 * expects UTF-8 names. DefaultSaveFolder alone looks beyond its arguments, at the environment and
 * the user database, and it creates nothing.
 */
#include "resource/HostPaths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "common/Encoding.h"

namespace orb {
namespace {

bool IsLead(char c) { return IsSjisLeadByte(static_cast<u8>(c)); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence that starts at i, so that '?' takes a whole character; a damaged
// sequence counts byte by byte.
size_t Utf8Length(std::string_view s, size_t i) {
  const u8 c = static_cast<u8>(s[i]);
  size_t length = 1;
  if ((c >> 5) == 0x6) {
    length = 2;
  } else if ((c >> 4) == 0xE) {
    length = 3;
  } else if ((c >> 3) == 0x1E) {
    length = 4;
  }
  // A sequence cut short by the end of the name counts only the bytes left, so GlobMatch never
  // steps past the end.
  return std::min(length, s.size() - i);
}

// Matches without recursion by remembering only the last star, since a later star can absorb
// whatever an earlier one would have. For "*ab" against "aab", 'b' fails on the second 'a', the
// star takes one character, and the retry from there matches.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t starPattern = std::string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += Utf8Length(name, n);
      continue;
    }
    if (p < pattern.size() && LowerAscii(pattern[p]) == LowerAscii(name[n])) {
      ++p;
      ++n;
      continue;
    }
    if (starPattern == std::string_view::npos) return false;
    // Let the last star take one more character and try again from there.
    p = starPattern + 1;
    starName += Utf8Length(name, starName);
    n = starName;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// DefaultSaveFolder puts this value in the folder name, so a change to the hash would send a game
// to a different folder from the one holding its earlier files.
u32 HashPath(std::string_view path) {
  u64 hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (char c : path) {
    hash ^= static_cast<u8>(c);
    hash *= 0x100000001B3ull;
  }
  return static_cast<u32>(hash ^ (hash >> 32));
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  char text[4096];
  if (getpwuid_r(getuid(), &entry, text, sizeof text, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    // pw_dir points into the local text buffer; the returned string copies it before the buffer
    // goes away.
    return found->pw_dir;
  }
  return "/tmp";
}

}  // namespace

// Scans forward because a 0x5C byte seen from the end could be either a separator or the second
// half of a character; only the bytes before it tell.
size_t FindLastSeparator(std::string_view path) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsLead(path[i]) && i + 1 < path.size()) {
      ++i;
    } else if (IsPathSeparator(path[i])) {
      last = i;
    }
  }
  return last;
}

// The empty check is needed: for an empty path size() - 1 wraps around to npos, which would equal
// the "not found" result.
bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && FindLastSeparator(path) == path.size() - 1;
}

bool ContainsColon(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsLead(path[i]) && i + 1 < path.size()) {
      ++i;
    } else if (path[i] == ':') {
      return true;
    }
  }
  return false;
}

// Leaves out untouched when it refuses. The name must not view out's own text, as a join
// overwrites out before appending the name.
FullPathResult JoinFullPath(std::string& out, std::string_view folder, std::string_view name) {
  if (name.size() >= 2 && IsPathSeparator(name[0]) && IsPathSeparator(name[1])) {
    return FullPathResult::Refused;
  }
  if (ContainsColon(name)) {
    if (name.size() > kMaxPathBytes) return FullPathResult::Refused;
    out.assign(name);
    return FullPathResult::Unchanged;
  }
  std::string_view base = folder;
  // With folder "Z:\game\Data\" and name "..\a.bmp", the separator at index 7 ends the parent,
  // giving "Z:\game\a.bmp". Climbing from "Z:\" finds no earlier separator and is refused.
  while (name.size() >= 3 && name[0] == '.' && name[1] == '.' && IsPathSeparator(name[2])) {
    // The folder ends with its separator; the one before it ends the parent.
    std::string_view withoutLast = EndsWithSeparator(base) ? base.substr(0, base.size() - 1) : base;
    const size_t parentEnd = FindLastSeparator(withoutLast);
    if (parentEnd == std::string_view::npos) return FullPathResult::Refused;
    base = base.substr(0, parentEnd + 1);
    name.remove_prefix(3);
  }
  if (!name.empty() && IsPathSeparator(name[0])) name.remove_prefix(1);
  // No separator is inserted between the two, so folder must already end with one. An empty name
  // yields the folder itself.
  if (base.size() + name.size() > kMaxPathBytes) return FullPathResult::Refused;
  out.assign(base);
  out.append(name);
  return FullPathResult::Joined;
}

std::optional<GamePath> SplitGamePath(std::string_view fullPath) {
  if (fullPath.size() < 2 || fullPath[1] != ':') return std::nullopt;
  const char letter = fullPath[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
  GamePath result;
  // Clearing bit 0x20 makes an ASCII letter upper case: 'z' (0x7A) becomes 'Z' (0x5A).
  result.drive = static_cast<char>(letter & ~0x20);
  std::string component;
  auto finish = [&]() {
    if (component.empty() || component == ".") {
      // Doubled separators and "." name the folder they stand in.
    } else if (component == "..") {
      if (!result.components.empty()) result.components.pop_back();
    } else {
      result.components.push_back(component);
    }
    component.clear();
  };
  for (size_t i = 2; i < fullPath.size(); ++i) {
    const char c = fullPath[i];
    if (IsLead(c) && i + 1 < fullPath.size()) {
      component += c;
      component += fullPath[++i];
    } else if (IsPathSeparator(c)) {
      finish();
    } else if (c == ':' || c == '\0') {
      return std::nullopt;
    } else {
      component += c;
    }
  }
  // The last component has no separator after it; when the path ends with one, component is empty
  // and this adds nothing.
  finish();
  return result;
}

// Meant for UTF-8 names: in Shift-JIS the second byte of a character can fall in 'A' to 'Z' and
// would be altered.
std::string FoldCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

bool HasWildcard(std::string_view name) {
  // A plain byte search is enough even for Shift-JIS, whose second bytes start at 0x40, above both
  // '*' and '?'.
  return name.find_first_of("*?") != std::string_view::npos;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // "save.*" matches "save" here, by trying the pattern again as "save".
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
         GlobMatch(pattern.substr(0, pattern.size() - 2), name);
}

// A blank line gives an empty list; otherwise the first element is the program name. A quote left
// open groups up to the end of the line.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size()) return arguments;

  // The program name: quotes group, nothing escapes.
  std::string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (IsLead(c) && i + 1 < line.size()) {
      program += c;
      program += line[++i];
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && isBlank(c)) {
      break;
    } else {
      program += c;
    }
  }
  arguments.push_back(std::move(program));

  while (true) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::string argument;
    quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (IsLead(c) && i + 1 < line.size()) {
        argument += c;
        argument += line[i + 1];
        i += 2;
        continue;
      }
      if (!quoted && isBlank(c)) break;
      if (c == '\\') {
        // The run is counted whole because its meaning depends on what follows. Before a quote,
        // two backslashes give one and leave the quote to group, while three give one and a
        // literal quote.
        size_t count = 0;
        while (i < line.size() && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          argument.append(count / 2, '\\');
          if (count % 2 == 1) {
            argument += '"';
            ++i;
          }
          // An even run leaves the quote to toggle grouping below.
        } else {
          argument.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside a group, "a""b c" yields the single argument a"b c.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      argument += c;
      ++i;
    }
    // Pushed even when empty, so a bare "" still counts as an argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// The folder should come without a trailing '/': with one, the name part falls back to "game" and
// the hash differs.
std::string DefaultSaveFolder(const std::string& gameFolder) {
  std::string dataHome;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    dataHome = xdg;
  } else {
    dataHome = HomeFolder() + "/.local/share";
  }
  while (dataHome.size() > 1 && dataHome.back() == '/') dataHome.pop_back();
  // Without any '/', npos + 1 wraps to 0 and the whole string is the name.
  std::string name = gameFolder.substr(gameFolder.find_last_of('/') + 1);
  if (name.empty()) name = "game";
  char hash[16];
  std::snprintf(hash, sizeof hash, "-%08x", HashPath(gameFolder));
  return dataHome + "/orb/" + name + hash;
}

}  // namespace orb
