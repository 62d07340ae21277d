#include "settings/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/AtomicFile.h"
#include "common/Encoding.h"

namespace orb {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A quoted text at the start of s with \\ and \" escapes; s is left after the closing quote.
std::optional<std::string> TakeQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return std::nullopt;
      c = s[++i];
    }
    out += c;
  }
  return std::nullopt;
}

// "xx,xx,..." with optional spaces; an empty list is an empty value.
std::optional<std::vector<u8>> ParseHexList(std::string_view s) {
  std::vector<u8> bytes;
  s = Trim(s);
  if (s.empty()) return bytes;
  while (true) {
    size_t comma = s.find(',');
    std::string_view item = Trim(s.substr(0, comma));
    if (item.size() != 2) return std::nullopt;
    int high = HexValue(item[0]);
    int low = HexValue(item[1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<u8>(high * 16 + low));
    if (comma == std::string_view::npos) return bytes;
    s.remove_prefix(comma + 1);
  }
}

std::optional<StoreValue> ParseValueLine(std::string_view line) {
  StoreValue value;
  std::optional<std::string> name = TakeQuoted(line);
  if (!name || name->empty()) return std::nullopt;
  value.name = std::move(*name);
  line = Trim(line);
  if (line.empty() || line.front() != '=') return std::nullopt;
  line = Trim(line.substr(1));
  if (!line.empty() && line.front() == '"') {
    std::optional<std::string> text = TakeQuoted(line);
    if (!text || !Trim(line).empty()) return std::nullopt;
    std::optional<std::string> sjis = Utf8ToCp932(*text);
    if (!sjis) return std::nullopt;
    value.type = StoreValueType::String;
    value.data.assign(sjis->begin(), sjis->end());
    value.data.push_back(0);
    return value;
  }
  constexpr std::string_view kBinary = "hex:";
  constexpr std::string_view kStringBytes = "hex(1):";
  std::string_view list;
  if (line.starts_with(kBinary)) {
    value.type = StoreValueType::Binary;
    list = line.substr(kBinary.size());
  } else if (line.starts_with(kStringBytes)) {
    value.type = StoreValueType::String;
    list = line.substr(kStringBytes.size());
  } else {
    return std::nullopt;
  }
  std::optional<std::vector<u8>> bytes = ParseHexList(list);
  if (!bytes) return std::nullopt;
  value.data = std::move(*bytes);
  return value;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

void AppendHex(std::string& out, std::span<const u8> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 15];
  }
}

// The readable form of a string value, when it is one NUL-terminated Shift-JIS text that converts
// to UTF-8 and back unchanged and holds no control characters; otherwise the bytes are written.
std::optional<std::string> ReadableText(std::span<const u8> data) {
  if (data.empty() || data.back() != 0) return std::nullopt;
  std::string_view sjis(reinterpret_cast<const char*>(data.data()), data.size() - 1);
  for (char c : sjis) {
    if (static_cast<u8>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  std::optional<std::string> utf8 = Cp932ToUtf8(sjis);
  if (!utf8) return std::nullopt;
  std::optional<std::string> back = Utf8ToCp932(*utf8);
  if (!back || *back != sjis) return std::nullopt;
  return utf8;
}

}  // namespace

StoreContents ParseStoreText(std::string_view text) {
  StoreContents contents;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') continue;
    std::optional<StoreValue> value = ParseValueLine(line);
    if (!value) {
      contents.unreadableLines.emplace_back(line);
      continue;
    }
    bool replaced = false;
    for (StoreValue& existing : contents.values) {
      if (SameName(existing.name, value->name)) {
        existing = std::move(*value);
        replaced = true;
        break;
      }
    }
    if (!replaced) contents.values.push_back(std::move(*value));
  }
  return contents;
}

std::string FormatStoreText(std::string_view keyPath, const StoreContents& contents) {
  std::string out = "; orb player settings: the values of the registry key ";
  out += Cp932ToUtf8Lossy(keyPath);
  out += "\n; \"Name\"=hex:.. binary, \"Name\"=\"text\" string, \"Name\"=hex(1):.. string bytes\n[";
  out += Cp932ToUtf8Lossy(keyPath);
  out += "]\n";
  for (const StoreValue& value : contents.values) {
    AppendQuoted(out, value.name);
    out += '=';
    if (value.type == StoreValueType::String) {
      if (std::optional<std::string> text = ReadableText(value.data)) {
        AppendQuoted(out, *text);
      } else {
        out += "hex(1):";
        AppendHex(out, value.data);
      }
    } else {
      out += "hex:";
      AppendHex(out, value.data);
    }
    out += '\n';
  }
  for (const std::string& line : contents.unreadableLines) {
    out += "; unreadable: ";
    out += line;
    out += '\n';
  }
  return out;
}

std::string StoreFolderName(std::string_view keyPath) {
  // Components split at '\' bytes that are not the second byte of a Shift-JIS character.
  std::vector<std::string_view> components;
  size_t start = 0;
  size_t i = 0;
  while (true) {
    if (i >= keyPath.size()) {
      if (keyPath.size() > start) components.push_back(keyPath.substr(start));
      break;
    }
    if (IsSjisLeadByte(static_cast<u8>(keyPath[i]))) {
      i += 2;
      continue;
    }
    if (keyPath[i] == '\\') {
      // "\MIRANTE" and "a\\b" name the same keys as without the extra separators.
      if (i > start) components.push_back(keyPath.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  std::string name;
  for (std::string_view component : components) {
    if (!name.empty()) name += '.';
    for (char c : component) {
      u8 b = static_cast<u8>(c);
      bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                   b == '-' || b == '_';
      if (plain) {
        name += c;
      } else {
        name += '%';
        name += "0123456789ABCDEF"[b >> 4];
        name += "0123456789ABCDEF"[b & 15];
      }
    }
  }
  return name.empty() ? "%5C" : name;
}

std::optional<std::string> DefaultStoreFolder(std::string_view keyPath) {
  std::filesystem::path base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    base = std::filesystem::path(home) / ".config";
  }
  return (base / "orb" / StoreFolderName(keyPath)).string();
}

std::string SettingsStore::FilePath() const {
  return (std::filesystem::path(m_folder) / kStoreFileName).string();
}

StoreOpenResult SettingsStore::Open() {
  m_contents = {};
  int fd = ::open(FilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? StoreOpenResult::Missing : StoreOpenResult::Unreadable;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<u64>(info.st_size) > kMaxStoreFileBytes) {
    ::close(fd);
    return StoreOpenResult::Unreadable;
  }
  std::string text;
  char chunk[4096];
  while (true) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return StoreOpenResult::Unreadable;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
    if (text.size() > kMaxStoreFileBytes) {
      ::close(fd);
      return StoreOpenResult::Unreadable;
    }
  }
  ::close(fd);
  m_contents = ParseStoreText(text);
  return StoreOpenResult::Opened;
}

const StoreValue* SettingsStore::Find(std::string_view name) const {
  for (const StoreValue& value : m_contents.values) {
    if (SameName(value.name, name)) return &value;
  }
  return nullptr;
}

void SettingsStore::Set(std::string_view name, StoreValueType type, std::span<const u8> data) {
  for (StoreValue& value : m_contents.values) {
    if (SameName(value.name, name)) {
      value.type = type;
      value.data.assign(data.begin(), data.end());
      return;
    }
  }
  m_contents.values.push_back({std::string(name), type, {data.begin(), data.end()}});
}

bool SettingsStore::Delete(std::string_view name) {
  auto& values = m_contents.values;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (SameName(it->name, name)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

StoreWriteResult SettingsStore::Write(std::string_view keyPath) const {
  std::error_code ec;
  std::filesystem::create_directories(m_folder, ec);
  if (!std::filesystem::is_directory(m_folder, ec)) return StoreWriteResult::CannotCreateFolder;

  const std::string text = FormatStoreText(keyPath, m_contents);
  // The player's settings are theirs alone.
  constexpr u32 kPrivate = 0600;
  if (!WriteFileAtomically(FilePath(), std::span(reinterpret_cast<const u8*>(text.data()), text.size()),
                           nullptr, ReplaceMode::Replace, kPrivate)) {
    return StoreWriteResult::WriteFailed;
  }
  return StoreWriteResult::Written;
}

}  // namespace orb
