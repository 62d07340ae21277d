#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

namespace orb {

// The per-user store of one registry key: named values with a type and exact bytes, kept in one
// readable text file that is rewritten whole and atomically. Value names match without regard to
// ASCII letter case, as registry names do.

// The registry's own type numbers, so a value's type is what the game's installer would write.
enum class StoreValueType : u32 { String = 1, Binary = 3 };

struct StoreValue {
  std::string name;  // ASCII as the program's names are; any bytes but '"' survive a round trip
  StoreValueType type = StoreValueType::Binary;
  std::vector<u8> data;  // a string value holds its Shift-JIS bytes and, normally, the NUL
};

struct StoreContents {
  std::vector<StoreValue> values;  // in file order, no two names equal
  // Lines that did not parse, kept so a rewrite turns them into comments instead of losing them.
  std::vector<std::string> unreadableLines;
};

// One value per line:
//   "Name"=hex:b8,13,20          binary value, its bytes in hex
//   "Name"="text"                string value: UTF-8 with \\ and \" escapes, stored as Shift-JIS
//                                with a NUL
//   "Name"=hex(1):82,6c,00       string value whose bytes are kept exactly as they are
// Lines starting with ';' or '#', blank lines and "[key]" lines are skipped. A later line for the
// same name replaces an earlier one.
[[nodiscard]] StoreContents ParseStoreText(std::string_view text);
// keyPath (Shift-JIS) names the key in the file's header comment.
[[nodiscard]] std::string FormatStoreText(std::string_view keyPath, const StoreContents& contents);

// The folder name of a key: its '\'-separated components joined with '.', every byte other than
// an ASCII letter, digit, '-' or '_' written as %XX ("SoftWare\Halvec\MIRANTE" gives
// "SoftWare.Halvec.MIRANTE"). Distinct paths give distinct names, and no name is "." or "..".
std::string StoreFolderName(std::string_view keyPath);
// $XDG_CONFIG_HOME/orb/<StoreFolderName> ($HOME/.config when the variable is unset or relative);
// nullopt when neither gives an absolute folder.
std::optional<std::string> DefaultStoreFolder(std::string_view keyPath);

inline constexpr const char* kStoreFileName = "settings.txt";
// Larger files are not settings; they are left alone rather than read or replaced.
constexpr size_t kMaxStoreFileBytes = 1 << 20;

enum class StoreOpenResult : u32 {
  Opened = 0,
  Missing = 1,     // no file: the key does not exist yet
  Unreadable = 2,  // the file exists but cannot be read, or is too large to be settings
};

enum class StoreWriteResult : u32 {
  Written = 0,
  CannotCreateFolder = 1,
  WriteFailed = 2,  // the old file, if any, is left as it was
};

class SettingsStore {
 public:
  // folder: the host folder that holds the key's file.
  explicit SettingsStore(std::string folder) : m_folder(std::move(folder)) {}

  const std::string& Folder() const { return m_folder; }
  std::string FilePath() const;

  // Reads the file into memory; values already held are replaced.
  [[nodiscard]] StoreOpenResult Open();

  const StoreValue* Find(std::string_view name) const;
  void Set(std::string_view name, StoreValueType type, std::span<const u8> data);
  // True when the value existed.
  bool Delete(std::string_view name);
  const StoreContents& Contents() const { return m_contents; }

  // Creates the folder when needed and replaces the file: a temporary file in the same folder,
  // flushed to disk, renamed over the old one.
  [[nodiscard]] StoreWriteResult Write(std::string_view keyPath) const;

 private:
  std::string m_folder;
  StoreContents m_contents;
};

}  // namespace orb
