#pragma once

// Runs one generated script set on two engines side by side, step by step (each step runs to a
// yield, as a frame does), and compares after every step: the step's result, every variable of the
// data block, the stack pointer and the words on the stack, the result register, every word of the
// loaded modules' code, the module stack and the fault. Addresses are compared as (region, offset), so the engines need not place their
// blocks at the same addresses.

#include <filesystem>
#include <functional>
#include <string>

#include "EngineMaker.h"
#include "RandomProgram.h"

namespace orb::test {

// The test system functions of RandomProgram.h, put into an engine's table.
void InstallTestFunctions(ScriptEngine& engine);

struct EngineSide {
  ExecutionMode mode = ExecutionMode::Interpreter;
  // Applied to this side's copy of the script set before it is written (a stand-in for a broken
  // engine, to show that the comparison sees it).
  std::function<void(GeneratedGame&)> mutate;
};

struct Comparison {
  bool same = true;
  u32 steps = 0;            // steps compared
  StepResult last{};        // the last step's result (the same on both sides when same)
  FaultKind fault = FaultKind::None;
  u32 deepestModuleStack = 0;  // the most modules loaded at once after a step (library not counted)
  bool endedInSub = false;     // the last step left SUB as the only module: MAIN jumped to it
  std::string difference;   // the first difference, in words, when !same
};

// Two game folders (one a side) under /dev/shm where there is one, rewritten for each comparison
// and removed with the object.
class ScratchGame {
 public:
  ScratchGame();
  ~ScratchGame();
  ScratchGame(const ScratchGame&) = delete;
  ScratchGame& operator=(const ScratchGame&) = delete;
  std::filesystem::path Side(int side) const { return m_root / (side == 0 ? "a" : "b"); }
  // Empty when the side's files were written; else what failed.
  std::string Write(int side, const GeneratedGame::Images& files) const;

 private:
  std::filesystem::path m_root;
};

// Each step may use maxTransfers control transfers; a script set is run for at most maxSteps steps.
struct ComparisonLimits {
  u64 maxTransfers = 1u << 20;
  u32 maxSteps = 200;
};

Comparison CompareEngines(const GeneratedGame& game, const EngineSide& a, const EngineSide& b,
                          ScratchGame& scratch, const ComparisonLimits& limits = {});

}  // namespace orb::test
