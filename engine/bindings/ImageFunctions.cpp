#include "bindings/ImageFunctions.h"

#include <cstring>
#include <string>

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "bindings/SurfaceFunctions.h"
#include "common/Diagnostics.h"
#include "graphics/ImageFiles.h"
#include "graphics/SurfaceTable.h"
#include "resource/FileAccess.h"

namespace orb {

namespace {

// A script's file image: everything from the address to the end of script memory, so a decoder
// stops at the arena's end at the latest.
std::optional<std::span<const u8>> ScriptFileImage(Arguments& args, u32 address) {
  // Address zero means no file and raises no fault. An address outside script memory is passed to
  // Fail first; callers see the same empty result for both.
  if (address == 0) return std::nullopt;
  ScriptMemory& memory = args.Engine().Memory();
  if (!memory.Contains(address, 1)) {
    args.Fail(address);
    return std::nullopt;
  }
  // A view into script memory, not a copy. With a limit of 1000 and an address of 900 it spans 100
  // bytes.
  return std::span<const u8>(memory.Host(address), memory.Limit() - address);
}

// A missing graphics system is answered like an unknown slot, with BadSlot. The slot is read as 16
// bits and goes through Slot, not through the screen lookup that saving and drawing use.
u32 LoadFromFile(RunContext& run, ScriptEngine& engine, u32 arguments, u32 bitsPerPixel) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  u32 nameAddress = args.Word(1);
  u32 storage = args.Byte(2);
  if (args.Failed()) return 0;
  GraphicsSystem* graphics = run.graphics;
  Surface* surface = graphics ? graphics->Slot(slot) : nullptr;
  if (!surface) return static_cast<u32>(ImageLoadResult::BadSlot);
  std::optional<std::string_view> name = args.RequiredText(nameAddress);
  if (!name) return 0;
  // The name is a view with a length, so it is copied to get a terminated string; the temporary
  // lives until the call returns.
  return static_cast<u32>(LoadImageFile(*surface, engine.Files(), std::string(*name).c_str(),
                                        bitsPerPixel, StorageFromArgument(storage)));
}

u32 LoadFromMemory(RunContext& run, ScriptEngine& engine, u32 arguments, u32 bitsPerPixel) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  u32 address = args.Word(1);
  // Storage is in word 3 here, against word 2 in LoadFromFile; word 2 is not read.
  u32 storage = args.Byte(3);
  if (args.Failed()) return 0;
  GraphicsSystem* graphics = run.graphics;
  Surface* surface = graphics ? graphics->Slot(slot) : nullptr;
  if (!surface) return static_cast<u32>(ImageLoadResult::BadSlot);
  std::optional<std::span<const u8>> file = ScriptFileImage(args, address);
  // An unusable address gives NotFound, whereas an unusable name in LoadFromFile gives 0.
  if (!file) return static_cast<u32>(ImageLoadResult::NotFound);
  return static_cast<u32>(LoadImage(*surface, *file, bitsPerPixel, StorageFromArgument(storage)));
}

// The argument word is reinterpreted as signed, so 0xFFFFFFFF reaches the lookup as -1.
Surface* SlotOrScreen(RunContext& run, u32 slot) {
  GraphicsSystem* graphics = run.graphics;
  return graphics ? graphics->SlotOrScreen(static_cast<s32>(slot)) : nullptr;
}

// Going through s32 keeps the sign: an enumerator of -1 would reach the script as 0xFFFFFFFF.
u32 DrawResult(DrawImageResult result) {
  return static_cast<u32>(static_cast<s32>(result));
}

}  // namespace

u32 SysLoadImage32(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return LoadFromFile(run, engine, arguments, 32);
}
u32 SysLoadImage8(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return LoadFromFile(run, engine, arguments, 8);
}
u32 SysLoadImage32FromMemory(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return LoadFromMemory(run, engine, arguments, 32);
}
u32 SysLoadImage8FromMemory(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return LoadFromMemory(run, engine, arguments, 8);
}

u32 SysSaveImage(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  u32 nameAddress = args.Word(1);
  u32 mode = args.Byte(3);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  if (!surface) return static_cast<u32>(SaveImageResult::BadSlot);
  std::optional<std::string_view> name = args.RequiredText(nameAddress);
  if (!name) return 0;
  return static_cast<u32>(SaveImage(*surface, engine.Files(), std::string(*name).c_str(), mode));
}

u32 SysDrawImageFile(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  u32 nameAddress = args.Word(1);
  s32 x = args.Signed(2);
  s32 y = args.Signed(3);
  u32 replacePalette = args.Byte(4);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  if (!surface) return DrawResult(DrawImageResult::BadSlot);
  if (surface->IsEmpty()) return DrawResult(DrawImageResult::SurfaceEmpty);
  std::optional<std::string_view> name = args.RequiredText(nameAddress);
  if (!name) return 0;
  ResourceBuffer buffer;
  const std::string fileName(*name);
  if (LoadResult loaded = buffer.Load(engine.Files(), fileName.c_str()); loaded != LoadResult::Loaded) {
    if (!buffer.Absent()) ReportProblem(buffer.Failure());
    return DrawResult(DrawImageResult::NotFound);
  }
  DrawImageResult drawn =
      DrawImageFile(*surface, std::span<const u8>(buffer.Data(), buffer.Size()), x, y, replacePalette);
  if (drawn == DrawImageResult::NotReadable || drawn == DrawImageResult::DecodeFailed) {
    ReportPictureProblem(fileName.c_str(), buffer.Size());
  }
  return DrawResult(drawn);
}

u32 SysDrawImageFileFromMemory(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  u32 address = args.Word(1);
  // Position and palette flag sit one word later than in SysDrawImageFile, in words 3 to 5; word 2
  // is not read.
  s32 x = args.Signed(3);
  s32 y = args.Signed(4);
  u32 replacePalette = args.Byte(5);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  if (!surface) return DrawResult(DrawImageResult::BadSlot);
  if (surface->IsEmpty()) return DrawResult(DrawImageResult::SurfaceEmpty);
  std::optional<std::span<const u8>> file = ScriptFileImage(args, address);
  if (!file) return DrawResult(DrawImageResult::NotFound);
  return DrawResult(DrawImageFile(*surface, *file, x, y, replacePalette));
}


}  // namespace orb
