#pragma once

// What orbtool save shows of a saved game, a system data file or a read-text log: the file read
// field by field, so that damage is named with the byte offset where it starts, and printed as
// text or JSON, or compared with another file of its kind.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/Types.h"
#include "script/ModuleFile.h"

namespace orb::tool {

// The first thing wrong with a file.
struct SaveProblem {
  u32 offset = 0;  // a file offset, or an offset into the unpacked data when inData
  bool inData = false;
  std::string what;
};

enum class SaveFileKind : u8 { SavedGame, SystemData, AllVariables, ReadLog };

// One record of a saved game, matched with the game's variable table.
struct SavedVariable {
  u32 index = 0;  // in the main module's variable table: "var<index>", as the disassembler names it
  u8 kind = 0;    // VariableKind
  u8 cls = 0;     // VariableClass
  std::vector<u8> bytes;  // a value's bytes, or a string's stored text without its terminator
};

struct ReadModule {
  std::string name;  // UTF-8
  u32 firstBit = 0;
  u32 bitCount = 0;           // the bits up to the next module's first bit, or the log's end
  std::vector<u32> readKeys;  // message keys (bit - firstBit) whose bit is set
};

struct SaveReport {
  SaveFileKind kind = SaveFileKind::SavedGame;
  u32 fileSize = 0;
  u32 storedSize = 0;
  u32 unpackedSize = 0;  // 0 = stored as is
  // Saved games.
  std::vector<u8> headerBlock;
  std::optional<std::vector<u8>> headerText;  // stored bytes without the terminator; none when L2 = 0
  u8 selector = 0;
  u8 checksum = 0;
  std::vector<u8> data;  // the unpacked records (or log bytes), when they could be had
  bool variablesKnown = false;  // the records were matched with the game's variable table
  std::vector<SavedVariable> variables;
  u32 trailingBytes = 0;  // unpacked bytes after the last record the game has
  // Read-text logs.
  u32 bitCount = 0;
  u32 setBits = 0;
  std::vector<ReadModule> modules;  // with the game only
  std::optional<SaveProblem> problem;
};

// Reads a file; game, when given, names the variables and the read bits.
SaveReport ReadSaveReport(std::span<const u8> file, const MainModuleFile* game);

std::string SaveReportText(const SaveReport& report, const std::string& fileName);
std::string SaveReportJson(const SaveReport& report, const std::string& fileName);
// What changed from a to b, one line each; empty when nothing did.
std::string SaveReportDiff(const SaveReport& a, const SaveReport& b);

}  // namespace orb::tool
