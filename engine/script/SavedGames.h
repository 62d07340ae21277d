#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "common/Types.h"

namespace orb {

class ScriptEngine;

// Saved games hold nothing but variable values; scripts rebuild their scene from them after a load.
// The file layouts are in SaveFile.h. Every load parses and checks the whole file before it changes
// a single variable, so a damaged file leaves the game as it was.

// Results of SaveGame (and of writing the system data file).
enum class SaveGameResult : u32 {
  Saved = 0,
  NoFile = 1,         // no file name, or the file could not be created or written
  NothingToSave = 2,  // no variable of the class holds anything
  OutOfMemory = 3,
  BadHeaderVariable = 4,  // not a variable, the wrong kind, or too large for its header field
};

enum class ReadSaveHeaderResult : u32 {
  Read = 0,
  NoFile = 1,         // no file name, or the file could not be read
  HeaderMissing = 2,  // the file has no block or text where one was asked for, or is too short
  BadVariable = 3,
};

enum class LoadGameResult : u32 {
  Loaded = 0,
  NoFile = 1,
  BadData = 2,  // short, damaged, wrong checksum, or records that do not match the variables
};

enum class SaveReadLogResult : u32 {
  Saved = 0,
  NoFile = 1,  // no file name, or the file could not be created or written
  Empty = 2,   // the log has no bytes
  OutOfMemory = 3,
};

enum class LoadReadLogResult : u32 {
  Loaded = 0,
  NoFile = 1,
  BadFile = 2,  // wrong magic, another script's bit count, or damaged data
};

// Where saved data are taken from.
enum class SaveSource : u8 { Live, Snapshot };

// Which module name table entry a message number counts from.
enum class ReadBitBase : u8 {
  RunningModule = 0,  // the entry on top of the ModuleIndexStack
  LastNameEntry = 1,  // the last entry of the module name table
};

// Class filter (byte): 1 class 0 only, 2 class 1 only, 3 class 2 only, anything else every class.
// Kind mode (byte): 0 every kind, 1 kind 0 only, 2 kind 1 only, 3 kind 2 only, 4 and above none.
void ResetVariables(ScriptEngine& engine, u8 classFilter, u8 kindMode);   // live <- initial
void ClearVariables(ScriptEngine& engine, u8 classFilter, u8 kindMode);   // live <- zero / ""
void StoreSnapshot(ScriptEngine& engine, u8 classFilter, u8 kindMode);    // snapshot <- live
void RestoreSnapshot(ScriptEngine& engine, u8 classFilter, u8 kindMode);  // live <- snapshot
// Copies the variable whose live address this is from live to snapshot; false when there is none.
bool StoreSnapshotVariable(ScriptEngine& engine, u32 variableAddress);

// The game variables, with the header block (value variable) and header text (string variable)
// given by their live addresses, 0 for none. A missing name gives NoFile after the header checks.
[[nodiscard]] SaveGameResult SaveGame(ScriptEngine& engine, std::optional<std::string_view> name,
                                      u32 blockVariable, u32 textVariable, SaveSource source);
// A missing name means the system data file.
[[nodiscard]] ReadSaveHeaderResult ReadSaveHeader(ScriptEngine& engine,
                                                  std::optional<std::string_view> name,
                                                  u32 blockVariable, u32 textVariable);
[[nodiscard]] LoadGameResult LoadGame(ScriptEngine& engine, std::optional<std::string_view> name);
// The same on a file image in memory.
[[nodiscard]] ReadSaveHeaderResult ReadSaveHeaderImage(ScriptEngine& engine,
                                                       std::span<const u8> file, u32 blockVariable,
                                                       u32 textVariable);
[[nodiscard]] LoadGameResult LoadGameImage(ScriptEngine& engine, std::span<const u8> file);

// The system variables to the system data file, then the read-text log; a u32 result as scripts
// get it (see SysSaveSystemData).
[[nodiscard]] u32 SaveSystemData(ScriptEngine& engine);
[[nodiscard]] SaveReadLogResult SaveReadLog(ScriptEngine& engine, std::string_view name);
[[nodiscard]] LoadReadLogResult LoadReadLog(ScriptEngine& engine);
[[nodiscard]] LoadReadLogResult LoadReadLogImage(ScriptEngine& engine, std::span<const u8> file);

// Writes the system data file and the read-text log when their names are set; called as the engine
// is destroyed. Results are not reported: there is nobody left to tell.
void WriteSystemFilesAtExit(ScriptEngine& engine);

// The system functions on variables, saved games and the read-text log (indexes 13-23, 342, 343).
// 0 written; a failure of the system data file ends it with that file's SaveGameResult; with a
// read-text log file name the log's SaveReadLogResult; 2 when neither name is set.

// The read-text log as the message display uses it; bits outside the log read as 0 and are not set.
bool TestReadBit(const ScriptEngine& engine, u32 bit);
void SetReadBit(ScriptEngine& engine, u32 bit);
// Message numbers: bit (number AND 0xFFFF) + the first read-text bit of the chosen name table
// entry. With no such entry the message reads as unread and is not marked.
std::optional<u32> ReadBitIndex(const ScriptEngine& engine, ReadBitBase base, u32 messageNumber);
bool TestReadBit(const ScriptEngine& engine, ReadBitBase base, u32 messageNumber);
void SetReadBit(ScriptEngine& engine, ReadBitBase base, u32 messageNumber);

}  // namespace orb
