/*
 * Lets scripts set and read the base and alternative folders, query files and start programs. Each
 * function decodes its argument block through Arguments, then hands the work to engine.Files(),
 * which holds the folder state between calls. Results differ in sense: the folder setters and the
 * file date return 0 for success and 1 for failure, while the existence check returns 0 when the
 * name cannot be read.
 */
#include "bindings/FileFunctions.h"

#include <cstring>

#include "resource/FileAccess.h"
#include "bindings/Arguments.h"

namespace orb {
namespace {

// Shared by both folder getters. The script gives no buffer size, so the buffer must hold the path
// and its zero; the return value is 0 even when the copy fails.
u32 CopyFolder(ScriptEngine& engine, u32 arguments, const std::string& folder) {
  Arguments args(engine, arguments);
  u32 buffer = args.Word(0);
  if (args.Failed()) return 0;
  u8* out = args.Bytes(buffer, static_cast<u32>(folder.size()) + 1);
  if (!out) return 0;
  std::memcpy(out, folder.c_str(), folder.size() + 1);
  return 0;
}

}  // namespace

u32 SysSetBaseFolder(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 address = args.Word(0);
  std::optional<std::string_view> path = args.RequiredText(address);
  if (!path) return 1;
  return engine.Files().SetBaseFolder(*path) ? 0 : 1;
}

u32 SysGetBaseFolder(RunContext&, ScriptEngine& engine, u32 arguments) {
  return CopyFolder(engine, arguments, engine.Files().BaseFolder());
}

u32 SysSetAltFolder(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 address = args.Word(0);
  // Checked before the comparison with 0, because a zero address is a valid request here and a
  // failed read must not be taken for one.
  if (args.Failed()) return 1;
  // No path empties the alternative folder.
  if (address == 0) return engine.Files().SetAltFolder(std::nullopt) ? 0 : 1;
  std::optional<std::string_view> path = args.Text(address);
  if (!path) return 1;
  return engine.Files().SetAltFolder(*path) ? 0 : 1;
}

u32 SysGetAltFolder(RunContext&, ScriptEngine& engine, u32 arguments) {
  return CopyFolder(engine, arguments, engine.Files().AltFolder());
}

u32 SysGetFileDate(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 nameAddress = args.Word(0);
  u32 cells[5];
  // Argument 0 is the name, so the five result addresses are arguments 1 to 5.
  for (u32 k = 0; k < 5; ++k) cells[k] = args.Word(k + 1);
  std::optional<std::string_view> name = args.RequiredText(nameAddress);
  if (!name) return 1;
  std::optional<FileAccess::FileTime> time = engine.Files().GetFileWriteTime(*name);
  if (!time) return 1;
  const u32 values[5] = {time->year, time->month, time->day, time->hour, time->minute};
  // Nothing is written unless the file's time was found; a bad address then stops the loop with
  // the earlier cells already filled.
  for (u32 k = 0; k < 5; ++k) {
    if (!args.Store(cells[k], values[k])) return 1;
  }
  return 0;
}

u32 SysFileExists(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 nameAddress = args.Word(0);
  std::optional<std::string_view> name = args.RequiredText(nameAddress);
  if (!name) return 0;
  return engine.Files().FileExists(*name);
}

u32 SysRunProgram(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 lineAddress = args.Word(0);
  u8 waitMode = args.Byte(1);
  std::optional<std::string_view> line = args.RequiredText(lineAddress);
  if (!line) return 1;
  return engine.Files().RunProgram(*line, waitMode);
}

}  // namespace orb
