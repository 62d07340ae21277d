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
  const size_t count = instructions.size();

  // Result forwarding: an instruction whose destination is an operand word the next instruction
  // reads first hands its value over in a register. The next instruction then also gets a
  // standalone form, which is what transfers to it and patched destinations reach.
  std::vector<u32> fused(count, 0), forwardTo(count, 0);
  for (size_t i = 0; i + 1 < count; ++i) {
    u32 op = word(instructions[i].offset);
    u32 d = kOpcodeTemplates[op].produces;
    if (d == 0 || d >= instructions[i].words) continue;
    u32 destination = word(instructions[i].offset + 4 * d);
    u32 nextOp = word(instructions[i + 1].offset);
    for (u32 k = 1; k <= 3; ++k) {
      if (!(kOpcodeTemplates[nextOp].fusable & (1u << (k - 1)))) continue;
      if (destination != block + instructions[i + 1].offset + 4 * k) continue;
      forwardTo[i] = destination;
      fused[i + 1] = k;
    }
  }

  // Entry points: where transfers to each instruction land (its hot code, or its standalone form
  // in the side stream), and after the last, the fall-off exit. The size pass finds them relative
  // to their streams, the emit pass uses them placed.
  constexpr u32 kSideEntry = 0x80000000u;
  std::vector<u32> entries(count + 1, 0);
  std::vector<u32> placed(count + 1, 0);
  u32 hotEnd = 0, coldSize = 0, sideSize = 0;
  auto place = [&](u32 entry) {
    return entry & kSideEntry ? hotEnd + coldSize + (entry & ~kSideEntry) : entry;
  };

  // Both passes run the same emitters; the size pass writes nothing.
  auto emit = [&](Asm& a, const Starts& starts, bool sizing) {
    u32 prologue, exitFault, exitStopped, exitHandoff;
    native::EmitShared(a, layout, prologue, exitFault, exitStopped, exitHandoff);
    m_prologue = prologue;
    m_exitFault = exitFault;
    m_exitStopped = exitStopped;
    m_exitHandoff = exitHandoff;
    m_badTarget = layout.badTarget;
    const u32 sideBase = sizing ? 0 : hotEnd + coldSize;
    u32 producerField = ~0u;
    for (size_t i = 0; i < count; ++i) {
      const Instruction& ins = instructions[i];
      Site site;
      site.address = block + ins.offset;
      site.next = site.address + 4 * ins.words;
      u32 op = word(ins.offset);
      for (u32 k = 0; k < 3 && k + 1 < ins.words; ++k) site.operand[k] = word(ins.offset + 4 + 4 * k);
      site.nativeOf = NativeOf;
      site.context = &starts;
      site.layout = &layout;
      site.validSpan = m_memory.Limit() - kLow - 4;
      site.fusedOperand = fused[i];
      site.forwardTo = forwardTo[i];
      u32 hotEntry = a.HotPosition();
      kOpcodeTemplates[op].emit(a, site);
      u32 field = site.forwardField;
      // The standalone form: no forwarded operand, no forwarding, no speculation; it continues at
      // the next instruction's entry. Transfers to a fused instruction land there too.
      if (fused[i] || site.toStandaloneCount > 0) {
        a.SetMain(Asm::kSide);
        u32 sideEntry = a.Position(Asm::kSide);
        if (fused[i] && producerField != ~0u) a.Bind(producerField, sideEntry);
        for (u32 j = 0; j < site.toStandaloneCount; ++j) a.Bind(site.toStandalone[j], sideEntry);
        Site standalone = site;
        standalone.fusedOperand = 0;
        standalone.forwardTo = 0;
        standalone.speculate = false;
        standalone.toStandaloneCount = 0;
        kOpcodeTemplates[op].emit(a, standalone);
        a.Jmp(sizing ? 0 : placed[i + 1]);
        a.SetMain(Asm::kHot);
        entries[i] = fused[i] ? kSideEntry | (sideEntry - sideBase) : hotEntry;
      } else {
        entries[i] = hotEntry;
      }
      producerField = field;
    }
    entries[count] = a.HotPosition();
    native::EmitFallOff(a, layout);
  };

  std::vector<u32> nativeOffsets(count);
  Starts sizing{block, &instructions, nullptr};
  Asm counter(nullptr, sharedStart, 0, 0);
  emit(counter, sizing, true);
  hotEnd = counter.Position(Asm::kHot);
  coldSize = counter.Position(Asm::kCold);
  sideSize = counter.Position(Asm::kSide);
  const u64 total = u64{hotEnd} + coldSize + sideSize;
  if (total > 0x7FFFFFFFu) return 1;
  for (size_t i = 0; i <= count; ++i) placed[i] = place(entries[i]);
  for (size_t i = 0; i < count; ++i) nativeOffsets[i] = placed[i];
  std::vector<u32> sized = entries;

  u32 mapped = PageRound(static_cast<u32>(total));
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  u8* out = static_cast<u8*>(memory);
  std::memset(out, 0xCC, mapped);  // int3 wherever nothing was laid out

  // The emit pass: the same code lands at the same places, now with every jump resolved.
  Starts emitting{block, &instructions, &nativeOffsets};
  Asm writer(out, sharedStart, hotEnd, hotEnd + coldSize);
  emit(writer, emitting, false);
  if (writer.Position(Asm::kHot) != hotEnd || writer.Position(Asm::kCold) != hotEnd + coldSize ||
      writer.Position(Asm::kSide) != total || entries != sized) {
    munmap(memory, mapped);
    return 1;
  }

  // The word table: each word of the block leads to its instruction's native code, or to the
  // bad-target fault when no instruction starts there.
  for (u32 w = 0; w < tableBytes / 4; ++w) {
    u32 entry = m_badTarget;
    std::memcpy(out + 4 * w, &entry, 4);
  }
  for (size_t i = 0; i < count; ++i) {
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
  rt.stackSpan = m.m_stackEnd - m.m_stackBase;
  rt.popLimit = m.m_stackBase + 4;
  rt.pushLimit = m.m_stackEnd - 4;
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
