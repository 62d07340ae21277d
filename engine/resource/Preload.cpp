#include "resource/Preload.h"

#include <cstring>

#include "common/Clock.h"
#include "script/Arguments.h"
#include "script/ScriptMemory.h"

namespace orb {
namespace {

// How often WaitPreload looks whether the loader is done.
constexpr u32 kWaitPoll = 50;
constexpr u32 kNotLoaded = 4;

std::atomic<PreloadSet*> g_scriptPreloads{nullptr};

}  // namespace

// Loads its job's slots in order, clearing each busy flag as the slot is done.
class PreloadSet::Loader final : public WorkerThread {
 public:
  Loader(PreloadSet& set, u16 first, std::vector<std::string> names)
      : m_set(set), m_first(first), m_names(std::move(names)) {}
  ~Loader() override { Join(); }

 protected:
  void Run() override {
    for (size_t i = 0; i < m_names.size(); ++i) {
      Slot& slot = *m_set.m_slots[m_first + i];
      // A stop leaves the rest unloaded; their flags are cleared so the slots are usable again.
      if (ShouldContinue()) m_set.Fill(slot, m_names[i].c_str());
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
  if (result != LoadResult::Loaded) return static_cast<u32>(result);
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
  if (u64{first} + names.size() > m_slots.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) m_slots[first + i]->busy.store(1, std::memory_order_release);
  m_loader = std::make_unique<Loader>(*this, first, std::move(names));
  if (m_loader->Start(0, nullptr) != StartResult::Started) {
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

void SetScriptPreloads(PreloadSet* preloads) { g_scriptPreloads.store(preloads); }
PreloadSet* ScriptPreloads() { return g_scriptPreloads.load(); }

// The system functions; without a preload set (no application around) they answer as for "no slots".
u32 SysCreatePreloadSlots(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 count = args.Half(0);
  PreloadSet* set = ScriptPreloads();
  if (args.Failed() || !set) return 0;
  return set->Create(count) ? 1 : 0;
}

u32 SysPreloadFile(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  u32 nameAddress = args.Word(1);
  PreloadSet* set = ScriptPreloads();
  if (args.Failed() || !set) return kNotLoaded;
  std::optional<std::string_view> name = args.RequiredText(nameAddress);
  if (!name) return kNotLoaded;
  return set->LoadSlot(slot, std::string(*name).c_str());
}

u32 SysPreloadOption1(ScriptEngine&, u32) { return 1; }
u32 SysPreloadOption2(ScriptEngine&, u32) { return 1; }

u32 SysFreePreload(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  PreloadSet* set = ScriptPreloads();
  if (args.Failed() || !set) return 0;
  return set->FreeSlot(slot) ? 1 : 0;
}

u32 SysPreloadInBackground(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 first = args.Half(0);
  u16 count = args.Half(1);
  PreloadSet* set = ScriptPreloads();
  if (args.Failed() || !set || count == 0) return 0;
  if (set->Count() == 0 || u32{first} + count > set->Count()) return 0;
  // The names are copied now: the loader never reads script memory.
  std::vector<std::string> names;
  for (u32 k = 0; k < count; ++k) {
    std::optional<std::string_view> name = args.RequiredText(args.Word(2 + k));
    if (!name) return 0;
    names.emplace_back(*name);
  }
  return set->StartPreload(first, std::move(names)) ? 1 : 0;
}

u32 SysWaitPreload(ScriptEngine&, u32) {
  PreloadSet* set = ScriptPreloads();
  return set && set->WaitPreload() ? 1 : 0;
}

u32 SysGetPreloadData(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  PreloadSet* set = ScriptPreloads();
  if (args.Failed() || !set) return 0;
  return set->SlotData(slot);
}

u32 SysGetPreloadSize(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  PreloadSet* set = ScriptPreloads();
  if (args.Failed() || !set) return 0;
  return set->SlotSize(slot);
}

}  // namespace orb
