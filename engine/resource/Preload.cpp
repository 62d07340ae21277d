#include "resource/Preload.h"

#include <cstring>

#include "common/Clock.h"
#include "common/Diagnostics.h"
#include "memory/ScriptMemory.h"

namespace orb {
namespace {

// How often WaitPreload looks whether the loader is done.
constexpr u32 kWaitPoll = 50;


}  // namespace

// Loads its job's slots in order, clearing each busy flag as the slot is done.
class PreloadSet::Loader final : public WorkerThread {
 public:
  Loader(PreloadSet& set, u16 first, std::vector<std::string> names)
      : m_set(set), m_first(first), m_names(std::move(names)) {}
  // Run uses m_names and m_set, so the thread must have ended before these members are destroyed.
  ~Loader() override { Join(); }

 protected:
  void Run() override {
    for (size_t i = 0; i < m_names.size(); ++i) {
      Slot& slot = *m_set.m_slots[m_first + i];
      // A stop leaves the rest unloaded; their flags are cleared so the slots are usable again.
      if (ShouldContinue()) m_set.Fill(slot, m_names[i].c_str());
      // The release store pairs with the acquire in Usable: a thread that sees 0 also sees the
      // address and size written by Fill.
      slot.busy.store(0, std::memory_order_release);
    }
  }

 private:
  PreloadSet& m_set;
  u16 m_first;
  std::vector<std::string> m_names;
};

PreloadSet::PreloadSet(ScriptMemory& memory, const FileAccess& files)
    : m_memory(memory), m_files(files) {}

PreloadSet::~PreloadSet() { FreeAll(); }

void PreloadSet::FreeAll() {
  if (m_loader) {
    m_loader->RequestStop();
    m_loader->Join();
    m_loader.reset();
  }
  for (auto& slot : m_slots) Release(*slot);
  m_slots.clear();
}

void PreloadSet::Release(Slot& slot) {
  if (slot.address) m_memory.Free(slot.address);
  slot.address = 0;
  slot.size = 0;
}

bool PreloadSet::Create(u16 count) {
  FreeAll();
  // Slots are held by pointer because the atomic flag makes a Slot impossible to move when the
  // vector grows.
  for (u16 i = 0; i < count; ++i) m_slots.push_back(std::make_unique<Slot>());
  return count > 0;
}

bool PreloadSet::Usable(u16 slot) const {
  return slot < m_slots.size() && m_slots[slot]->busy.load(std::memory_order_acquire) == 0;
}

u32 PreloadSet::Fill(Slot& slot, const char* name) {
  Release(slot);
  ResourceBuffer buffer;
  LoadResult result = buffer.Load(m_files, name);
  if (result != LoadResult::Loaded) {
    if (!buffer.Absent()) ReportProblem(buffer.Failure());
    return static_cast<u32>(result);
  }
  u32 address = m_memory.Allocate(buffer.Size());
  if (!address) return static_cast<u32>(LoadResult::OutOfMemory);
  if (buffer.Size()) std::memcpy(m_memory.Host(address), buffer.Data(), buffer.Size());
  slot.address = address;
  slot.size = buffer.Size();
  return static_cast<u32>(LoadResult::Loaded);
}

u32 PreloadSet::LoadSlot(u16 slot, const char* name) {
  if (!Usable(slot)) return kNotLoaded;
  return Fill(*m_slots[slot], name);
}

bool PreloadSet::FreeSlot(u16 slot) {
  if (!Usable(slot)) return false;
  Release(*m_slots[slot]);
  return true;
}

bool PreloadSet::StartPreload(u16 first, std::vector<std::string> names) {
  if (m_slots.empty() || m_loader || names.empty()) return false;
  // With 10 slots and first = 8, two names fit (8 + 2 = 10) and three are refused.
  if (u64{first} + names.size() > m_slots.size()) return false;
  // The flags go up before the thread starts, so no slot call can take a slot the loader has yet
  // to reach.
  for (size_t i = 0; i < names.size(); ++i) m_slots[first + i]->busy.store(1, std::memory_order_release);
  m_loader = std::make_unique<Loader>(*this, first, std::move(names));
  if (m_loader->Start(0, nullptr) != StartResult::Started) {
    // Clearing every slot is right here, since no other loader can exist to own one.
    for (size_t i = 0; i < m_slots.size(); ++i) m_slots[i]->busy.store(0, std::memory_order_release);
    m_loader.reset();
    return false;
  }
  return true;
}

bool PreloadSet::WaitPreload() {
  if (!m_loader) return false;
  // Join would ask the loader to stop; it is left to finish its job.
  while (m_loader->IsRunning()) Sleep(kWaitPoll);
  m_loader->Join();
  m_loader.reset();
  return true;
}

u32 PreloadSet::SlotData(u16 slot) const { return Usable(slot) ? m_slots[slot]->address : 0; }

u32 PreloadSet::SlotSize(u16 slot) const {
  return Usable(slot) && m_slots[slot]->address ? m_slots[slot]->size : 0;
}

}  // namespace orb
