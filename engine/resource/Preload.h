#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/Threads.h"
#include "resource/FileAccess.h"

namespace orb {

class ScriptMemory;
class ScriptEngine;

// Numbered slots of files loaded ahead, also on a background thread, for scripts and the animation
// player. A loaded slot's bytes live in script memory, so scripts can address them.
//
// Busy flags hand slots between the owner's thread and the loader: a busy slot belongs to the
// loader, which clears the flag when the slot is loaded; every slot operation refuses a busy slot.
class PreloadSet {
 public:
  // LoadSlot's answer when no slot could take the file.
  static constexpr u32 kNotLoaded = 4;

  PreloadSet(ScriptMemory& memory, const FileAccess& files);
  ~PreloadSet();
  PreloadSet(const PreloadSet&) = delete;
  PreloadSet& operator=(const PreloadSet&) = delete;

  // Frees everything (stopping a loader first), then makes count empty slots. True if slots exist.
  bool Create(u16 count);
  // Releases the slot and loads the file into it: the LoadResult, or kNotLoaded for no slots, a slot out of
  // range or a busy slot.
  u32 LoadSlot(u16 slot, const char* name);
  bool FreeSlot(u16 slot);
  // Loads names into the slots first, first + 1, ... on a background thread. False when there are
  // no slots, a loader exists, names is empty or a slot would be out of range.
  bool StartPreload(u16 first, std::vector<std::string> names);
  // Waits until the loader has finished and deletes it; true if there was one.
  bool WaitPreload();
  // The slot's bytes (a script address) and size; 0 when no slots, out of range, busy or empty.
  u32 SlotData(u16 slot) const;
  u32 SlotSize(u16 slot) const;
  u16 Count() const { return static_cast<u16>(m_slots.size()); }

 private:
  struct Slot {
    u32 address = 0;  // in script memory; 0 when empty
    u32 size = 0;
    std::atomic<u8> busy{0};
  };
  class Loader;

  bool Usable(u16 slot) const;
  // Loads name into the slot (any thread): moves the bytes into script memory.
  u32 Fill(Slot& slot, const char* name);
  void Release(Slot& slot);
  void FreeAll();

  ScriptMemory& m_memory;
  const FileAccess& m_files;
  std::vector<std::unique_ptr<Slot>> m_slots;
  std::unique_ptr<Loader> m_loader;
};

}  // namespace orb
