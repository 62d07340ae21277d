#pragma once

// Random valid script sets for comparing the two execution engines: a main module, a code module
// SUB it calls or jumps to, and a function library. Every program ends (loops are counted, calls
// never recurse), every jump lands on an instruction start, and the values the data block ends with
// never depend on where a block was placed in script memory (addresses only ever sit in the
// pointer cells and on the stack, which the comparison reads as region and offset).

#include <span>
#include <string>
#include <vector>

#include "common/Types.h"
#include "script/ModuleFile.h"
#include "script/Opcodes.h"

namespace orb::test {

// Where the generator's decisions come from: a seeded generator in the CI test, the fuzzer's bytes
// in the fuzz target.
class ChoiceSource {
 public:
  virtual ~ChoiceSource() = default;
  virtual u32 Next() = 0;
  u32 Below(u32 n) { return n <= 1 ? 0 : Next() % n; }
  bool Percent(u32 p) { return Below(100) < p; }
};

class SeededChoices final : public ChoiceSource {
 public:
  explicit SeededChoices(u64 seed) : m_state(seed) {}
  u32 Next() override {
    // splitmix64: every seed, 0 included, gives a full-quality stream.
    u64 z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<u32>((z ^ (z >> 31)) >> 16);
  }

 private:
  u64 m_state;
};

// Reads the choices from bytes, four at a time; once they run out every choice is 0, the first
// alternative everywhere (the program still ends: counts and loops stay small).
class ByteChoices final : public ChoiceSource {
 public:
  explicit ByteChoices(std::span<const u8> bytes) : m_bytes(bytes) {}
  u32 Next() override {
    u32 v = 0;
    for (int k = 0; k < 4 && m_at < m_bytes.size(); ++k) v |= static_cast<u32>(m_bytes[m_at++]) << (8 * k);
    return v;
  }
  bool Exhausted() const { return m_at >= m_bytes.size(); }

 private:
  std::span<const u8> m_bytes;
  size_t m_at = 0;
};

// The system functions the programs call besides the three cross-module ones. Both engines of a
// comparison get the same ones installed (InstallTestFunctions).
constexpr u32 kHashFunction = 300;   // mixes words 0..2 of its block, the stack depth and result
constexpr u32 kStoreFunction = 301;  // writes word 0 - word 1 into word 3, word 0 + 1 as result
constexpr u32 kFaultFunction = 302;  // refuses its block: BadArgument
constexpr u32 kStopFunction = 303;   // sets the engine's stop word, as another thread would
constexpr u32 kMoveFunction = 304;   // its block is a word of the code: moves it to the next cell
// The value cells a system function's block may begin at (each block is four cells).
constexpr u32 kMaxBlockCell = 20;

// Variable 27 of every generated main module is the argument block of CallModule and JumpModule
// naming SUB.
constexpr u32 kSubNameBlockVariable = 27;

struct GeneratedModule {
  ModuleBody body;
  std::vector<u32> instructionStarts;  // byte offsets of every opcode word emitted
};

struct GeneratedGame {
  MainModuleFile mainFile;  // body filled from main by Files()
  GeneratedModule main;
  GeneratedModule sub;
  GeneratedModule library;

  struct Images {
    std::vector<u8> main, sub, library;
  };
  Images Files() const;
  // How many opcode words of each opcode the three modules hold.
  std::vector<u32> OpcodeCounts() const;
  // Replaces every opcode word `from` by `to` in all modules: a stand-in for a wrong template.
  void ReplaceOpcode(Opcode from, Opcode to);
  std::string Describe() const;  // a listing of the three modules, for a failure report
};

struct ProgramOptions {
  u32 statements = 24;    // top-level statements of the main module (a little fewer or more)
  u32 faultPercent = 35;  // how often a program carries a statement that faults
};

GeneratedGame GenerateGame(ChoiceSource& choices, const ProgramOptions& options = {});

}  // namespace orb::test
