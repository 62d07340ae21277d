/*
 * Turns a module file into assembler source and checks it by assembling it again and comparing
 * bytes. Run parses the file, Analyze cuts its code block into units, and Render writes a line for
 * each; if the listing does not reproduce the file, Run compares the two modules, makes the
 * listing more explicit through Adjustments and renders again, with RenderRaw as the last resort.
 * Units must stay sorted and without gaps, because SelfReference finds them by binary search and
 * each byte has to come back. EngineRefusals stands apart: it parses a file and lists what is out
 * of bounds in it.
 */
#include "Disassembler.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "AsmLexer.h"
#include "AsmText.h"
#include "Assembler.h"
#include "common/Encoding.h"
#include "script/ModuleFile.h"
#include "script/Opcodes.h"
#include "script/SystemFunctionList.h"

namespace orb {
namespace {

using assembler::Cp932Codec;
using assembler::EncodeLiteral;
using assembler::HexBlob;
using assembler::LooksLikeText;
using assembler::ReferenceMode;

// Plain numbers for the fixup lists, since the loops here and Fix::list use them as indexes into
// ModuleBody::fixups.
constexpr unsigned kVariableList = static_cast<unsigned>(FixupList::Variable);
constexpr unsigned kFunctionList = static_cast<unsigned>(FixupList::SystemFunction);
constexpr unsigned kReservedList = static_cast<unsigned>(FixupList::Reserved);
constexpr unsigned kLibraryList = static_cast<unsigned>(FixupList::Library);
constexpr unsigned kSelfList = static_cast<unsigned>(FixupList::Self);

// Looked up by name, so the two follow the function list if its numbering changes. Analyze
// compares them with the function numbers that calls use.
const int kBeginMessage = FindSystemFunction("BeginMessage");
const int kSetChoices = FindSystemFunction("SetChoices");

// Bytes per line of raw data, so listings stay readable in an editor.
constexpr size_t kBlobLine = 32;

std::string Format(const char* format, u32 v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}
std::string Hex(u32 v) {
  return v == 0 ? "0" : Format("0x%X", v);
}

// Small numbers read best in decimal, addresses and bit patterns in hexadecimal.
std::string Number(u32 v) {
  // 0xFFFFFFFF becomes "-1" and 65535 stays decimal, while 65536 becomes "0x00010000".
  s32 s = static_cast<s32>(v);
  if (s > -65536 && s < 65536) return std::to_string(s);
  return Format("0x%08X", v);
}

// nullptr for an unknown kind makes RenderVariables write the number itself, so odd files keep
// their value. ClassName works the same way.
const char* KindName(u8 kind) {
  switch (kind) {
    case 0:
      return "value";
    case 1:
      return "string";
    case 2:
      return "transient";
  }
  return nullptr;
}

const char* ClassName(u8 cls) {
  switch (cls) {
    case 0:
      return "temporary";
    case 1:
      return "game";
    case 2:
      return "system";
  }
  return nullptr;
}

// Decides whether a module name can stand without quotes. Bytes from 0x80 up are refused whatever
// IsIdentifierChar says of them.
bool IsAsciiIdentifier(const std::string& s) {
  if (s.empty() || !assembler::IsIdentifierStart(s[0])) return false;
  for (char c : s)
    if (static_cast<u8>(c) >= 0x80 || !assembler::IsIdentifierChar(c)) return false;
  return true;
}

// Runs of bytes where have differs from want, close runs joined, as (offset, wanted bytes).
std::vector<std::pair<u32, std::vector<u8>>> Differences(const std::vector<u8>& have,
                                                         const std::vector<u8>& want) {
  std::vector<std::pair<u32, std::vector<u8>>> runs;
  // Only the common length is compared. Run makes sure that both sides are equally long before it
  // calls this.
  size_t n = std::min(have.size(), want.size());
  size_t i = 0;
  while (i < n) {
    if (have[i] == want[i]) {
      ++i;
      continue;
    }
    size_t start = i, end = i + 1;
    // end moves along with each difference found, so up to 7 equal bytes are bridged: differences
    // at 10 and 18 make one run, at 10 and 19 two. This keeps scattered changes from becoming many
    // tiny patch lines.
    for (size_t j = i + 1; j < n && j < end + 8; ++j)
      if (have[j] != want[j]) end = j + 1;
    runs.emplace_back(static_cast<u32>(start),
                      std::vector<u8>(want.begin() + static_cast<std::ptrdiff_t>(start),
                                      want.begin() + static_cast<std::ptrdiff_t>(end)));
    i = end;
  }
  return runs;
}

// What is patched into one word: the list it came from and its value there. The word's offset is
// the key in m_fixAt.
struct Fix {
  unsigned list = 0;
  u32 value = 0;
};

// Each kind has its own directive in RenderUnit. Message and Choices promise a structure that has
// been checked before the unit is added, because rendering walks it without checking again.
enum class UnitKind : u8 { Instruction, Words, Bytes, String, Space, Align, Message, Choices };

// One line of the listing's code block: an instruction or a run of data.
struct Unit {
  UnitKind kind = UnitKind::Bytes;
  u32 offset = 0;
  u32 size = 0;
};

// Decisions on how explicit the listing must be; found by assembling and comparing.
struct Adjustments {
  // Writes a .fixup line for each entry, for files whose lists differ from those the assembler
  // derives, in order or content.
  bool explicitFixups = false;
  // Writes .reloc lines in file order instead of "&" addresses inside initial values.
  bool explicitRelocations = false;
  // Gives every variable its "at OFFSET", not just those away from the expected place.
  bool allOffsets = false;
  // Writes .instrbytes, for when the assembler arrives at another size of the instruction part.
  bool instructionBytes = false;
  // Runs from Differences against the last listing's result; RenderVariables writes these as
  // .datainit and RenderBody those of the code as .patch.
  std::vector<std::pair<u32, std::vector<u8>>> dataPatches;
  std::vector<std::pair<u32, std::vector<u8>>> codePatches;
};

// State for taking one file apart. An object serves a single Run, since the analysis appends to
// m_units and the sets without clearing them first.
class Disassembler {
 public:
  Disassembler(std::span<const u8> bytes, const DisassembleOptions& options)
      : m_bytes(bytes.begin(), bytes.end()), m_options(options) {}

  std::string Run(std::string* error);

 private:
  bool Parse(std::string* error);
  std::optional<std::vector<u8>> Assembled(const std::string& source) const;

  // Code analysis.
  void Analyze();
  // Does not check the range: offset + 4 must not pass the end of the code.
  u32 Word(u32 offset) const { return ReadLe32(m_body->code.data() + offset); }
  // Finds a fixup that starts exactly at offset; one that merely covers it is the business of
  // FixupStraddles.
  const Fix* FixAt(u32 offset) const {
    auto it = m_fixAt.find(offset);
    return it == m_fixAt.end() ? nullptr : &it->second;
  }
  bool FixupStraddles(u32 begin, u32 end) const;
  std::optional<u32> MessageEnd(u32 start, std::vector<u32>* references) const;
  std::optional<u32> ChoicesEnd(u32 start) const;
  void AddDataUnits();
  void AddChunk(u32 begin, u32 end);
  void AddRun(u32 begin, u32 end, bool referenced);
  std::optional<u32> TextEnd(u32 q, u32 end, u32 minLength) const;
  void AddUnit(UnitKind kind, u32 offset, u32 size) { m_units.push_back(Unit{kind, offset, size}); }

  // Rendering.
  std::string Render(const Adjustments& adj);
  std::string RenderRaw();
  void RenderHeader(std::string& out, const Adjustments& adj);
  void RenderVariables(std::string& out, const Adjustments& adj);
  void RenderBody(std::string& out, const Adjustments& adj);
  std::string RenderUnit(size_t index);
  std::string RenderInit(size_t variable, bool inlineRelocations);
  std::string RenderWord(u32 offset, OperandKind kind, int fromUnit);
  std::string RenderText(u32 begin, u32 end, bool references, int fromUnit);
  std::string SelfReference(u32 target, int fromUnit);
  std::string DataAddress(u32 offset) const;
  std::string LabelName(size_t unit) const;
  std::string VariableName(u32 index) const;
  bool InlineRelocationsPossible() const;
  void AnalyzeVariables();
  // The variable whose bytes hold [offset, offset + size) and share them with no other.
  std::optional<size_t> SoleOwner(u32 offset, u32 size) const;
  void Line(std::string& out, const std::string& text, u32 offset) const;
  void BlobLines(std::string& out, const std::string& directive, const std::vector<u8>& bytes,
                 size_t begin, size_t end) const;

  std::vector<u8> m_bytes;
  DisassembleOptions m_options;
  ModuleFileType m_type = ModuleFileType::Unknown;
  // After a successful Parse exactly one of m_main and m_code is set.
  std::optional<MainModuleFile> m_main;
  std::optional<CodeModuleFile> m_code;
  // Stays empty when the body does not parse; the listing then keeps the body as raw bytes.
  std::optional<ModuleBody> m_body;
  Cp932Codec m_codec;

  // Also the offset at which the data part of the code block begins.
  u32 m_instructionBytes = 0;
  u32 m_codeSize = 0;
  std::unordered_map<u32, Fix> m_fixAt;  // the first fixup of each patched word
  // The keys of m_fixAt in order, for range searches.
  std::set<u32> m_fixPositions;
  // Offsets that the code block points at within itself. They split data into chunks and mark
  // words written at run time.
  std::set<u32> m_selfTargets;
  std::map<u32, u32> m_argumentBlocks;  // data offset -> argument words
  std::set<u32> m_messageStarts;
  std::set<u32> m_choiceStarts;
  // Covers the code block from 0 to m_codeSize in order, with no gap or overlap.
  std::vector<Unit> m_units;
  // The offsets of m_units, index for index, for the binary search in SelfReference.
  std::vector<u32> m_unitOffsets;
  std::vector<bool> m_labelled;
  // Set when something points exactly at the end of the code, where no unit starts.
  bool m_endLabel = false;
  bool m_collectLabels = false;  // first rendering pass: only find which units need labels

  // Main module variables, indexed for files with thousands of them.
  std::vector<bool> m_overlaps;            // per variable: shares bytes with another
  std::vector<size_t> m_byOffset;          // variable numbers sorted by offset
  std::map<u32, size_t> m_variableAt;      // offset -> lowest-numbered variable starting there
  std::multimap<u32, u32> m_relocationAt;  // cell -> target
};

bool Disassembler::Parse(std::string* error) {
  ParseError parseError;
  m_type = DetectModuleFile(m_bytes);
  switch (m_type) {
    case ModuleFileType::Main:
      m_main = ParseMainModule(m_bytes, &parseError);
      if (!m_main) break;
      // The file counts as parsed even when its body does not; m_body is then empty and RenderBody
      // falls back to .rawbody.
      m_body = ParseModuleBody(m_main->body);
      return true;
    case ModuleFileType::Module:
    case ModuleFileType::Library:
      m_code = ParseCodeModule(m_bytes, &parseError);
      if (!m_code) break;
      m_body = ParseModuleBody(m_code->body);
      return true;
    case ModuleFileType::Unknown:
      parseError.what = "not a script module file (the magic is not SOB0, SOB1 or SOB2)";
      break;
  }
  if (error) *error = parseError.what + " (at byte " + std::to_string(parseError.offset) + ")";
  return false;
}

// Assembles a listing in memory; nullopt when the assembler reports an error, which Run treats
// like a listing that does not match.
std::optional<std::vector<u8>> Disassembler::Assembled(const std::string& source) const {
  AssembleOptions options;
  // A listing is self-contained; it must never pick up files around it.
  options.readFile = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  AssembleResult result = Assemble(source, "disassembly", options);
  if (!result.Ok()) return std::nullopt;
  return std::move(result.bytes);
}

// Tries the readable form first. Each round renders, assembles and compares, and a mismatch either
// turns on a more explicit setting or produces patches. No listing is returned before it has
// reproduced the input byte for byte.
std::string Disassembler::Run(std::string* error) {
  if (!Parse(error)) return {};
  if (m_main) AnalyzeVariables();
  if (m_body) Analyze();
  auto verified = [&](std::string source) -> std::string {
    // orbtool asm reads no larger source, so such a listing could not be assembled back.
    if (source.size() > kMaxSourceFileSize) {
      if (error)
        *error = "the listing would be larger than the " +
                 std::to_string(kMaxSourceFileSize >> 20) + " MiB that orbtool asm reads";
      return {};
    }
    auto bytes = Assembled(source);
    if (bytes && *bytes == m_bytes) return source;
    if (error) *error = "internal error: the listing does not assemble back to the same bytes";
    return {};
  };
  if (m_options.form == DisassembleForm::Raw) return verified(RenderRaw());

  Adjustments adj;
  // Known from the file alone, so it is settled here and saves a round.
  adj.explicitRelocations = m_main && !InlineRelocationsPossible();
  // Three rounds are enough: allOffsets and explicitRelocations can each force one new layout, and
  // a setting that is already on ends the loop instead, which leaves the third round for patching.
  for (int round = 0; round < 3; ++round) {
    std::string base = Render(adj);
    auto bytes = Assembled(base);
    if (!bytes) break;
    if (*bytes == m_bytes) return base;
    bool relayout = false;
    std::optional<ModuleBody> body;
    std::optional<MainModuleFile> main;
    if (m_main) {
      main = ParseMainModule(*bytes);
      // Patches replace bytes in place and cannot change a length, so data of another size is
      // beyond repair here. The same goes for the code size below.
      if (!main || main->data.size() != m_main->data.size()) break;
      if (main->variables != m_main->variables) {
        if (adj.allOffsets) break;
        adj.allOffsets = relayout = true;
      }
      if (main->relocations != m_main->relocations) {
        if (adj.explicitRelocations) break;
        adj.explicitRelocations = relayout = true;
      }
      if (m_body) body = ParseModuleBody(main->body);
    } else if (m_body) {
      auto code = ParseCodeModule(*bytes);
      if (code) body = ParseModuleBody(code->body);
    }
    if (m_body) {
      if (!body || body->code.size() != m_body->code.size()) break;
      // The comparison includes the order of the entries and repeated patches of a word, which
      // operands alone cannot express.
      if (body->fixups != m_body->fixups) adj.explicitFixups = true;
      if (body->instructionBytes != m_body->instructionBytes) adj.instructionBytes = true;
    }
    // With variables or relocations still wrong, a byte comparison would patch against a layout
    // that is about to change, so render anew first.
    if (relayout) continue;
    // The layout matches; what differs now are bytes under fixups and odd data, so patch them.
    if (main) adj.dataPatches = Differences(main->data, m_main->data);
    if (body) adj.codePatches = Differences(body->code, m_body->code);
    std::string patched = Render(adj);
    // The patched listing is tested as well, and if it still differs the raw form takes over.
    auto again = Assembled(patched);
    if (again && *again == m_bytes) return patched;
    break;
  }
  return verified(RenderRaw());
}

// ---------------------------------------------------------------------------------------------
// Analysis

// True when a patched word crosses begin or end, so the range cannot be shown on its own.
bool Disassembler::FixupStraddles(u32 begin, u32 end) const {
  for (u32 edge : {begin, end}) {
    // A patched word at f covers f to f + 3, so only one starting in the three bytes before an
    // edge can cross it: for edge 8 those at 5, 6 and 7.
    auto it = m_fixPositions.lower_bound(edge >= 3 ? edge - 3 : 0);
    for (; it != m_fixPositions.end() && *it < edge; ++it)
      if (*it + 4 > edge) return true;
  }
  return false;
}

// The order matters: decoding needs the fixups, the search for system calls needs the instruction
// units, and AddDataUnits needs the blocks and records that those calls reveal.
void Disassembler::Analyze() {
  const ModuleBody& body = *m_body;
  m_instructionBytes = body.instructionBytes;
  m_codeSize = static_cast<u32>(body.code.size());
  for (unsigned list = 0; list < kFixupListCount; ++list) {
    for (const Fixup& f : body.fixups[list]) {
      // try_emplace keeps the first fixup when several patch the same word. The others come back
      // through explicitFixups.
      m_fixAt.try_emplace(f.codeOffset, Fix{list, f.value});
      m_fixPositions.insert(f.codeOffset);
      if (list == kSelfList) m_selfTargets.insert(f.value);
    }
  }

  // Instructions, decoded straight through; words that do not decode stay words.
  const u32 end = m_instructionBytes;
  u32 p = 0;
  while (p < end) {
    // Up to three bytes left at the end of the instruction part cannot hold an opcode word.
    if (end - p < 4) {
      AddUnit(UnitKind::Bytes, p, end - p);
      break;
    }
    u32 op = Word(p);
    u32 size = 0;
    // A patched word is not taken for an opcode, because its stored value is not the one that will
    // be used.
    if (op < kOpcodeCount && !FixAt(p)) {
      if (op == static_cast<u32>(Opcode::OpJumpTable)) {
        // A jump table is the opcode, a value, at least one target, then more targets up to
        // kJumpTableEnd. The search therefore starts at the fourth word: with two targets the
        // marker is at p + 16 and the size is 20. Without a marker size stays 0 and the opcode is
        // shown as a plain word.
        for (u32 q = p + 12; q + 4 <= end; q += 4) {
          if (Word(q) == kJumpTableEnd) {
            size = q + 4 - p;
            break;
          }
        }
      } else {
        // The opcode word and one word per operand, so three operands make 16 bytes.
        size = 4 * (1 + kOpcodeInfo[op].operandCount);
      }
    }
    if (size != 0 && size <= end - p) {
      AddUnit(UnitKind::Instruction, p, size);
      p += size;
    } else {
      // Moves on by a single word, so decoding can pick up again right behind something unknown.
      AddUnit(UnitKind::Words, p, 4);
      p += 4;
    }
  }

  // Calls of system functions tell which data are argument blocks, message records and choices.
  for (const Unit& u : m_units) {
    if (u.kind != UnitKind::Instruction || Word(u.offset) != static_cast<u32>(Opcode::OpCallSystem))
      continue;
    // The first operand of the call is the function and the second its argument block. Both must
    // be patched from the expected lists, or the numbers in the file say nothing reliable about
    // the data.
    const Fix* function = FixAt(u.offset + 4);
    const Fix* block = FixAt(u.offset + 8);
    if (!function || function->list != kFunctionList || function->value >= kSystemFunctionCount ||
        !block || block->list != kSelfList)
      continue;
    u32 b = block->value;
    // A block inside the instruction part is already covered by instruction units.
    if (b < m_instructionBytes || b >= m_codeSize) continue;
    auto layout = assembler::ArgumentLayoutOf(kSystemFunctionInfo[function->value].block);
    // At least one word, so that a block without fixed arguments still gets a record of its own.
    u32 words = std::max<u32>(layout.fixed, 1);
    // emplace keeps the first size when several calls share a block.
    m_argumentBlocks.emplace(b, words);
    // If the block's first word points into the module itself, that is where a message or a list
    // of choices starts, depending on the function.
    const Fix* first = b + 4 <= m_codeSize ? FixAt(b) : nullptr;
    if (!first || first->list != kSelfList) continue;
    if (static_cast<int>(function->value) == kBeginMessage) m_messageStarts.insert(first->value);
    if (static_cast<int>(function->value) == kSetChoices) m_choiceStarts.insert(first->value);
  }
  // Must wait until the loop above is done, because it appends to m_units.
  AddDataUnits();

  m_unitOffsets.clear();
  for (const Unit& u : m_units) m_unitOffsets.push_back(u.offset);
  m_labelled.assign(m_units.size(), false);
}

// The end of a message record starting at start: two key bytes and a word, then text up to its
// zero byte, where "%" starts a six-byte variable reference whose address may hold zeros.
std::optional<u32> Disassembler::MessageEnd(u32 start, std::vector<u32>* references) const {
  const auto& code = m_body->code;
  // Skips the three bytes before the text; the caller has checked that a fourth exists. A record
  // at 100 with a one-letter text has its zero at 104, and 105 is returned.
  u32 p = start + 3;
  while (p < m_codeSize) {
    u8 c = code[p];
    if (c == 0) return p + 1;
    if (c == '%') {
      if (p + 6 > m_codeSize) return std::nullopt;
      // A reference is '%', a flag byte and a four-byte address, so the address starts two bytes
      // in. It is stepped over whole, as a zero in it must not end the text.
      if (references) references->push_back(p + 2);
      p += 6;
    } else if (IsSjisLeadByte(c)) {
      // A two-byte character cut short by the end or by a zero means that this is no text.
      if (p + 1 >= m_codeSize || code[p + 1] == 0) return std::nullopt;
      p += 2;
    } else {
      ++p;
    }
  }
  return std::nullopt;
}

// Checks a list of choices and returns the offset after it. It starts with a count byte; each
// choice then has a size byte that counts itself, a flag byte, the text and a closing zero. The
// smallest size is thus 3, and size 5 leaves two bytes of text.
std::optional<u32> Disassembler::ChoicesEnd(u32 start) const {
  const auto& code = m_body->code;
  u32 count = code[start];
  if (count == 0) return std::nullopt;
  u32 p = start + 1;
  for (u32 i = 0; i < count; ++i) {
    if (p + 3 > m_codeSize) return std::nullopt;
    u32 size = code[p];
    u8 flag = code[p + 1];
    if (size < 3 || p + size > m_codeSize || code[p + size - 1] != 0 || flag > 1)
      return std::nullopt;
    // The flag must be what the texts imply: 1 exactly when references are written.
    u32 textEnd = p + size - 1;
    bool references = false;
    for (u32 q = p + 2; q < textEnd;) {
      if (IsSjisLeadByte(code[q]) && q + 1 < textEnd) {
        q += 2;
      } else if (code[q] == '%' && flag != 0) {  // with flag 0 a % is shown as \x25
        if (q + 6 > textEnd) return std::nullopt;
        references = true;
        q += 6;
      } else {
        ++q;
      }
    }
    // The listing does not show the flag, so a choice whose flag disagrees with its text could not
    // be written back and the whole list is turned down.
    if (references != (flag == 1)) return std::nullopt;
    p += size;
  }
  return p;
}

// Splits the data part into units. Records found through system calls are placed first, in the
// order messages, choices, argument blocks; the stretches between them are cut at referenced
// offsets and left to AddChunk.
void Disassembler::AddDataUnits() {
  const u32 begin = m_instructionBytes;
  // Validated records, in order and not overlapping.
  std::map<u32, std::pair<UnitKind, u32>> records;
  auto addRecord = [&](u32 start, UnitKind kind, u32 end) {
    // The earlier record wins. With [100, 120) in place, a record from 120 on is accepted, while
    // one starting at 100 or 110, or one from 90 to 105, is dropped.
    auto next = records.lower_bound(start);
    if (next != records.end() && next->first < end) return;
    if (next != records.begin() && std::prev(next)->second.second > start) return;
    records.emplace(start, std::make_pair(kind, end));
  };
  for (u32 start : m_messageStarts) {
    if (start < begin || start + 4 > m_codeSize) continue;
    std::vector<u32> refs;
    auto end = MessageEnd(start, &refs);
    if (!end || FixupStraddles(start, *end)) continue;
    // Any patched word inside must be a reference's address.
    size_t inside = 0;
    for (auto it = m_fixPositions.lower_bound(start); it != m_fixPositions.end() && *it < *end;
         ++it)
      ++inside;
    size_t matched = 0;
    // A reference may have an unpatched address; what is ruled out is a patched word elsewhere in
    // the record, which the text could not show.
    for (u32 r : refs) matched += m_fixPositions.count(r);
    if (inside != matched) continue;
    addRecord(start, UnitKind::Message, *end);
  }
  for (u32 start : m_choiceStarts) {
    if (start < begin || start + 4 > m_codeSize) continue;
    auto end = ChoicesEnd(start);
    if (!end || FixupStraddles(start, *end)) continue;
    // Patched words must be reference addresses, which ChoicesEnd found at % + 2.
    bool ok = true;
    for (auto it = m_fixPositions.lower_bound(start);
         ok && it != m_fixPositions.end() && *it < *end; ++it)
      ok = *it >= 2 && m_body->code[*it - 2] == '%';
    if (ok) addRecord(start, UnitKind::Choices, *end);
  }

  // Argument blocks stay one line of words, so run-time copies into them read as D_x+8.
  for (const auto& [start, words] : m_argumentBlocks) {
    // A block that leaves the code or cuts through a patched word is not forced into one line; its
    // bytes are then split like other data.
    u32 end = start + 4 * words;
    if (end > m_codeSize || FixupStraddles(start, end)) continue;
    addRecord(start, UnitKind::Words, end);
  }

  // Chunks run from one referenced offset to the next.
  std::set<u32> starts;
  // begin starts a chunk anyway, and a target at m_codeSize needs the end label, not a chunk.
  for (u32 t : m_selfTargets)
    if (t > begin && t < m_codeSize) starts.insert(t);
  for (const auto& [start, record] : records) {
    starts.insert(start);
    if (record.second < m_codeSize) starts.insert(record.second);
  }
  u32 p = begin;
  while (p < m_codeSize) {
    auto record = records.find(p);
    if (record != records.end()) {
      AddUnit(record->second.first, p, record->second.second - p);
      // Targets inside a record do not split it; SelfReference writes them as the record's label
      // plus a distance.
      p = record->second.second;
      continue;
    }
    auto next = starts.upper_bound(p);
    u32 end = next == starts.end() ? m_codeSize : *next;
    // A chunk never runs into a record.
    auto nextRecord = records.upper_bound(p);
    if (nextRecord != records.end()) end = std::min(end, nextRecord->first);
    AddChunk(p, end);
    p = end;
  }
}

// Separates patched words from the bytes between them. Only the first run counts as referenced,
// since the chunk's start is the only place in it that something may point at.
void Disassembler::AddChunk(u32 begin, u32 end) {
  u32 q = begin;
  bool referenced = true;
  while (q < end) {
    if (FixAt(q) && q + 4 <= end) {
      u32 n = 0;
      while (n < 8 && q + 4 * (n + 1) <= end && FixAt(q + 4 * n)) ++n;
      // Up to eight patched words in a row share a line. The test above guarantees at least one,
      // so q moves on.
      AddUnit(UnitKind::Words, q, 4 * n);
      q += 4 * n;
      referenced = false;
      continue;
    }
    // upper_bound looks strictly after q, so a patched word at q that does not fit before end
    // becomes part of the run and the loop still advances.
    auto next = m_fixPositions.upper_bound(q);
    u32 runEnd = end;
    if (next != m_fixPositions.end() && *next < end) runEnd = *next;
    AddRun(q, runEnd, referenced);
    q = runEnd;
    referenced = false;
  }
}

// The end (after its zero) of a text of at least minLength bytes starting at q, if there is one.
std::optional<u32> Disassembler::TextEnd(u32 q, u32 end, u32 minLength) const {
  const auto& code = m_body->code;
  u32 z = q;
  while (z < end && code[z] != 0) ++z;
  // minLength counts the bytes before the zero, so with 1 or more an empty text is not found here.
  if (z >= end || z - q < minLength) return std::nullopt;
  if (!LooksLikeText(std::span<const u8>(code.data() + q, z - q))) return std::nullopt;
  return z + 1;
}

// Bytes without patched words: texts, zeros, then words and bytes. A referenced run may be a
// short text; elsewhere a text must follow a zero byte and be a few characters long to count.
void Disassembler::AddRun(u32 begin, u32 end, bool referenced) {
  const auto& code = m_body->code;
  constexpr u32 kLooseText = 4;
  auto zeroRun = [&](u32 q) {
    u32 n = 0;
    while (q + n < end && code[q + n] == 0) ++n;
    return n;
  };
  u32 q = begin;
  bool afterText = false;
  while (q < end) {
    // Texts tend to stand in rows, so right after one a single byte is enough; otherwise four are
    // needed, or chance values followed by a zero would show up as strings.
    u32 minLength = referenced || afterText ? 1 : kLooseText;
    if (auto textEnd = TextEnd(q, end, minLength)) {
      AddUnit(UnitKind::String, q, *textEnd - q);
      q = *textEnd;
      afterText = true;
      referenced = false;
      continue;
    }
    if (referenced && code[q] == 0 && end - q == 1) {  // an empty text someone points at
      AddUnit(UnitKind::String, q, 1);
      break;
    }
    referenced = afterText = false;
    u32 zeros = zeroRun(q);
    // Eight zeros become .space anywhere, four only when they fill the rest of the run. Shorter
    // stretches inside data are more likely zero values and stay in the word lines.
    if (zeros >= 8 || (zeros == end - q && zeros >= 4)) {
      AddUnit(UnitKind::Space, q, zeros);
      q += zeros;
      continue;
    }
    // .align 4 gives back the same bytes only if the zeros reach exactly to a multiple of 4, as
    // from 0x15 to 0x18.
    if (zeros > 0 && zeros < 4 && q + zeros == end && end % 4 == 0) {  // padding before a word
      AddUnit(UnitKind::Align, q, zeros);
      q += zeros;
      continue;
    }
    // Plain data up to the next text or long run of zeros.
    u32 stop = q + 1;
    while (stop < end && !(code[stop - 1] == 0 && TextEnd(stop, end, kLooseText)) &&
           zeroRun(stop) < 8)
      ++stop;
    // Whole words come first, at most eight to a line, then the one to three bytes left: 11 bytes
    // give two words and three bytes.
    while (stop - q >= 4) {
      u32 n = std::min<u32>((stop - q) / 4, 8);
      AddUnit(UnitKind::Words, q, 4 * n);
      q += 4 * n;
    }
    if (q < stop) {
      AddUnit(UnitKind::Bytes, q, stop - q);
      q = stop;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Names and references

std::string Disassembler::LabelName(size_t unit) const {
  // A unit number equal to m_units.size() asks for the label at the end of the code.
  u32 offset = unit < m_units.size() ? m_units[unit].offset : m_codeSize;
  // "D_" marks the data part and "L_" the instructions; without a data part the end label is an
  // "L_" too. Names come from offsets, which differ from unit to unit, so they are unique.
  bool data = offset >= m_instructionBytes && m_codeSize > m_instructionBytes;
  return Format(data ? "D_%04X" : "L_%04X", offset);
}

std::string Disassembler::VariableName(u32 index) const {
  // Code modules have no variable table, so they show the bare number, as does an index beyond the
  // table.
  if (m_main && index < m_main->variables.size()) return "var" + std::to_string(index);
  return std::to_string(index);
}

// Names an offset in the code block, in the first form that fits: "self:" past the end, the end
// label, "next.aN" for an operand of the following instruction, the unit's label, label ".aN" for
// an operand, label plus distance. In the first rendering pass it also notes which labels are
// needed.
std::string Disassembler::SelfReference(u32 target, int fromUnit) {
  if (target > m_codeSize) return "self:" + Hex(target);
  if (target == m_codeSize) {
    if (m_collectLabels) m_endLabel = true;
    return LabelName(m_units.size());
  }
  // The last unit starting at or before target contains it. With units at 0, 12 and 16, target 20
  // belongs to the third; the distance is 4, and if that is an instruction the name ends in ".a0".
  auto it = std::upper_bound(m_unitOffsets.begin(), m_unitOffsets.end(), target);
  size_t u = static_cast<size_t>(it - m_unitOffsets.begin()) - 1;
  const Unit& unit = m_units[u];
  u32 delta = target - unit.offset;
  bool wordOfInstruction = unit.kind == UnitKind::Instruction && delta >= 4 && delta % 4 == 0;
  // Returns before a label is requested, so code that fills in the next instruction's operands
  // does not litter the listing with labels.
  if (wordOfInstruction && fromUnit >= 0 && static_cast<size_t>(fromUnit) + 1 == u &&
      m_units[static_cast<size_t>(fromUnit)].kind == UnitKind::Instruction &&
      (m_units[static_cast<size_t>(fromUnit)].offset < m_instructionBytes) ==
          (unit.offset < m_instructionBytes))
    return "next.a" + std::to_string(delta / 4 - 1);
  if (m_collectLabels) m_labelled[u] = true;
  std::string name = LabelName(u);
  if (delta == 0) return name;
  if (wordOfInstruction) return name + ".a" + std::to_string(delta / 4 - 1);
  return name + "+" + std::to_string(delta);
}

std::string Disassembler::RenderWord(u32 offset, OperandKind kind, int fromUnit) {
  // The fixup decides what is shown, not the bytes stored beneath it. If those differ from what
  // the assembler puts there, Run adds a patch.
  if (const Fix* f = FixAt(offset)) {
    switch (f->list) {
      case kVariableList:
        return "@" + VariableName(f->value);
      case kFunctionList:
        // A number without a known function is kept in the "fn:" form, so it survives the round
        // trip.
        if (f->value < kSystemFunctionCount) return kSystemFunctionInfo[f->value].name;
        return "fn:" + std::to_string(f->value);
      case kReservedList:
        return "res:" + std::to_string(f->value);
      case kLibraryList:
        return "lib:" + Hex(f->value);
      default:
        return SelfReference(f->value, fromUnit);
    }
  }
  u32 w = Word(offset);
  // A zero word that other code writes into is a value supplied at run time.
  if (w == 0 && fromUnit >= 0 && m_selfTargets.count(offset) &&
      m_units[static_cast<size_t>(fromUnit)].kind == UnitKind::Instruction)
    return "?";
  if (kind == OperandKind::Value || kind == OperandKind::Offset) return Number(w);
  return Hex(w);
}

// Message and choice texts: runs of text, and "%" references as {var3} or {FLAG:address}.
std::string Disassembler::RenderText(u32 begin, u32 end, bool references, int fromUnit) {
  const auto& code = m_body->code;
  std::string out = "\"";
  u32 runStart = begin;
  // Writes the plain text collected since runStart; called before each reference and once at the
  // end.
  auto flush = [&](u32 upTo) {
    out += EncodeLiteral(std::span<const u8>(code.data() + runStart, upTo - runStart),
                         ReferenceMode::References, m_codec);
  };
  for (u32 p = begin; p < end;) {
    u8 c = code[p];
    if (references && c == '%' && p + 6 <= end) {
      flush(p);
      u8 flag = code[p + 1];
      const Fix* f = FixAt(p + 2);
      // {varN} leaves out the flag, so it is used only for flag 1 with a string variable of this
      // module. All else is spelled out, as in {0:address}.
      if (flag == 1 && f && f->list == kVariableList && m_main &&
          f->value < m_main->variables.size() &&
          m_main->variables[f->value].kind == static_cast<u8>(VariableKind::String)) {
        out += "{" + VariableName(f->value) + "}";
      } else {
        out += "{" + std::to_string(flag) + ":" +
               RenderWord(p + 2, OperandKind::Address, fromUnit) + "}";
      }
      p += 6;
      runStart = p;
      continue;
    }
    // Steps over both bytes of a two-byte character, so its second byte is never looked at as a
    // '%'.
    p += (IsSjisLeadByte(c) && p + 1 < end) ? 2 : 1;
  }
  flush(end);
  return out + "\"";
}

// Called twice per unit by RenderBody, first for the labels it requests and then for its text, so
// both passes must take the same path.
std::string Disassembler::RenderUnit(size_t index) {
  const Unit& u = m_units[index];
  const auto& code = m_body->code;
  int from = static_cast<int>(index);
  switch (u.kind) {
    case UnitKind::Instruction: {
      u32 op = Word(u.offset);
      const OpcodeInfo& info = kOpcodeInfo[op];
      std::string text = info.mnemonic;
      if (op == static_cast<u32>(Opcode::OpJumpTable)) {
        text += " " + RenderWord(u.offset + 4, OperandKind::Value, from);
        // Stops before the last word, the end marker, which the listing leaves out: in a table of
        // 20 bytes the targets at 8 and 12 are written and the word at 16 is not.
        for (u32 q = u.offset + 8; q + 4 < u.offset + u.size; q += 4)
          text += ", " + RenderWord(q, OperandKind::Target, from);
        return text;
      }
      for (u32 k = 0; k < info.operandCount; ++k) {
        bool last = k + 1 == info.operandCount;
        // An address as the last of several operands is set off by an arrow; the other operands
        // get commas.
        const char* separator =
            k == 0 ? " " : (last && info.kinds[k] == OperandKind::Address ? " -> " : ", ");
        text += separator + RenderWord(u.offset + 4 + 4 * k, info.kinds[k], from);
      }
      return text;
    }
    case UnitKind::Words: {
      std::string text = ".word ";
      for (u32 q = u.offset; q < u.offset + u.size; q += 4) {
        if (q != u.offset) text += ", ";
        text += RenderWord(q, OperandKind::Value, from);
      }
      return text;
    }
    case UnitKind::Bytes: {
      std::string text = ".byte ";
      for (u32 q = u.offset; q < u.offset + u.size; ++q)
        text += (q == u.offset ? "" : ", ") + Format("0x%02X", code[q]);
      return text;
    }
    case UnitKind::Space:
      return ".space " + std::to_string(u.size);
    case UnitKind::Align:
      return ".align 4";
    case UnitKind::String:
      // The closing zero is left out, since .string stands for it. The messages and choices below
      // do the same.
      return ".string \"" +
             EncodeLiteral(std::span<const u8>(code.data() + u.offset, u.size - 1),
                           ReferenceMode::None, m_codec) +
             "\"";
    case UnitKind::Message: {
      // The record holds one byte, then a 16-bit little-endian number, then the text from the
      // fourth byte on.
      u32 key = ReadLe16(code.data() + u.offset + 1);
      return ".message " + std::to_string(code[u.offset]) + ", " + std::to_string(key) + ", " +
             RenderText(u.offset + 3, u.offset + u.size - 1, true, from);
    }
    case UnitKind::Choices: {
      std::string text = ".choices ";
      u32 p = u.offset + 1;
      for (u32 i = 0; i < code[u.offset]; ++i) {
        u32 size = code[p];
        if (i) text += ", ";
        // Only a choice with its flag set has references. With flag 0 a '%' is part of the literal
        // text, as ChoicesEnd assumed.
        text += RenderText(p + 2, p + size - 1, code[p + 1] != 0, from);
        p += size;
      }
      return text;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Listing

void Disassembler::Line(std::string& out, const std::string& text, u32 offset) const {
  std::string line = "    " + text;
  if (m_options.showOffsets) {
    // Three-byte UTF-8 characters are mostly Japanese, two columns wide in a terminal.
    size_t width = 0;
    for (char c : line) {
      u8 b = static_cast<u8>(c);
      // Bytes of the form 10xxxxxx continue a character and add no width. Offsets thus line up
      // from column 48 unless the line itself is longer.
      if ((b & 0xC0) != 0x80) width += b >= 0xE0 ? 2 : 1;
    }
    if (width < 48) line.append(48 - width, ' ');
    line += " ; " + Format("%04X", offset);
  }
  out += line + "\n";
}

void Disassembler::BlobLines(std::string& out, const std::string& directive,
                             const std::vector<u8>& bytes, size_t begin, size_t end) const {
  // 70 bytes give lines of 32, 32 and 6. An empty range writes nothing, which is why callers that
  // must record an empty body write a line themselves.
  for (size_t i = begin; i < end; i += kBlobLine) {
    size_t n = std::min(kBlobLine, end - i);
    out += directive + HexBlob(std::span<const u8>(bytes.data() + i, n)) + "\n";
  }
}

// Writes what comes before the variables and code. Zero header bytes and debug flags are left out
// here, while RenderRaw writes them all.
void Disassembler::RenderHeader(std::string& out, const Adjustments& adj) {
  out += "; Disassembled by orbtool; orbtool asm turns this back into the identical file.\n";
  if (m_main) {
    out += ".main\n";
    if (std::any_of(m_main->unread.begin(), m_main->unread.end(), [](u8 b) { return b != 0; }))
      out += ".header " + HexBlob(m_main->unread) + "\n";
    out += ".readbits " + std::to_string(m_main->readBitCount) + "\n";
    for (const ModuleNameEntry& e : m_main->names) {
      const std::string& s = e.stored;
      std::string name;
      // A name is shown as text only if it has a single zero, at its very end, and upper-casing
      // leaves it unchanged. "ABC" with its zero becomes ABC; "abc", or a name with bytes after
      // the zero, goes out in hex so that nothing is lost.
      if (!s.empty() && s.find('\0') == s.size() - 1) {
        std::string text = s.substr(0, s.size() - 1);
        if (!text.empty() && assembler::UpperSjis(text) == text) {
          if (IsAsciiIdentifier(text)) {
            name = text;
          } else {
            name = "\"" +
                   EncodeLiteral(
                       std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()),
                       ReferenceMode::None, m_codec) +
                   "\"";
          }
        }
      }
      if (name.empty())
        name = HexBlob(std::span<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()));
      out += ".module " + name + " " + std::to_string(e.firstReadBit) + "\n";
    }
    if (m_main->debugFlag) out += ".debug header " + std::to_string(m_main->debugFlag) + "\n";
  } else {
    out += m_code->kind == CodeModuleKind::Library ? ".library\n" : ".module\n";
    if (m_code->unread[0] || m_code->unread[1]) out += ".header " + HexBlob(m_code->unread) + "\n";
  }
  if (m_body) {
    if (m_body->debugFlag)
      out += std::string(m_main ? ".debug body " : ".debug ") + std::to_string(m_body->debugFlag) +
             "\n";
    if (adj.explicitFixups) out += ".fixups explicit\n";
    if (adj.instructionBytes) out += ".instrbytes " + Hex(m_body->instructionBytes) + "\n";
  }
}

// Builds the indexes for looking up data offsets and marks variables that share bytes. It runs
// before the first Render, because InlineRelocationsPossible, DataAddress and RenderVariables all
// rely on them.
void Disassembler::AnalyzeVariables() {
  const auto& vars = m_main->variables;
  m_byOffset.resize(vars.size());
  for (size_t i = 0; i < vars.size(); ++i) {
    m_byOffset[i] = i;
    // Numbers are visited in rising order and emplace keeps the first, so the lowest number wins
    // at a shared offset.
    m_variableAt.emplace(vars[i].offset, i);
  }
  std::stable_sort(m_byOffset.begin(), m_byOffset.end(),
                   [&](size_t a, size_t b) { return vars[a].offset < vars[b].offset; });
  m_overlaps.assign(vars.size(), false);
  // reach is the furthest end so far and reacher the variable that has it. Comparing with the
  // previous variable alone would miss overlaps: with 0-100, 10-20 and 50-60, the third lies clear
  // of the second but inside the first.
  u64 reach = 0;
  size_t reacher = 0;
  for (size_t j = 0; j < m_byOffset.size(); ++j) {
    const VariableRecord& v = vars[m_byOffset[j]];
    if (j > 0 && v.offset < reach) {
      m_overlaps[m_byOffset[j]] = true;
      m_overlaps[reacher] = true;
    }
    // Added in 64 bits, since offset plus size may not fit in 32.
    if (u64{v.offset} + v.size > reach) {
      reach = u64{v.offset} + v.size;
      reacher = m_byOffset[j];
    }
  }
  for (const DataRelocation& r : m_main->relocations)
    m_relocationAt.emplace(r.cellOffset, r.targetOffset);
}

std::optional<size_t> Disassembler::SoleOwner(u32 offset, u32 size) const {
  const auto& vars = m_main->variables;
  // Finds the last variable that starts at or before offset; if there is none, nothing owns the
  // bytes.
  auto it = std::upper_bound(m_byOffset.begin(), m_byOffset.end(), offset,
                             [&](u32 o, size_t i) { return o < vars[i].offset; });
  if (it == m_byOffset.begin()) return std::nullopt;
  size_t i = *std::prev(it);
  // A variable that contains the range and overlaps nothing is the only one there.
  if (m_overlaps[i] || u64{offset} + size > u64{vars[i].offset} + vars[i].size) return std::nullopt;
  return i;
}

// Inline addresses work only if each cell is patched once, is a whole word of a non-string
// variable that shares no bytes, and is listed in the order of variables and cells. Otherwise Run
// starts with explicit .reloc lines.
bool Disassembler::InlineRelocationsPossible() const {
  const auto& vars = m_main->variables;
  std::vector<std::pair<size_t, u32>> order;
  for (const DataRelocation& r : m_main->relocations) {
    if (m_relocationAt.count(r.cellOffset) > 1) return false;
    auto owner = SoleOwner(r.cellOffset, 4);
    if (!owner) return false;
    // These are the conditions under which RenderInit writes a variable word by word; in other
    // variables there is no word to put an address in.
    const VariableRecord& v = vars[*owner];
    if (v.kind == static_cast<u8>(VariableKind::String) || v.size % 4 != 0 ||
        (r.cellOffset - v.offset) % 4 != 0)
      return false;
    order.emplace_back(*owner, r.cellOffset);
  }
  // The assembler writes a variable's relocations with it, variables in order.
  return std::is_sorted(order.begin(), order.end());
}

// Prefers a variable that starts at offset, then a distance into its only owner, then the bare
// number. With var3 at 0x40, offset 0x48 reads "&var3+8".
std::string Disassembler::DataAddress(u32 offset) const {
  auto exact = m_variableAt.find(offset);
  if (exact != m_variableAt.end()) return "&" + VariableName(static_cast<u32>(exact->second));
  if (auto owner = SoleOwner(offset, 1))
    return "&" + VariableName(static_cast<u32>(*owner)) + "+" +
           std::to_string(offset - m_main->variables[*owner].offset);
  return "&" + Hex(offset);
}

// The initial value of a variable, or an empty string when it is all zero, in which case no "=" is
// written. Trailing zeros are dropped. Bytes it does not show correctly are put right later by
// .datainit patches.
std::string Disassembler::RenderInit(size_t index, bool inlineRelocations) {
  const VariableRecord& v = m_main->variables[index];
  const std::vector<u8>& data = m_main->data;
  std::span<const u8> bytes(data.data() + v.offset, v.size);
  auto lastNonZero = [](std::span<const u8> b) {
    size_t n = b.size();
    while (n > 0 && b[n - 1] == 0) --n;
    return n;
  };
  if (v.kind == static_cast<u8>(VariableKind::String)) {
    size_t used = lastNonZero(bytes);
    if (used == 0) return {};
    auto zero = std::find(bytes.begin(), bytes.end(), u8{0});
    size_t z = static_cast<size_t>(zero - bytes.begin());
    if (zero != bytes.end() && LooksLikeText(bytes.subspan(0, z))) {
      std::string out =
          "\"" + EncodeLiteral(bytes.subspan(0, z), ReferenceMode::None, m_codec) + "\"";
      // Bytes left over behind the text's zero follow in hex. For 'A', 'B', 0, 0, 7 the text is
      // "AB" and the rest is 00 07.
      auto rest = bytes.subspan(z + 1);
      size_t restUsed = lastNonZero(rest);
      if (restUsed) out += ", " + HexBlob(rest.subspan(0, restUsed));
      return out;
    }
    return HexBlob(bytes.subspan(0, used));
  }
  if (v.size % 4 == 0) {
    std::map<u32, u32> relocs;
    if (inlineRelocations)
      for (auto it = m_relocationAt.lower_bound(v.offset);
           it != m_relocationAt.end() && it->first < v.offset + v.size; ++it)
        relocs.emplace(it->first, it->second);
    std::vector<std::string> words;
    // The number of words to write: up to the last one that is not zero or is relocated. 5, 0, 7,
    // 0 becomes "5, 0, 7", and a relocated cell counts even if a zero is stored in it.
    size_t keep = 0;
    for (u32 k = 0; k < v.size / 4; ++k) {
      u32 cell = v.offset + 4 * k;
      auto r = relocs.find(cell);
      if (r != relocs.end()) {
        words.push_back(DataAddress(r->second));
        keep = words.size();
      } else {
        u32 w = ReadLe32(data.data() + cell);
        words.push_back(Number(w));
        if (w) keep = words.size();
      }
    }
    std::string out;
    for (size_t i = 0; i < keep; ++i) out += (i ? ", " : "") + words[i];
    return out;
  }
  if (v.size < 4) {
    u32 value = 0;
    // Sizes 1 to 3 read as one little-endian number: the bytes 34 12 are 0x1234, written as 4660.
    // Size 0 never gets here, being a multiple of 4.
    for (u32 b = 0; b < v.size; ++b) value |= static_cast<u32>(bytes[b]) << (8 * b);
    return value ? std::to_string(value) : std::string();
  }
  size_t used = lastNonZero(bytes);
  return used ? HexBlob(bytes.subspan(0, used)) : std::string();
}

void Disassembler::RenderVariables(std::string& out, const Adjustments& adj) {
  const auto& vars = m_main->variables;
  // The data size that follows from the variables: the furthest end, where a string takes at least
  // one byte. .datasize is written only when the file has another size.
  u64 needed = 0;
  for (const VariableRecord& v : vars) {
    u32 need = v.kind == static_cast<u8>(VariableKind::String) ? std::max<u32>(v.size, 1) : v.size;
    needed = std::max<u64>(needed, u64{v.offset} + need);
  }
  if (needed != m_main->data.size())
    out += ".datasize " + std::to_string(m_main->data.size()) + "\n";
  // Variables whose bytes others share get no initial value; .datainit fills such bytes.
  const std::vector<bool>& overlaps = m_overlaps;
  bool inlineRelocations = !adj.explicitRelocations;
  u32 cursor = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    const VariableRecord& v = vars[i];
    const char* kind = KindName(v.kind);
    const char* cls = ClassName(v.cls);
    std::string line = ".var " + VariableName(static_cast<u32>(i)) + " " +
                       (kind ? kind : std::to_string(v.kind)) + " " +
                       (cls ? cls : std::to_string(v.cls)) + " " + std::to_string(v.size);
    // By default a variable starts at the next multiple of 4 after the one before it, so after
    // byte 5 comes 8. Just the exceptions get an "at".
    u32 expected = (cursor + 3) & ~3u;
    if (adj.allOffsets || v.offset != expected) line += " at " + Hex(v.offset);
    cursor = v.offset + v.size;
    if (!overlaps[i]) {
      std::string init = RenderInit(i, inlineRelocations);
      if (!init.empty()) line += " = " + init;
    }
    out += line + "\n";
  }
  if (!inlineRelocations)
    for (const DataRelocation& r : m_main->relocations)
      out += ".reloc " + DataAddress(r.cellOffset) + ", " + DataAddress(r.targetOffset) + "\n";
  // The runs come from Differences and are cut into lines of kBlobLine bytes, each with its own
  // offset.
  for (const auto& [offset, bytes] : adj.dataPatches) {
    for (size_t i = 0; i < bytes.size(); i += kBlobLine) {
      size_t n = std::min(kBlobLine, bytes.size() - i);
      out += ".datainit " + Hex(static_cast<u32>(offset + i)) + ", " +
             HexBlob(std::span<const u8>(bytes.data() + i, n)) + "\n";
    }
  }
}

void Disassembler::RenderBody(std::string& out, const Adjustments& adj) {
  if (!m_body) {
    const std::vector<u8>& body = m_main ? m_main->body : m_code->body;
    out += "; The module body does not parse; it is kept as bytes.\n";
    // BlobLines writes nothing for an empty body, so the bare directive records that there is one.
    if (body.empty()) out += ".rawbody\n";
    BlobLines(out, ".rawbody ", body, 0, body.size());
    return;
  }
  // Two passes: the first finds which units are referenced and need a label.
  m_collectLabels = true;
  // Render may run several times with different adjustments, so the labels of an earlier round are
  // cleared first.
  m_labelled.assign(m_units.size(), false);
  m_endLabel = false;
  for (size_t i = 0; i < m_units.size(); ++i) RenderUnit(i);
  m_collectLabels = false;

  out += "\n.text\n";
  bool inData = false;
  for (size_t i = 0; i < m_units.size(); ++i) {
    const Unit& u = m_units[i];
    // Units are in order, so the first one at or past the instruction bytes opens the data part. A
    // module without data gets no .data line.
    if (!inData && u.offset >= m_instructionBytes) {
      out += "\n.data\n";
      inData = true;
    }
    if (m_labelled[i]) out += LabelName(i) + ":\n";
    Line(out, RenderUnit(i), u.offset);
  }
  if (m_endLabel) out += LabelName(m_units.size()) + ":\n";

  if (adj.explicitFixups) {
    out += "\n; Fixups in the order the file lists them.\n";
    for (unsigned list = 0; list < kFixupListCount; ++list)
      for (const Fixup& f : m_body->fixups[list])
        out +=
            ".fixup " + std::to_string(list + 1) + ", " + Hex(f.codeOffset) + ", " +
            (list == kSelfList || list == kLibraryList ? Hex(f.value) : std::to_string(f.value)) +
            "\n";
  }
  if (!adj.codePatches.empty()) {
    out += "\n; Bytes the forms above cannot show (words under fixups, odd data).\n";
    for (const auto& [offset, bytes] : adj.codePatches) {
      for (size_t i = 0; i < bytes.size(); i += kBlobLine) {
        size_t n = std::min(kBlobLine, bytes.size() - i);
        out += ".patch " + Hex(static_cast<u32>(offset + i)) + ", " +
               HexBlob(std::span<const u8>(bytes.data() + i, n)) + "\n";
      }
    }
  }
  if (!m_body->fixupPadding.empty() || !m_body->trailing.empty()) out += "\n";
  BlobLines(out, ".fixuppad ", m_body->fixupPadding, 0, m_body->fixupPadding.size());
  BlobLines(out, ".trailing ", m_body->trailing, 0, m_body->trailing.size());
}

std::string Disassembler::Render(const Adjustments& adj) {
  std::string out;
  RenderHeader(out, adj);
  if (m_main) RenderVariables(out, adj);
  RenderBody(out, adj);
  return out;
}

// Uses only the parsed file, not the units, labels or overlaps, so it does not depend on guesses
// about the contents. Run still checks its result by assembling it.
std::string Disassembler::RenderRaw() {
  std::string out =
      "; Disassembled by orbtool in raw form: every byte as data, every fixup listed.\n";
  if (m_main) {
    out += ".main\n.header " + HexBlob(m_main->unread) + "\n";
    out += ".readbits " + std::to_string(m_main->readBitCount) + "\n";
    for (const ModuleNameEntry& e : m_main->names)
      out += ".module " +
             HexBlob(std::span<const u8>(reinterpret_cast<const u8*>(e.stored.data()),
                                         e.stored.size())) +
             " " + std::to_string(e.firstReadBit) + "\n";
    out += ".datasize " + std::to_string(m_main->data.size()) + "\n";
    for (size_t i = 0; i < m_main->variables.size(); ++i) {
      const VariableRecord& v = m_main->variables[i];
      // Each variable states its offset and none has an initial value; the data follows separately
      // as .datainit lines.
      out += ".var " + VariableName(static_cast<u32>(i)) + " " + std::to_string(v.kind) + " " +
             std::to_string(v.cls) + " " + std::to_string(v.size) + " at " + Hex(v.offset) + "\n";
    }
    for (const DataRelocation& r : m_main->relocations)
      out += ".reloc " + Hex(r.cellOffset) + ", " + Hex(r.targetOffset) + "\n";
    const auto& data = m_main->data;
    for (size_t i = 0; i < data.size(); i += kBlobLine) {
      size_t n = std::min(kBlobLine, data.size() - i);
      // Lines of nothing but zeros are skipped, since .datasize already fixes the length of the
      // data.
      if (std::all_of(data.begin() + static_cast<std::ptrdiff_t>(i),
                      data.begin() + static_cast<std::ptrdiff_t>(i + n),
                      [](u8 b) { return b == 0; }))
        continue;
      out += ".datainit " + Hex(static_cast<u32>(i)) + ", " +
             HexBlob(std::span<const u8>(data.data() + i, n)) + "\n";
    }
    out += ".debug header " + std::to_string(m_main->debugFlag) + "\n";
  } else {
    out += m_code->kind == CodeModuleKind::Library ? ".library\n" : ".module\n";
    out += ".header " + HexBlob(m_code->unread) + "\n";
  }
  if (!m_body) {
    const std::vector<u8>& body = m_main ? m_main->body : m_code->body;
    if (body.empty()) out += ".rawbody\n";
    BlobLines(out, ".rawbody ", body, 0, body.size());
    return out;
  }
  const ModuleBody& b = *m_body;
  out += std::string(m_main ? ".debug body " : ".debug ") + std::to_string(b.debugFlag) + "\n";
  out += ".fixups explicit\n.text\n";
  // .text and .data split the bytes at instructionBytes, so the boundary is kept although no
  // instruction is decoded.
  BlobLines(out, ".byte ", b.code, 0, b.instructionBytes);
  out += ".data\n";
  BlobLines(out, ".byte ", b.code, b.instructionBytes, b.code.size());
  for (unsigned list = 0; list < kFixupListCount; ++list)
    for (const Fixup& f : b.fixups[list])
      out += ".fixup " + std::to_string(list + 1) + ", " + Hex(f.codeOffset) + ", " + Hex(f.value) +
             "\n";
  BlobLines(out, ".fixuppad ", b.fixupPadding, 0, b.fixupPadding.size());
  BlobLines(out, ".trailing ", b.trailing, 0, b.trailing.size());
  return out;
}

}  // namespace

// An empty result means failure, with the reason in error if the caller passed one.
std::string Disassemble(std::span<const u8> fileBytes, const DisassembleOptions& options,
                        std::string* error) {
  Disassembler disassembler(fileBytes, options);
  return disassembler.Run(error);
}

// Collects reasons in plain words; an empty list means that none of these checks found anything. A
// file or body that does not parse ends the search at once, as later checks need its contents,
// while the other findings add up.
std::vector<std::string> EngineRefusals(std::span<const u8> fileBytes) {
  // The engine's own limit on the read-text log: more bits than any game has text lines.
  constexpr u32 kMaxReadTextBits = u32{1} << 28;
  std::vector<std::string> refusals;
  ParseError error;
  // Declared outside the switch because bodyBytes views main->body and is used after it.
  std::optional<MainModuleFile> main;
  std::optional<std::span<const u8>> bodyBytes;
  switch (DetectModuleFile(fileBytes)) {
    case ModuleFileType::Main:
      main = ParseMainModule(fileBytes, &error);
      if (!main) {
        refusals.push_back(error.what + " (at byte " + std::to_string(error.offset) + ")");
        return refusals;
      }
      if (main->readBitCount > kMaxReadTextBits) {
        refusals.push_back("its read-text log of " + std::to_string(main->readBitCount) +
                           " bits is far larger than any game's");
      }
      bodyBytes = std::span<const u8>(main->body);
      break;
    case ModuleFileType::Module:
    case ModuleFileType::Library:
      bodyBytes = CodeModuleBody(fileBytes, &error);
      if (!bodyBytes) {
        refusals.push_back(error.what);
        return refusals;
      }
      break;
    case ModuleFileType::Unknown:
      refusals.push_back("not a script file (its first bytes are not SOB0, SOB1 or SOB2)");
      return refusals;
  }
  std::optional<ModuleBody> body = ParseModuleBody(*bodyBytes, &error);
  if (!body) {
    refusals.push_back("its body: " + error.what);
    return refusals;
  }
  // Returns only the first bad entry, so each kind of fault is reported once however many fixups
  // share it.
  auto first = [&](FixupList list, auto bad) -> const Fixup* {
    for (const Fixup& f : body->fixups[static_cast<u32>(list)])
      if (bad(f.value)) return &f;
    return nullptr;
  };
  // Only a main module brings the variable table, so for other modules the numbers cannot be
  // checked here.
  if (main) {
    const size_t count = main->variables.size();
    if (const Fixup* f = first(FixupList::Variable, [&](u32 v) { return v >= count; })) {
      refusals.push_back("it names variable " + std::to_string(f->value) +
                         ", which the main module does not have");
    }
  }
  if (const Fixup* f =
          first(FixupList::SystemFunction, [](u32 v) { return v >= kSystemFunctionCount; })) {
    refusals.push_back("it names system function " + std::to_string(f->value) +
                       ", which does not exist");
  }
  if (!body->fixups[static_cast<u32>(FixupList::Reserved)].empty()) {
    refusals.push_back("its third fixup list, which no loader fills, is not empty");
  }
  const u32 codeSize = static_cast<u32>(body->code.size());
  // A value equal to codeSize is allowed: it points just past the last byte, the place where the
  // listing puts its end label.
  if (first(FixupList::Self, [&](u32 v) { return v > codeSize; })) {
    refusals.push_back("it points past the end of its own code");
  }
  if (body->debugFlag != 0) refusals.push_back("it is a script built for debugging");
  return refusals;
}

}  // namespace orb
