/*
 * Reserves a host range a little over 4 GiB and hands out blocks of it under 32-bit script
 * addresses. An allocation reuses a freed range if one is large enough and otherwise moves the
 * limit up, once the pages behind it are accessible. One mutex covers the block maps and the
 * committed end, while the read, write and string helpers go by the atomic limit alone.
 */
#include "memory/ScriptMemory.h"

#include <sys/mman.h>

namespace orb {
namespace {

constexpr u64 kAddressSpace = u64{1} << 32;
// Slack past the last committed byte: an address just below 4 GiB plus a few bytes of a wide read
// still lands in the reservation, and is refused by Contains anyway.
constexpr u64 kGuardBytes = u64{1} << 16;
constexpr u64 kCommitGranule = u64{1} << 20;

u64 RoundUp(u64 v, u64 to) { return (v + to - 1) / to * to; }

}  // namespace

ScriptMemory::ScriptMemory() {
  u64 bytes = kAddressSpace + kGuardBytes;
  void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  m_base = static_cast<u8*>(p);
  m_reservedBytes = bytes;
}

ScriptMemory::~ScriptMemory() {
  if (m_base) munmap(m_base, m_reservedBytes);
}

// Runs with m_lock held, as m_committedEnd has no other protection. The first 16-byte block needs
// bytes up to 0x10050 with its tail, so 0x10000 to 0x100000 is opened and later small blocks need
// no system call.
bool ScriptMemory::CommitUpTo(u64 end) {
  u64 from = m_committedEnd;
  if (end <= from) return true;
  u64 newEnd = RoundUp(end, kCommitGranule);
  if (newEnd > kAddressSpace) newEnd = kAddressSpace;
  if (end > newEnd) return false;
  if (mprotect(m_base + from, newEnd - from, PROT_READ | PROT_WRITE) != 0) return false;
  m_committedEnd = newEnd;
  return true;
}

u32 ScriptMemory::Allocate(u32 size) {
  if (!m_base) return 0;
  // The sum is 64-bit, so size 0xFFFFFFFF rounds to 4 GiB instead of wrapping to 0.
  u64 rounded = RoundUp(size == 0 ? 1 : size, kAlignment);
  std::lock_guard lock(m_lock);
  // First fit among the freed ranges keeps the arena small when modules are loaded again and again.
  for (auto it = m_free.begin(); it != m_free.end(); ++it) {
    if (it->second < rounded) continue;
    u32 address = it->first;
    u32 left = it->second - static_cast<u32>(rounded);
    m_free.erase(it);
    // Taking 20 bytes from a free range of 64 uses 32 and leaves 32 free behind them.
    if (left > 0) m_free.emplace(address + static_cast<u32>(rounded), left);
    m_used.emplace(address, static_cast<u32>(rounded));
    m_requested.emplace(address, size);
    return address;
  }
  u64 address = m_limit.load(std::memory_order_relaxed);
  u64 end = address + rounded;
  // The limit must stay a 32-bit value with its zero tail inside the range.
  if (end + kTailBytes > kAddressSpace - kCommitGranule) return 0;
  if (!CommitUpTo(end + kTailBytes)) return 0;
  m_limit.store(static_cast<u32>(end), std::memory_order_release);
  m_used.emplace(static_cast<u32>(address), static_cast<u32>(rounded));
  m_requested.emplace(static_cast<u32>(address), size);
  return static_cast<u32>(address);
}

u32 ScriptMemory::AllocateZeroed(u32 size) {
  u32 address = Allocate(size);
  // A reused range still holds its previous bytes. The requested size is cleared, not the rounding
  // up to the alignment.
  if (address) std::memset(m_base + address, 0, size);
  return address;
}

bool ScriptMemory::Free(u32 address) {
  std::lock_guard lock(m_lock);
  auto it = m_used.find(address);
  if (it == m_used.end()) return false;
  u32 size = it->second;
  m_used.erase(it);
  m_requested.erase(address);
  // Coalesce with the neighbours so large blocks can be found again.
  auto next = m_free.lower_bound(address);
  // Freeing 0x10020 with size 0x10 absorbs a free range that starts at 0x10030.
  if (next != m_free.end() && address + size == next->first) {
    size += next->second;
    next = m_free.erase(next);
  }
  if (next != m_free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == address) {
      prev->second += size;
      return true;
    }
  }
  m_free.emplace(address, size);
  return true;
}

std::optional<u32> ScriptMemory::BlockSize(u32 address) const {
  std::lock_guard lock(m_lock);
  auto it = m_requested.find(address);
  if (it == m_requested.end()) return std::nullopt;
  return it->second;
}

bool ScriptMemory::ReadBytes(u32 address, void* out, u32 size) const {
  if (!Contains(address, size)) return false;
  std::memcpy(out, m_base + address, size);
  return true;
}

bool ScriptMemory::WriteBytes(u32 address, const void* in, u32 size) {
  if (!Contains(address, size)) return false;
  // The input may itself lie in the arena and overlap the target, hence memmove.
  std::memmove(m_base + address, in, size);
  return true;
}

std::optional<std::string_view> ScriptMemory::String(u32 address, u32 maxBytes) const {
  if (!Contains(address, 1)) return std::nullopt;
  u32 end = Limit();
  // This is the last byte to look at, so maxBytes 4 searches five bytes and accepts four
  // characters plus terminator. The 64-bit sum keeps the default maxBytes from wrapping.
  u64 limit = u64{address} + maxBytes;
  if (limit > end - 1u) limit = end - 1u;
  const u8* start = m_base + address;
  const void* nul = std::memchr(start, 0, static_cast<size_t>(limit - address + 1));
  if (!nul) return std::nullopt;
  // The view points into the arena, so later writes to the block show through it.
  return std::string_view(reinterpret_cast<const char*>(start),
                          static_cast<size_t>(static_cast<const u8*>(nul) - start));
}

}  // namespace orb
