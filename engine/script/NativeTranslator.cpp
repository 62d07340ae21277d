#include "script/NativeTranslator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "script/NativeTemplates.h"
#include "script/Opcodes.h"
#include "script/ScriptEngine.h"

namespace orb {

using native::Asm;
using native::BlockLayout;
using native::kOpcodeTemplates;
using native::Site;

bool NativeCodeOffered() {
#if defined(__x86_64__) && defined(__linux__)
  return true;
#else
  return false;
#endif
}

namespace {

constexpr u32 kLow = ScriptMemory::kFirstAddress;
// Templates address threaded words as [arena base + disp32], so a translated block must lie below
// 2 GiB of script memory.
constexpr u64 kAddressableEnd = 0x7FFFFF00u;

u32 PageRound(u32 bytes) {
  u32 page = static_cast<u32>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

struct Instruction {
  u32 offset;  // in the block
  u32 words;   // opcode word, operand words and table
};

// Context of Site::nativeOf: the block and, in the emit pass, the native offset of each
// instruction (in the size pass, 0 for every instruction start).
struct Starts {
  u32 block = 0;
  const std::vector<Instruction>* instructions = nullptr;
  const std::vector<u32>* native = nullptr;
};

u32 NativeOf(const void* context, u32 target) {
  const Starts& s = *static_cast<const Starts*>(context);
  u32 offset = target - s.block;
  const std::vector<Instruction>& list = *s.instructions;
  auto it = std::lower_bound(list.begin(), list.end(), offset,
                             [](const Instruction& i, u32 o) { return i.offset < o; });
  if (it == list.end() || it->offset != offset) return ~0u;
  return s.native ? (*s.native)[static_cast<size_t>(it - list.begin())] : 0;
}

}  // namespace

NativeTranslator::NativeTranslator(const ScriptMemory& memory) : m_memory(memory) {}

NativeTranslator::~NativeTranslator() { FreeNativeCode(); }

void NativeTranslator::FreeNativeCode() {
  if (m_native) munmap(m_native, m_mapped);
  m_native = nullptr;
  m_nativeSize = m_mapped = 0;
  m_block = m_size = 0;
}

u32 NativeTranslator::Translate(u32 block, u32 size) {
  FreeNativeCode();
  if (size > 0 && (!m_memory.Contains(block, size) || u64{block} + size > kAddressableEnd))
    return 1;

  // The instructions: every one must be a valid opcode whose words, jump table included, lie
  // inside the block.
  std::vector<Instruction> instructions;
  const u8* base = m_memory.Base();
  auto word = [&](u32 offset) {
    u32 v;
    std::memcpy(&v, base + block + offset, 4);
    return v;
  };
  for (u32 at = 0; at < size;) {
    if (size - at < 4) return 1;
    u32 op = word(at);
    if (op >= kOpcodeCount) return 1;
    u16 operandWord = kOpcodeTemplates[op].operandWord;
    u64 end = u64{at} + 4 + 4u * (operandWord & 0xFF);
    if (operandWord & native::kTableBit) {
      for (;;) {
        if (end + 4 > size) return 1;
        u32 entry = word(static_cast<u32>(end));
        end += 4;
        if (entry == kJumpTableEnd) break;
      }
    }
    if (end > size) return 1;
    instructions.push_back({at, static_cast<u32>((end - at) / 4)});
    at = static_cast<u32>(end);
  }

  const u32 tableBytes = (size + 3) / 4 * 4;
  const u32 sharedStart = (tableBytes + 15) / 16 * 16;
  BlockLayout layout;
  layout.block = block;
  layout.size = size;
  layout.table = 0;
  std::vector<u32> nativeOffsets(instructions.size());

  // Both passes run the same emitters; the size pass writes nothing and finds every instruction's
  // native offset, the emit pass writes the code with the jumps resolved.
  auto emit = [&](Asm& a, const Starts& starts, bool recordOffsets) {
    u32 prologue, exitFault, exitStopped, exitHandoff;
    native::EmitShared(a, layout, prologue, exitFault, exitStopped, exitHandoff);
    m_prologue = prologue;
    m_exitFault = exitFault;
    m_exitStopped = exitStopped;
    m_exitHandoff = exitHandoff;
    m_badTarget = layout.badTarget;
    for (size_t i = 0; i < instructions.size(); ++i) {
      const Instruction& ins = instructions[i];
      if (recordOffsets) nativeOffsets[i] = a.HotPosition();
      Site site;
      site.address = block + ins.offset;
      site.next = site.address + 4 * ins.words;
      u32 op = word(ins.offset);
      for (u32 k = 0; k < 3 && k + 1 < ins.words; ++k) site.operand[k] = word(ins.offset + 4 + 4 * k);
      site.nativeOf = NativeOf;
      site.context = &starts;
      site.layout = &layout;
      kOpcodeTemplates[op].emit(a, site);
    }
    native::EmitFallOff(a, layout);
  };

  Starts sizing{block, &instructions, nullptr};
  Asm counter(nullptr, sharedStart, 0);
  emit(counter, sizing, true);
  const u32 hotEnd = counter.HotPosition();
  const u64 total = u64{hotEnd} + counter.ColdPosition();
  if (total > 0x7FFFFFFFu) return 1;

  u32 mapped = PageRound(static_cast<u32>(total));
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  u8* out = static_cast<u8*>(memory);
  std::memset(out, 0xCC, mapped);  // int3 wherever nothing was laid out

  // The emit pass. The layout's shared offsets were found by the size pass; the same code lands at
  // the same places.
  Starts emitting{block, &instructions, &nativeOffsets};
  std::vector<u32> sized = nativeOffsets;
  Asm writer(out, sharedStart, hotEnd);
  emit(writer, emitting, true);
  if (writer.HotPosition() != hotEnd || writer.ColdPosition() != total || nativeOffsets != sized) {
    munmap(memory, mapped);
    return 1;
  }

  // The word table: each word of the block leads to its instruction's native code, or to the
  // bad-target fault when no instruction starts there.
  for (u32 w = 0; w < tableBytes / 4; ++w) {
    u32 entry = m_badTarget;
    std::memcpy(out + 4 * w, &entry, 4);
  }
  for (size_t i = 0; i < instructions.size(); ++i) {
    std::memcpy(out + instructions[i].offset, &nativeOffsets[i], 4);
  }

  // Never writable and executable at once.
  if (mprotect(memory, mapped, PROT_READ | PROT_EXEC) != 0) {
    munmap(memory, mapped);
    return 1;
  }
  m_native = out;
  m_nativeSize = static_cast<u32>(total);
  m_mapped = mapped;
  m_block = block;
  m_size = size;
  m_table = 0;
  return 0;
}

const u8* NativeTranslator::Lookup(u32 address) const {
  if (!Covers(address)) return nullptr;
  u32 offset = address - m_block;
  if (offset & 3) return nullptr;
  u32 entry;
  std::memcpy(&entry, m_native + m_table + offset, 4);
  return entry == m_badTarget ? nullptr : m_native + entry;
}

NativeEngine::NativeEngine(ScriptMachine& machine)
    : m_machine(machine), m_own(machine.Memory()) {
  if (!NativeCodeOffered() || m_own.Translate(0, 0) != 0) return;
  m_runtime.base = machine.Memory().Base();
  m_runtime.resolve = ResolveTarget;
  m_runtime.callSystem = CallSystem;
  m_runtime.exitFault = reinterpret_cast<u64>(m_own.ExitFault());
  m_runtime.exitStopped = reinterpret_cast<u64>(m_own.ExitStopped());
  m_runtime.exitHandoff = reinterpret_cast<u64>(m_own.ExitHandoff());
  m_runtime.machine = &machine;
  m_runtime.engine = this;
}

NativeEngine::~NativeEngine() = default;

u32 NativeEngine::TranslateBlock(u32 block, u32 size) {
  m_blocks.erase(block);
  if (!IsUsable()) return 1;
  auto translator = std::make_unique<NativeTranslator>(m_machine.Memory());
  if (translator->Translate(block, size) != 0) return 1;
  if (size > 0) m_blocks.emplace(block, std::move(translator));
  return 0;
}

void NativeEngine::ForgetBlock(u32 block) { m_blocks.erase(block); }

const NativeTranslator* NativeEngine::BlockAt(u32 block) const {
  auto it = m_blocks.find(block);
  return it == m_blocks.end() ? nullptr : it->second.get();
}

const u8* NativeEngine::Find(u32 target, bool* insideBlock) const {
  *insideBlock = false;
  auto it = m_blocks.upper_bound(target);
  if (it == m_blocks.begin()) return nullptr;
  --it;
  if (!it->second->Covers(target)) return nullptr;
  *insideBlock = true;
  return it->second->Lookup(target);
}

u64 NativeEngine::FaultExit(NativeRuntime* rt, FaultKind kind, u32 instruction, u32 address) {
  rt->faultKind = static_cast<u32>(kind);
  rt->faultInstruction = instruction;
  rt->faultAddress = address;
  rt->ip = instruction;
  return rt->exitFault;
}

u64 NativeEngine::ResolveTarget(NativeRuntime* rt, u32 target, u32 instruction) {
  if (target - kLow > rt->span4) return FaultExit(rt, FaultKind::BadAddress, instruction, target);
  bool inside = false;
  const u8* code = rt->engine->Find(target, &inside);
  // Inside translated code only instruction starts may be reached.
  if (!code && inside) return FaultExit(rt, FaultKind::BadAddress, instruction, target);
  if (rt->stopWord->load(std::memory_order_relaxed) != 0) {
    rt->ip = target;
    return rt->exitStopped;
  }
  if (code) return reinterpret_cast<u64>(code);
  // Code outside every translated block (words a script placed in a data block, say): the
  // interpreter runs it, exactly as it would have.
  rt->ip = target;
  return rt->exitHandoff;
}

u64 NativeEngine::CallSystem(NativeRuntime* rt, u32 function, u32 argument, u32 resultWord,
                             u64 nextNative) {
  ScriptMachine& m = *rt->machine;
  const u32 instruction = resultWord - 12;
  if (function >= m.m_functionCount)
    return FaultExit(rt, FaultKind::BadFunction, instruction, function);
  // The function sees the machine as it is: the instruction pointer designates the a2 word.
  m.m_ip = resultWord;
  m.m_sp = rt->sp;
  m.m_result = rt->result;
  u32 value = m.m_functions[function](*m.m_run, static_cast<ScriptEngine&>(m), argument);
  rt->sp = m.m_sp;
  rt->result = m.m_result;
  if (m.HasFault()) {
    rt->faultKind = static_cast<u32>(FaultKind::None);  // the machine holds it
    rt->ip = m.m_ip;
    return rt->exitFault;
  }
  ScriptMemory& memory = m.Memory();
  rt->span4 = memory.Limit() - kLow - 4;  // the function may have allocated
  // The result address is read after the call, from wherever the instruction pointer now is.
  u32 word = m.m_ip;
  if (word - kLow > rt->span4) return FaultExit(rt, FaultKind::BadAddress, instruction, word);
  u32 dst;
  std::memcpy(&dst, rt->base + word, 4);
  if (dst - kLow > rt->span4) return FaultExit(rt, FaultKind::BadAddress, word, dst);
  std::memcpy(rt->base + dst, &value, 4);
  u32 next = word + 4;
  if (rt->stopWord->load(std::memory_order_relaxed) != 0) {
    rt->ip = next;
    return rt->exitStopped;
  }
  if (next == resultWord + 4) return nextNative;
  bool inside = false;
  const u8* code = rt->engine->Find(next, &inside);
  if (code) return reinterpret_cast<u64>(code);
  if (inside) return FaultExit(rt, FaultKind::BadAddress, word, next);
  rt->ip = next;
  return rt->exitHandoff;
}

RunResult NativeEngine::Run(u64 budget, bool bounded, const std::atomic<u32>& stopWord) {
  ScriptMachine& m = m_machine;
  if (m.HasFault()) return RunResult::Fault;
  bool inside = false;
  const u8* code = Find(m.m_ip, &inside);
  if (!code) return m.Interpret(bounded, budget, stopWord);

  NativeRuntime& rt = m_runtime;
  rt.stopWord = &stopWord;
  rt.budget = bounded ? budget : ~u64{0};
  rt.sp = m.m_sp;
  rt.result = m.m_result;
  rt.span4 = m.Memory().Limit() - kLow - 4;
  rt.stackLo = m.m_stackBase;
  rt.stackHi = m.m_stackEnd;
  rt.stackSpan = m.m_stackEnd - m.m_stackBase;
  rt.faultKind = static_cast<u32>(FaultKind::None);
  using Entry = u32 (*)(NativeRuntime*, const u8*);
  auto entry = reinterpret_cast<Entry>(const_cast<u8*>(m_own.Prologue()));
  auto exit = static_cast<NativeExit>(entry(&rt, code));
  m.m_sp = rt.sp;
  m.m_result = rt.result;
  m.m_ip = rt.ip;
  switch (exit) {
    case NativeExit::Ended: return RunResult::Ended;
    case NativeExit::Yielded: return RunResult::Yielded;
    case NativeExit::Budget: return RunResult::Budget;
    case NativeExit::Stopped: return RunResult::Stopped;
    case NativeExit::Fault:
      if (rt.faultKind != static_cast<u32>(FaultKind::None)) {
        m.m_fault = {static_cast<FaultKind>(rt.faultKind), rt.faultInstruction, rt.faultAddress};
      }
      return RunResult::Fault;
    case NativeExit::Handoff: return m.Interpret(bounded, rt.budget, stopWord);
  }
  return RunResult::Fault;
}

}  // namespace orb
