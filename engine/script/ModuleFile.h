#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

// The three script file layouts. Parsing works on bytes and checks every length, offset and count
// against the bytes it was given; loaders and tools share these parsers, so anything the runtime
// accepts the tools can show, and the other way round.

enum class VariableKind : u8 { Value = 0, String = 1, Transient = 2 };
enum class VariableClass : u8 { Temporary = 0, Game = 1, System = 2 };

enum class FixupList : u8 { Variable = 0, SystemFunction = 1, Reserved = 2, Library = 3, Self = 4 };
constexpr unsigned kFixupListCount = 5;

struct Fixup {
  u32 codeOffset;  // byte offset of the patched word in the code block
  u32 value;       // meaning depends on the list
  bool operator==(const Fixup&) const = default;
};

struct ModuleBody {
  std::array<std::vector<Fixup>, kFixupListCount> fixups;
  u32 debugFlag = 0;
  // Bytes of the fixup section after the debug flag. Compilers write none; kept so files round-trip.
  std::vector<u8> fixupPadding;
  u32 instructionBytes = 0;  // the leading part of the code that holds instructions
  std::vector<u8> code;      // the whole code block: instructions, then constant data
  // Bytes after the code block. Compilers write none; kept so files round-trip.
  std::vector<u8> trailing;
  bool operator==(const ModuleBody&) const = default;
};

struct ModuleNameEntry {
  std::string stored;  // the L stored bytes, normally the name and its terminating zero
  u32 firstReadBit = 0;
  // The name up to its terminator (or all stored bytes when there is none).
  std::string Name() const;
  bool operator==(const ModuleNameEntry&) const = default;
};

struct VariableRecord {
  u8 kind = 0;   // VariableKind; other values are kept as stored
  u8 cls = 0;    // VariableClass
  u32 offset = 0;
  u32 size = 0;
  bool operator==(const VariableRecord&) const = default;
};

struct DataRelocation {
  u32 cellOffset;
  u32 targetOffset;
  bool operator==(const DataRelocation&) const = default;
};

// "SOB1": everything the modules share, and the main module's own body.
struct MainModuleFile {
  std::array<u8, 6> unread{};
  u32 readBitCount = 0;
  std::vector<ModuleNameEntry> names;
  std::vector<u8> data;
  std::vector<VariableRecord> variables;
  std::vector<DataRelocation> relocations;
  u32 debugFlag = 0;
  std::vector<u8> body;  // the rest of the file: a module body, parsed with ParseModuleBody
  bool operator==(const MainModuleFile&) const = default;
};

enum class CodeModuleKind : u8 { Module, Library };  // "SOB0", "SOB2"

struct CodeModuleFile {
  CodeModuleKind kind = CodeModuleKind::Module;
  std::array<u8, 2> unread{};
  std::vector<u8> body;
  bool operator==(const CodeModuleFile&) const = default;
};

inline constexpr char kMainMagic[4] = {'S', 'O', 'B', '1'};
inline constexpr char kModuleMagic[4] = {'S', 'O', 'B', '0'};
inline constexpr char kLibraryMagic[4] = {'S', 'O', 'B', '2'};

enum class ModuleFileType : u8 { Main, Module, Library, Unknown };
ModuleFileType DetectModuleFile(std::span<const u8> bytes);

// Why a parse failed, for tools to show: a short English phrase such as "variable 3 lies outside
// the data block". The runtime only needs to know that it failed.
struct ParseError {
  std::string what;
  u32 offset = 0;  // file offset where the problem was found
};

// The main module's shared part. Variables must lie inside the data block, relocation cells and
// targets too, and every count must fit in the file.
[[nodiscard]] std::optional<MainModuleFile> ParseMainModule(std::span<const u8> bytes,
                                                            ParseError* error = nullptr);
[[nodiscard]] std::optional<CodeModuleFile> ParseCodeModule(std::span<const u8> bytes,
                                                            ParseError* error = nullptr);
// The body of a code module or library file (magic, two unread bytes, then the body), without a
// copy; nullopt when the file is not one or too short to hold its header.
[[nodiscard]] std::optional<std::span<const u8>> CodeModuleBody(std::span<const u8> bytes,
                                                                ParseError* error = nullptr);
// A module body. Fixup offsets must leave room for the patched word inside the code block, and the
// instruction bytes must not exceed the block. Values are not checked here: their meaning depends
// on what the loader has (variable table, library).
[[nodiscard]] std::optional<ModuleBody> ParseModuleBody(std::span<const u8> bytes,
                                                        ParseError* error = nullptr);

std::vector<u8> SerializeMainModule(const MainModuleFile& file);
std::vector<u8> SerializeCodeModule(const CodeModuleFile& file);
std::vector<u8> SerializeModuleBody(const ModuleBody& body);

}  // namespace orb
