/*
 * Adapts script calls to the saved-game layer: variables, snapshots, save files, system data and
 * the read log. Each function that takes arguments reads them through Arguments, stops with 0 if a
 * read failed, and otherwise passes the values on and turns the outcome into the u32 the script
 * receives. The work happens on the engine, so the run context is left unnamed. The two file name
 * setters store their text in the engine.
 */
#include "bindings/SaveFunctions.h"

#include <string>

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "script/SavedGames.h"
#include "script/ScriptEngine.h"

namespace orb {
namespace {

// Reads the script's file name argument: nullopt for address 0. Sets failed when the address is not
// a text in script memory (the argument reader has raised the fault then).
std::optional<std::string_view> NameArgument(Arguments& args, u32 address) {
  return args.Text(address);
}
}  // namespace

// The answer is 0 whether or not the reset ran, so a script cannot tell a failed read from success
// here. The two selectors go on unchecked, cut to their low 8 bits.
u32 SysResetVariables(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  const u8 classFilter = args.Byte(0);
  const u8 kindMode = args.Byte(1);
  if (!args.Failed()) ResetVariables(engine, classFilter, kindMode);
  return 0;
}

u32 SysClearVariables(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  const u8 classFilter = args.Byte(0);
  const u8 kindMode = args.Byte(1);
  if (!args.Failed()) ClearVariables(engine, classFilter, kindMode);
  return 0;
}

u32 SysStoreSnapshot(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  const u8 classFilter = args.Byte(0);
  const u8 kindMode = args.Byte(1);
  if (!args.Failed()) StoreSnapshot(engine, classFilter, kindMode);
  return 0;
}

u32 SysRestoreSnapshot(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  const u8 classFilter = args.Byte(0);
  const u8 kindMode = args.Byte(1);
  if (!args.Failed()) RestoreSnapshot(engine, classFilter, kindMode);
  return 0;
}

u32 SysStoreSnapshotVariable(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  const u32 address = args.Word(0);
  if (args.Failed()) return 0;
  // 0 means the variable was not stored, and the failed read above gives the same answer.
  return StoreSnapshotVariable(engine, address) ? 1 : 0;
}

u32 SysSaveGame(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  const u32 nameAddress = args.Word(0);
  const u32 blockVariable = args.Word(1);
  const u32 textVariable = args.Word(2);
  const u8 fromSnapshot = args.Byte(3);
  std::optional<std::string_view> name = NameArgument(args, nameAddress);
  // A missing name is no failure: address 0 leaves name empty with Failed() false, and SaveGame
  // receives the nullopt. Only an unreadable argument or text ends the call here.
  if (args.Failed()) return 0;
  // A nonzero low byte in the fourth argument selects the snapshot: 1 saves from it, while 0 and
  // 256 save the live variables.
  return static_cast<u32>(SaveGame(engine, name, blockVariable, textVariable,
                                   fromSnapshot ? SaveSource::Snapshot : SaveSource::Live));
}

u32 SysReadSaveHeader(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  const u32 nameAddress = args.Word(0);
  const u32 blockVariable = args.Word(1);
  const u32 textVariable = args.Word(2);
  std::optional<std::string_view> name = NameArgument(args, nameAddress);
  if (args.Failed()) return 0;
  return static_cast<u32>(ReadSaveHeader(engine, name, blockVariable, textVariable));
}

u32 SysLoadGame(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  std::optional<std::string_view> name = NameArgument(args, args.Word(0));
  if (args.Failed()) return 0;
  return static_cast<u32>(LoadGame(engine, name));
}

u32 SysSetSystemFileName(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  std::optional<std::string_view> name = NameArgument(args, args.Word(0));
  if (args.Failed()) return 0;
  if (name) {
    // The name is copied into a string of its own, because the view refers to text in script
    // memory, which the script may overwrite later.
    engine.SystemDataFileName() = std::string(*name);
  } else {
    // Address 0 clears the stored name instead of storing an empty one, so "no name" stays
    // distinct from a name of length zero.
    engine.SystemDataFileName().reset();
  }
  return 0;
}

u32 SysSaveSystemData(RunContext&, ScriptEngine& engine, u32) {
  return SaveSystemData(engine);
}

u32 SysLoadSystemData(RunContext&, ScriptEngine& engine, u32) {
  // The same call SysLoadGame makes for name address 0, so both routes give the script the same
  // result codes.
  return static_cast<u32>(LoadGame(engine, std::nullopt));
}

u32 SysSetReadLogFileName(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  std::optional<std::string_view> name = NameArgument(args, args.Word(0));
  if (args.Failed()) return 0;
  // Same rule as for the system file name: a text replaces the stored name, address 0 removes it,
  // and a failed read leaves it as it was.
  if (name) {
    engine.ReadLogFileName() = std::string(*name);
  } else {
    engine.ReadLogFileName().reset();
  }
  return 0;
}

u32 SysLoadReadLog(RunContext&, ScriptEngine& engine, u32) {
  return static_cast<u32>(LoadReadLog(engine));
}

}  // namespace orb
