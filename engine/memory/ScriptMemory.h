#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/Types.h"

namespace orb {

// Script addresses are 32-bit offsets into one arena. The whole 4 GiB range is reserved once, so a
// host pointer into the arena stays valid for the arena's life; pages are committed as blocks are
// handed out and never given back while the arena lives. The first kFirstAddress bytes are never
// committed: address 0 and its neighbourhood are never valid.
//
// Every access made through a script address must be checked with Contains() first (or go through
// the checked helpers). A valid range is one that lies below Limit(), the end of everything ever
// handed out; blocks that were freed stay valid, so a stale address reads stale bytes but can never
// reach host memory.
//
// Past Limit() lie at least kTailBytes committed zero bytes that nobody may write. An interpreter
// that checked an instruction's address may therefore read its operand words unchecked, and code
// that runs on sequentially past Limit() meets zero words (OpYield) before it could leave committed
// memory.
class ScriptMemory {
 public:
  static constexpr u32 kFirstAddress = 0x10000;
  static constexpr u32 kAlignment = 16;
  static constexpr u32 kTailBytes = 64;

  ScriptMemory();
  ~ScriptMemory();
  ScriptMemory(const ScriptMemory&) = delete;
  ScriptMemory& operator=(const ScriptMemory&) = delete;

  // False when the range could not be reserved; nothing can be allocated then.
  bool IsUsable() const { return m_base != nullptr; }

  // A block of at least size bytes, aligned to kAlignment, or 0 when the arena is full. size 0 gives
  // a block of kAlignment bytes, so every block has an address of its own.
  [[nodiscard]] u32 Allocate(u32 size);
  [[nodiscard]] u32 AllocateZeroed(u32 size);
  // Frees a block handed out by Allocate; false (and nothing freed) for any other address.
  bool Free(u32 address);
  // The size the block at this address was allocated with, or nullopt if no block starts there.
  std::optional<u32> BlockSize(u32 address) const;

  // True when [address, address + size) lies below Limit(). Cheap enough for every access.
  bool Contains(u32 address, u32 size) const {
    u32 end = m_limit.load(std::memory_order_acquire);
    return address >= kFirstAddress && address <= end && size <= end - address;
  }

  // Host pointer for a script address; unchecked: call Contains first.
  u8* Host(u32 address) const { return m_base + address; }
  u8* Base() const { return m_base; }
  // Everything in [kFirstAddress, Limit()) may be read and written. Grows (never shrinks) as blocks
  // are allocated, so cached copies must be refreshed after any call that may allocate.
  u32 Limit() const { return m_limit.load(std::memory_order_acquire); }

  // The script address of a host pointer into the arena.
  u32 AddressOf(const void* host) const {
    return static_cast<u32>(static_cast<const u8*>(host) - m_base);
  }

  // Checked helpers: false or nullopt when the range is outside committed memory.
  std::optional<u32> Read32(u32 address) const {
    if (!Contains(address, 4)) return std::nullopt;
    u32 v;
    std::memcpy(&v, m_base + address, 4);
    return v;
  }
  bool Write32(u32 address, u32 value) {
    if (!Contains(address, 4)) return false;
    std::memcpy(m_base + address, &value, 4);
    return true;
  }
  bool ReadBytes(u32 address, void* out, u32 size) const;
  bool WriteBytes(u32 address, const void* in, u32 size);
  // A zero-terminated string at address, looked for within at most maxBytes bytes (terminator
  // excluded); nullopt when the terminator is not inside committed memory or past maxBytes.
  std::optional<std::string_view> String(u32 address, u32 maxBytes = 0xFFFFFFFFu) const;

  // Bytes of the arena in use or freed; for tests and diagnostics.
  u64 UsedBytes() const { return Limit() - kFirstAddress; }

 private:
  bool CommitUpTo(u64 end);

  u8* m_base = nullptr;
  u64 m_reservedBytes = 0;
  // Written under m_lock, read without it by every thread; it only ever grows, and the pages below
  // it (plus the tail) are committed before it moves.
  std::atomic<u32> m_limit{kFirstAddress};

  mutable std::mutex m_lock;
  u64 m_committedEnd = kFirstAddress;
  std::map<u32, u32> m_used;           // block address -> size (rounded up)
  std::map<u32, u32> m_requested;      // block address -> size as requested
  std::map<u32, u32> m_free;           // free range address -> size, coalesced
};

}  // namespace orb
