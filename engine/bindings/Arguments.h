#pragma once

#include <cstring>
#include <optional>
#include <string_view>

#include <vector>

#include "bindings/RunContext.h"
#include "script/ScriptEngine.h"

namespace orb {

// Reads a system function's argument block: consecutive 32-bit words in script memory, a0 first.
// Every read is checked; an address outside script memory raises the machine's BadArgument fault,
// so the script stops with the runner's invalid-script report once the function returns. After a
// failed read the function should return at once (its result is not stored).
class Arguments {
 public:
  Arguments(ScriptEngine& engine, u32 block)
      : m_engine(engine), m_block(block), m_trace(engine.Context().argumentTrace) {}

  // Word k of the block, and its low 16 and 8 bits.
  u32 Word(u32 k) { return ReadWord(k, ArgumentWidth::Word); }
  u16 Half(u32 k) { return static_cast<u16>(ReadWord(k, ArgumentWidth::Half)); }
  u8 Byte(u32 k) { return static_cast<u8>(ReadWord(k, ArgumentWidth::Byte)); }
  s32 Signed(u32 k) { return static_cast<s32>(ReadWord(k, ArgumentWidth::Word)); }

  // The zero-terminated text at a script address; nullopt (and a fault) when it does not end inside
  // script memory. A null address gives nullopt without a fault, for functions that allow it.
  std::optional<std::string_view> Text(u32 address) {
    if (address == 0) return std::nullopt;
    auto text = m_engine.Memory().String(address);
    if (!text) Fail(address);
    return text;
  }
  // As Text, but a null address faults too: for arguments that must name a text.
  std::optional<std::string_view> RequiredText(u32 address) {
    auto text = Text(address);
    if (!text && !m_failed) Fail(address);
    return text;
  }
  // The text at address up to its terminator or its first maxBytes bytes, whichever comes first, so
  // a caller that needs only a prefix does not fault on a text that runs on to the end of memory.
  // A null address faults.
  std::optional<std::string_view> TextPrefix(u32 address, u32 maxBytes) {
    ScriptMemory& memory = m_engine.Memory();
    if (!memory.Contains(address, 0)) {
      Fail(address);
      return std::nullopt;
    }
    u32 available = memory.Limit() - address;
    u32 scan = available < maxBytes ? available : maxBytes;
    const char* host = reinterpret_cast<const char*>(memory.Host(address));
    if (const void* end = std::memchr(host, 0, scan))
      return std::string_view(host, static_cast<const char*>(end) - host);
    if (scan == maxBytes) return std::string_view(host, scan);
    Fail(address);
    return std::nullopt;
  }
  // Host bytes for [address, address + size) in script memory, or nullptr (and a fault).
  u8* Bytes(u32 address, u32 size) {
    if (!m_engine.Memory().Contains(address, size)) {
      Fail(address);
      return nullptr;
    }
    return m_engine.Memory().Host(address);
  }
  // Writes a 32-bit cell the function was handed (an &x argument).
  bool Store(u32 address, u32 value) {
    if (m_engine.Memory().Write32(address, value)) return true;
    Fail(address);
    return false;
  }

  bool Failed() const { return m_failed; }
  ScriptEngine& Engine() const { return m_engine; }
  // The run the engine belongs to, for helpers that are handed the reader alone.
  RunContext& Run() const { return m_engine.Context(); }
  // Stops the script with BadArgument at address, for checks the function makes itself.
  void Fail(u32 address) {
    m_failed = true;
    m_engine.RaiseFault(FaultKind::BadArgument, address);
  }

 private:
  u32 ReadWord(u32 k, ArgumentWidth width) {
    if (m_trace) m_trace->reads.push_back({k, width});
    return Read(m_block + 4 * k);
  }
  u32 Read(u32 address) {
    if (auto v = m_engine.Memory().Read32(address)) return *v;
    Fail(address);
    return 0;
  }

  ScriptEngine& m_engine;
  u32 m_block;
  ArgumentTrace* m_trace;
  bool m_failed = false;
};

}  // namespace orb
