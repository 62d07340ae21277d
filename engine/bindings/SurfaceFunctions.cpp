/*
 * Turns script calls on image slots into operations on Surface objects. Each function unpacks its
 * arguments through an Arguments reader, checks Failed() once the reads are done and before
 * touching a surface, then resolves the slot number and hands the work to the surface. A failed
 * read answers 0 and changes nothing, while a missing graphics system or slot gives each
 * function's own refusal value. Functions that take the slot as a half word reach numbered slots
 * only, and those that take a full word can also reach the screen surface.
 */
#include "bindings/SurfaceFunctions.h"

#include "bindings/RunContext.h"
#include "graphics/SurfaceTable.h"
#include "bindings/Arguments.h"

namespace orb {

namespace {

// A slot taken as an unsigned 16-bit number below the count.
Surface* U16Slot(RunContext& run, u16 slot) {
  // Without a graphics system the result is null, just as for a slot that cannot be found, so
  // callers need one check for both. The slot is unsigned here, so no negative number can arrive
  // to name the screen.
  GraphicsSystem* graphics = run.graphics;
  return graphics ? graphics->Slot(slot) : nullptr;
}

// A negative number names the screen surface.
Surface* SlotOrScreen(RunContext& run, u32 slot) {
  GraphicsSystem* graphics = run.graphics;
  // The cast brings back the sign the script meant: the word 0xFFFFFFFF becomes -1 and so names
  // the screen, while 5 stays slot 5.
  return graphics ? graphics->SlotOrScreen(static_cast<s32>(slot)) : nullptr;
}

// Shared body of the 32-bit and 8-bit creators, which differ only in bitsPerPixel. The answer 3
// means there is no such slot or no graphics system; with a surface in hand the answer is whatever
// code Surface::Create gives. Width and height go on as signed numbers without a range check, so
// Create sees negative or zero sizes as the script passed them.
u32 CreateImage(RunContext& run, ScriptEngine& engine, u32 arguments, u32 bitsPerPixel) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  s32 width = args.Signed(1);
  s32 height = args.Signed(2);
  u32 storage = args.Byte(3);
  if (args.Failed()) return 0;
  Surface* surface = U16Slot(run, slot);
  if (!surface) return 3;
  return static_cast<u32>(
      surface->Create(width, height, bitsPerPixel, StorageFromArgument(storage)));
}

u32 Flag(bool value) {
  return value ? 1 : 0;
}

// Writes the four edges into the script's result cells; stops at the first cell that is not
// script memory (the script then stops with a bad-argument fault).
bool StoreRect(Arguments& args, const Rect& rect, u32 left, u32 top, u32 right, u32 bottom) {
  // The && chain fixes the order left, top, right, bottom and ends at the first refusal. Cells
  // stored before that keep their new values: if the bottom cell is refused, the other three are
  // already written.
  return args.Store(left, static_cast<u32>(rect.left)) &&
         args.Store(top, static_cast<u32>(rect.top)) &&
         args.Store(right, static_cast<u32>(rect.right)) &&
         args.Store(bottom, static_cast<u32>(rect.bottom));
}

}  // namespace

SurfaceStorage StorageFromArgument(u32 value) {
  if (value == 0) return SurfaceStorage::Memory;
  if (value == 2) return SurfaceStorage::SectionWithGrid;
  // Storage 1 ends here, and so does every value from 3 up, so an unknown kind is accepted as a
  // plain section and not refused.
  return SurfaceStorage::Section;
}

// Any non-zero byte selects the 32-bit setting, so 1 and 32 act alike. Without a graphics system
// the answer is 1, which differs from the 0 of a failed argument read.
u32 SysSetScreenDepth(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 bits32 = args.Byte(0);
  if (args.Failed()) return 0;
  GraphicsSystem* graphics = run.graphics;
  return graphics ? graphics->SetScreenDepth(bits32 != 0) : 1;
}

// The answer is 0 whether or not slots were made, so a script cannot tell from it that the
// graphics system was absent.
u32 SysCreateImageSlots(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 count = args.Half(0);
  GraphicsSystem* graphics = run.graphics;
  if (!args.Failed() && graphics) graphics->CreateSlots(count);
  return 0;
}

u32 SysCreateImage32(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return CreateImage(run, engine, arguments, 32);
}
u32 SysCreateImage8(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return CreateImage(run, engine, arguments, 8);
}

// Both slots must exist and differ. Equal numbers are refused before Surface::Duplicate runs,
// because destination and source would then be one and the same object. The storage byte is passed
// on raw, without StorageFromArgument, so its meaning here is up to Duplicate.
u32 SysDuplicateImage(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 destinationSlot = args.Half(0);
  u16 sourceSlot = args.Half(1);
  u32 storageMode = args.Byte(2);
  if (args.Failed()) return 0;
  Surface* destination = U16Slot(run, destinationSlot);
  Surface* source = U16Slot(run, sourceSlot);
  if (!destination || !source || destinationSlot == sourceSlot)
    return static_cast<u32>(DuplicateResult::BadSlots);
  return static_cast<u32>(Surface::Duplicate(*destination, *source, storageMode));
}

// The answer 1 means that the slot exists, not that it held an image: releasing an already empty
// surface also gives 1.
u32 SysFreeImage(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  if (args.Failed()) return 0;
  Surface* surface = U16Slot(run, slot);
  if (!surface) return 0;
  surface->Release();
  return 1;
}

u32 SysIsImageLoaded(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  if (args.Failed()) return 0;
  Surface* surface = U16Slot(run, slot);
  // A slot that cannot be found and a slot with an empty surface both answer 0. The null test must
  // come first, since IsEmpty is called through the pointer.
  return Flag(surface && !surface->IsEmpty());
}

// The answer 4 stands for a missing slot or graphics system; other results come from ConvertDepth,
// which also gets the depth byte unchecked.
u32 SysConvertImage(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  u32 bits = args.Byte(1);
  if (args.Failed()) return 0;
  Surface* surface = U16Slot(run, slot);
  if (!surface) return 4;
  return static_cast<u32>(surface->ConvertDepth(bits));
}

u32 SysFillImage(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  u32 red = args.Byte(1), green = args.Byte(2), blue = args.Byte(3);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  // An empty optional tells Fill that no rectangle was given, the same form SysFillImageRect uses
  // when its left edge is kAbsentArgument.
  return Flag(surface && surface->Fill(red, green, blue, std::nullopt));
}

u32 SysFillImageRect(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  Rect rect{args.Signed(1), args.Signed(2), args.Signed(3), args.Signed(4)};
  u32 red = args.Byte(5), green = args.Byte(6), blue = args.Byte(7);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  // 65535 as left means no rectangle here too, as in every graphics function.
  std::optional<Rect> area;
  // Only the left edge is tested; 65535 in another edge stays an ordinary coordinate. A left of -1
  // becomes 0xFFFFFFFF in the comparison, so it differs from 65535 and the rectangle is kept.
  if (static_cast<u32>(rect.left) != kAbsentArgument) area = rect;
  return Flag(surface && surface->Fill(red, green, blue, area));
}

u32 SysSetColorKeyFromPixel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  s32 x = args.Signed(1), y = args.Signed(2);
  if (args.Failed()) return 0;
  Surface* surface = U16Slot(run, slot);
  if (!surface) return 0;
  surface->SetColourKeyFromPixel(x, y);
  // The answer is the key state of the surface after the call, so it is 1 whenever a key is
  // present by then, including one that was set earlier and still stands.
  return Flag(surface->HasColourKey());
}

// As in SysSetColorKeyFromPixel, success is read back from the surface and not assumed from the
// call having been made.
u32 SysSetColorKey(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  u32 red = args.Byte(1), green = args.Byte(2), blue = args.Byte(3);
  if (args.Failed()) return 0;
  Surface* surface = U16Slot(run, slot);
  if (!surface) return 0;
  surface->SetColourKey(red, green, blue);
  return Flag(surface->HasColourKey());
}

u32 SysClearColorKey(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  if (args.Failed()) return 0;
  Surface* surface = U16Slot(run, slot);
  if (!surface) return 0;
  surface->ClearColourKey();
  // Given for every slot that exists, whether or not the surface had a key to clear.
  return 1;
}

u32 SysFillImageKeepAlpha(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  u32 red = args.Byte(1), green = args.Byte(2), blue = args.Byte(3);
  // The rectangle follows the colour here, in arguments 4 to 7, whereas SysFillImageRect takes it
  // before the colour, in 1 to 4. The rule for an absent rectangle is the same.
  Rect rect{args.Signed(4), args.Signed(5), args.Signed(6), args.Signed(7)};
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  std::optional<Rect> area;
  if (static_cast<u32>(rect.left) != kAbsentArgument) area = rect;
  return Flag(surface && surface->FillKeepAlpha(red, green, blue, area));
}

u32 SysSetImageAlpha(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  u32 alpha = args.Byte(1);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  // A missing surface and a refusal by SetAlphaAll both answer 0, so the script cannot tell them
  // apart.
  return Flag(surface && surface->SetAlphaAll(alpha));
}

u32 SysSetPixel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  s32 x = args.Signed(1), y = args.Signed(2);
  u32 c1 = args.Byte(3), c2 = args.Byte(4), c3 = args.Byte(5);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  // Coordinates are not checked here; a point outside the surface is left for SetPixel to judge,
  // and its refusal becomes 0.
  return Flag(surface && surface->SetPixel(x, y, c1, c2, c3));
}

u32 SysGetPixel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  s32 x = args.Signed(1), y = args.Signed(2);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  // No surface gives -1, which the script receives as 0xFFFFFFFF. A failed argument read gives 0
  // instead.
  return static_cast<u32>(surface ? surface->GetPixel(x, y) : -1);
}

u32 SysFindPaletteIndex(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  u32 red = args.Byte(1), green = args.Byte(2), blue = args.Byte(3);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  // The value -1 marks a missing surface because 0 is itself a valid palette index.
  return static_cast<u32>(surface ? surface->FindPaletteIndex(red, green, blue) : -1);
}

// Either side may be the screen surface, and both must resolve before anything is copied. Unlike
// SysDuplicateImage, equal slot numbers are not filtered out here but reach CopyPalette.
u32 SysCopyPalette(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 destinationSlot = args.Word(0);
  u32 sourceSlot = args.Word(1);
  if (args.Failed()) return 0;
  Surface* destination = SlotOrScreen(run, destinationSlot);
  Surface* source = SlotOrScreen(run, sourceSlot);
  return Flag(destination && source && Surface::CopyPalette(*destination, *source));
}

u32 SysSetPaletteEntry(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  // Read as a byte, so the index handed on lies between 0 and 255.
  u32 index = args.Byte(1);
  u32 red = args.Byte(2), green = args.Byte(3), blue = args.Byte(4);
  u32 apply = args.Byte(5);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  return Flag(surface && surface->SetPaletteEntry(index, red, green, blue, apply));
}

// Takes the same arguments as SysSetPaletteEntry without the index, which moves the colour and the
// apply value one place forward.
u32 SysFillPalette(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  u32 red = args.Byte(1), green = args.Byte(2), blue = args.Byte(3);
  u32 apply = args.Byte(4);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  return Flag(surface && surface->FillPalette(red, green, blue, apply));
}

u32 SysGetImageWidth(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  // No surface answers 0, so a script sees the same value as for a surface whose width is 0.
  return surface ? static_cast<u32>(surface->width) : 0;
}

u32 SysGetImageHeight(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  return surface ? static_cast<u32>(surface->height) : 0;
}

u32 SysGetImageDirtyRect(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  // These are addresses of the script's result cells, not coordinates, which is why they are read
  // as words and only used later by StoreRect.
  u32 left = args.Word(1), top = args.Word(2), right = args.Word(3), bottom = args.Word(4);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  if (!surface) return 0;
  return Flag(StoreRect(args, surface->dirtyRect, left, top, right, bottom));
}

// Takes no slot and does not use the run: the rectangle comes from LastDrawnRect, which is shared
// by all surfaces. The answer is 0 even when the cells were written, so a script has to look at
// the cells themselves.
u32 SysGetLastDrawnRect(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 left = args.Word(0), top = args.Word(1), right = args.Word(2), bottom = args.Word(3);
  if (args.Failed()) return 0;
  StoreRect(args, LastDrawnRect, left, top, right, bottom);
  return 0;
}

}  // namespace orb
