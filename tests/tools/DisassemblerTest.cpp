/*
 * Tests the disassembler mainly by round trip: a module file becomes a listing, the listing is
 * assembled, and the result must equal the first file byte for byte. RoundTrips does this for one
 * file and one listing form. It is fed with assembled fixtures, with files generated from seeded
 * random numbers, with fixtures that had bits flipped, and with one whose fixups were rearranged.
 * A round trip says nothing about how a listing reads, so other tests compare listings with golden
 * files or search them for expected text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "Assembler.h"
#include "Disassembler.h"
#include "ToolTestSupport.h"
#include "script/Opcodes.h"
#include "script/SystemFunctionList.h"

namespace orb {
namespace {

using testing::AssembleFixture;
using testing::FixturePath;
using testing::JoinErrors;
using testing::ReadText;

// Assembling a listing must give back exactly the bytes it came from.
::testing::AssertionResult RoundTrips(const std::vector<u8>& file, DisassembleForm form,
                                      std::string* listingOut = nullptr) {
  std::string error;
  DisassembleOptions options;
  options.form = form;
  std::string listing = Disassemble(file, options, &error);
  // Handed out before any check, so the caller has the text even when the round trip fails.
  if (listingOut) *listingOut = listing;
  // An empty listing is the sign of failure; the reason is in error.
  if (listing.empty()) return ::testing::AssertionFailure() << "disassembly failed: " << error;
  AssembleResult again = Assemble(listing, "listing", AssembleOptions{});
  if (!again.Ok())
    return ::testing::AssertionFailure() << JoinErrors(again) << "\nlisting:\n" << listing;
  // Nothing is normalised before comparing: padding, trailing bytes and the order of fixups must
  // all survive.
  if (again.bytes != file)
    return ::testing::AssertionFailure() << "bytes differ; listing:\n" << listing;
  return ::testing::AssertionSuccess();
}

std::vector<std::string> FixtureSources() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(ORB_TOOL_FIXTURES))
    if (entry.path().extension() == ".orbasm") names.push_back(entry.path().filename().string());
  // Directory order is unspecified. Sorting gives every run the same sequence, which matters to
  // the mutation test, where one random generator is shared by all fixtures.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Disassembler, EveryFixtureRoundTripsInBothForms) {
  auto names = FixtureSources();
  // Guards against a wrong or nearly empty fixture folder, with which the loop would pass without
  // testing much.
  ASSERT_GE(names.size(), 8u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    AssembleResult r = AssembleFixture(name);
    ASSERT_TRUE(r.Ok()) << JoinErrors(r);
    std::string listing;
    // Only this call fills listing, so the search below looks at the symbolic form and not the raw
    // one.
    EXPECT_TRUE(RoundTrips(r.bytes, DisassembleForm::Symbolic, &listing));
    EXPECT_TRUE(RoundTrips(r.bytes, DisassembleForm::Raw));
    if (name == "explicit_forms.orbasm") continue;
    // What the assembler writes needs none of the exact low-level forms.
    for (const char* form : {".fixups explicit", ".patch", ".datainit", ".rawbody", ".instrbytes"})
      EXPECT_EQ(listing.find(form), std::string::npos) << form << " in\n" << listing;
  }
}

TEST(Disassembler, GoldenListings) {
  // Being set is enough; the value of the variable is not looked at.
  const bool update = std::getenv("ORB_UPDATE_GOLDEN") != nullptr;
  for (const char* name :
       {"minimal_main", "variables_main", "loop_pseudo", "lib_sub", "messages", "all_forms"}) {
    SCOPED_TRACE(name);
    AssembleResult r = AssembleFixture(std::string(name) + ".orbasm");
    ASSERT_TRUE(r.Ok()) << JoinErrors(r);
    std::string error;
    std::string listing = Disassemble(r.bytes, DisassembleOptions{}, &error);
    ASSERT_FALSE(listing.empty()) << error;
    std::string golden = std::string(ORB_TOOL_GOLDEN) + "/" + name + ".lst";
    // The temporary stream is closed at the end of this statement, so the file is complete when it
    // is read back below. In an update run the comparison therefore sees the text just written.
    if (update) std::ofstream(golden, std::ios::binary) << listing;
    EXPECT_EQ(listing, ReadText(golden))
        << "rerun with ORB_UPDATE_GOLDEN=1 after a deliberate change";
  }
}

TEST(Disassembler, ShowsVariablesFunctionsAndLabelsSymbolically) {
  AssembleResult r = AssembleFixture("messages.orbasm");
  ASSERT_TRUE(r.Ok());
  std::string error;
  DisassembleOptions options;
  // Leaves out the offset comments, which the last check of this test looks for. Labels such as
  // L_0010 remain.
  options.showOffsets = false;
  std::string listing = Disassemble(r.bytes, options, &error);
  EXPECT_NE(listing.find(".var var0 string game 16 = \"タロウ\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("callsys StepMessage, 0 -> @var1"), std::string::npos) << listing;
  EXPECT_NE(listing.find(".message 0, 0, \"#{var0}$こんにちは。\\\\ここは{var0}の家です。@\""),
            std::string::npos)
      << listing;
  // 0x25 is the percent sign, which the listing writes as an escape here.
  EXPECT_NE(listing.find(".choices \"話す\", \"{var0}と帰る\", \"100\\x25の力\""),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("jz ?, L_0010"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(" ; 00"), std::string::npos) << "offsets were asked to be left out";
}

TEST(Disassembler, RefusesWhatIsNotAModuleFile) {
  std::string error;
  for (const std::vector<u8>& bad :
       {std::vector<u8>{}, std::vector<u8>{'M', 'Z', 0, 0},
        std::vector<u8>{'S', 'O', 'B', '1', 0, 0}, std::vector<u8>{'S', 'O', 'B', '0', 0}}) {
    // Cleared for each case, so that a message left by the one before cannot satisfy the check
    // below.
    error.clear();
    EXPECT_TRUE(Disassemble(bad, DisassembleOptions{}, &error).empty());
    EXPECT_FALSE(error.empty());
  }
}

// ----------------------------------------------------------------------------------------------
// Files no hand-written source would give: built from the file structs with a random generator.

class OddFiles {
 public:
  // Every choice is drawn from this one generator, so a seed stands for a file. Adding, removing
  // or moving a draw changes what the seeds produce, and std::shuffle may differ between standard
  // libraries.
  explicit OddFiles(u32 seed) : m_rng(seed) {}

  // Gives 0 to n - 1, so Below(4) is at most 3. For n of 0 it returns 0 without drawing, which
  // avoids a division by zero.
  u32 Below(u32 n) { return n == 0 ? 0 : static_cast<u32>(m_rng() % n); }
  // Chance(60) is true for the draws 0 to 59, which is 60 in 100.
  bool Chance(u32 percent) { return Below(100) < percent; }

  std::vector<u8> Bytes(u32 n) {
    std::vector<u8> out(n);
    for (u8& b : out) b = static_cast<u8>(m_rng());
    return out;
  }

  // Appends one zero-terminated text, with three random bytes before it when message is set.
  void Text(std::vector<u8>& code, bool message) {
    static const char* const kTexts[] = {"hello",         "A.SAV",   "\x82\xA0\x82\xA2",
                                         "100%\x01xxxx!", "{}\\\"",  "\x83\x5C\x81\x40",
                                         "\xA6\xB1",      "\xED\x40"};
    if (message) {
      code.push_back(static_cast<u8>(Below(256)));
      code.push_back(static_cast<u8>(Below(256)));
      code.push_back(static_cast<u8>(Below(256)));
    }
    // The bound must equal the number of texts above; a larger one would read past the array.
    const char* t = kTexts[Below(8)];
    code.insert(code.end(), t, t + std::strlen(t));
    code.push_back(0);
  }

  // Joins up to 23 pieces of code: half are instructions on average, the rest loose bytes, texts,
  // runs of zeros, single words or choice lists. It notes where operand words and piece ends lie,
  // then picks the instruction size and the fixups from those places, or at times from arbitrary
  // ones.
  ModuleBody Body() {
    ModuleBody body;
    std::vector<u8>& code = body.code;
    std::vector<u32> words;  // offsets of operand words, where fixups usually land
    // Starts with 0 so that there is a boundary to pick even when no piece is made.
    std::vector<u32> boundaries = {0};
    u32 pieces = Below(24);
    for (u32 i = 0; i < pieces; ++i) {
      u32 kind = Below(10);
      if (kind < 5) {
        u32 op = Below(kOpcodeCount);
        // An instruction is a four-byte little-endian opcode followed by four bytes for each
        // operand.
        code.resize(code.size() + 4);
        WriteLe32(code.data() + code.size() - 4, op);
        // A jump table's length is not fixed by its opcode, so 1 to 4 entries are drawn here.
        u32 n = op == static_cast<u32>(Opcode::OpJumpTable) ? 1 + Below(4)
                                                            : kOpcodeInfo[op].operandCount;
        for (u32 k = 0; k < n; ++k) {
          words.push_back(static_cast<u32>(code.size()));
          code.resize(code.size() + 4);
          WriteLe32(code.data() + code.size() - 4, Chance(60) ? 0 : static_cast<u32>(m_rng()));
        }
        // One table in five gets no end mark and runs on into whatever follows it.
        if (op == static_cast<u32>(Opcode::OpJumpTable) && Chance(80)) {
          code.resize(code.size() + 4);
          WriteLe32(code.data() + code.size() - 4, kJumpTableEnd);
        }
      } else if (kind == 5) {
        // One to seven bytes, so later instructions need not start at a multiple of four.
        auto b = Bytes(1 + Below(7));
        code.insert(code.end(), b.begin(), b.end());
      } else if (kind == 6) {
        Text(code, Chance(50));
      } else if (kind == 7) {
        code.insert(code.end(), Below(12), 0);
      } else if (kind == 8) {
        words.push_back(static_cast<u32>(code.size()));
        code.resize(code.size() + 4);
        WriteLe32(code.data() + code.size() - 4, static_cast<u32>(m_rng()));
      } else {
        // A choice list, sometimes with sizes that do not match its texts.
        code.push_back(static_cast<u8>(1 + Below(3)));
        for (u32 e = 0; e < code.back(); ++e) {
          code.push_back(static_cast<u8>(4 + Below(3)));
          code.push_back(static_cast<u8>(Below(3)));
          code.push_back('a');
          code.push_back('%');
          code.push_back(0);
        }
      }
      boundaries.push_back(static_cast<u32>(code.size()));
    }
    u32 size = static_cast<u32>(code.size());
    // Usually the end of a piece, otherwise any offset from 0 to size, which may cut an
    // instruction in two.
    body.instructionBytes =
        Chance(70) ? boundaries[Below(static_cast<u32>(boundaries.size()))] : Below(size + 1);
    // A fixup covers a four-byte word. With 10 bytes of code, Below(size - 3) gives 0 to 6, and a
    // word at 6 just fits; with fewer than 3 bytes the unsigned subtraction would wrap.
    if (size >= 4) {
      u32 fixups = Below(16);
      for (u32 i = 0; i < fixups; ++i) {
        // Nothing prevents two fixups from choosing the same or overlapping words.
        u32 offset = (!words.empty() && Chance(70)) ? words[Below(static_cast<u32>(words.size()))]
                                                    : Below(size - 3);
        unsigned list = Below(5);
        u32 value = 0;
        switch (list) {
          case 0:
            value = Below(12);
            break;
          case 1:
            value = Below(400);
            break;
          case 2:
            value = Below(3);
            break;
          case 3:
            value = Below(0x200);
            break;
          default:
            // Mostly an offset within the code or at its very end; one in five lies 0 to 63 bytes
            // beyond the end.
            value = Chance(80) ? Below(size + 1) : size + Below(64);
            break;
        }
        // Otherwise the word under the fixup keeps its old content, which the listing then has to
        // carry as well.
        if (Chance(60)) WriteLe32(code.data() + offset, 0);
        body.fixups[list].push_back(Fixup{offset, value});
      }
      for (auto& list : body.fixups) {
        // Some lists ascend by offset and others are shuffled, because the order in the file has
        // to come back too.
        if (Chance(60))
          std::sort(list.begin(), list.end(),
                    [](const Fixup& a, const Fixup& b) { return a.codeOffset < b.codeOffset; });
        else
          std::shuffle(list.begin(), list.end(), m_rng);
      }
    }
    if (Chance(10)) body.debugFlag = Below(3);
    if (Chance(15)) body.fixupPadding = Bytes(1 + Below(6));
    if (Chance(15)) body.trailing = Bytes(1 + Below(6));
    return body;
  }

  // Builds a whole main module: module names, initial data, variables, relocations and then the
  // body. The data must come before the variables and relocations, since both are placed by its
  // size and write into it.
  MainModuleFile Main() {
    MainModuleFile file;
    // The temporary vector lives until the end of the statement, so its iterator stays valid
    // during the copy.
    if (Chance(20)) std::copy_n(Bytes(6).begin(), 6, file.unread.begin());
    file.readBitCount = Chance(50) ? Below(1000) : 0;
    static const char* const kNames[] = {"MAIN", "SUB", "OP_01", "\x83\x5C\x83\x74\x83\x67"};
    u32 names = Below(4);
    for (u32 i = 0; i < names; ++i) {
      ModuleNameEntry e;
      if (Chance(80)) {
        e.stored = kNames[Below(4)];
        // The terminating zero is part of the stored bytes. The other branch stores 0 to 5 random
        // bytes, which may have none.
        e.stored.push_back('\0');
      } else {
        auto b = Bytes(Below(6));
        e.stored.assign(b.begin(), b.end());
      }
      e.firstReadBit = Below(500);
      file.names.push_back(e);
    }
    u32 dataSize = Below(80);
    file.data.assign(dataSize, 0);
    if (Chance(50)) file.data = Bytes(dataSize);
    u32 cursor = 0;
    u32 vars = Below(8);
    for (u32 i = 0; i < vars && dataSize > 0; ++i) {
      VariableRecord v;
      v.kind = static_cast<u8>(Chance(90) ? Below(3) : Below(256));
      v.cls = static_cast<u8>(Chance(90) ? Below(3) : Below(256));
      v.size = Chance(50) ? 4 : Below(12);
      // Either the next multiple of four, so a cursor of 5 gives 8, or an arbitrary offset that
      // may overlap earlier variables.
      v.offset = Chance(60) ? ((cursor + 3) & ~3u) : Below(dataSize);
      // Kind 1 needs room for at least one byte even when its size is 0.
      u32 need = v.kind == 1 ? std::max<u32>(v.size, 1) : v.size;
      // Records that do not fit are dropped: with 10 bytes of data, offset 8 and size 4 would end
      // at 12. The cursor then stays where it was.
      if (u64{v.offset} + need > dataSize) continue;
      // The texts have at most 3 bytes, so a size of 4 or more leaves a zero after them.
      if (v.kind == 1 && Chance(60) && v.size >= 4) {
        std::fill_n(file.data.begin() + v.offset, v.size, 0);
        const char* text = Chance(50) ? "abc" : "\x82\xA0";
        std::copy(text, text + std::strlen(text), file.data.begin() + v.offset);
      }
      cursor = v.offset + v.size;
      file.variables.push_back(v);
    }
    if (dataSize >= 4) {
      u32 relocations = Below(4);
      for (u32 i = 0; i < relocations; ++i) {
        u32 cell = Chance(60) && !file.variables.empty()
                       ? file.variables[Below(static_cast<u32>(file.variables.size()))].offset
                       : Below(dataSize - 3);
        // A cell taken from a variable may lie too close to the end for four bytes; one drawn at
        // random fits by its range.
        if (cell + 4 > dataSize) continue;
        if (Chance(60)) WriteLe32(file.data.data() + cell, 0);
        file.relocations.push_back(DataRelocation{cell, Below(dataSize + 1)});
      }
    }
    if (Chance(10)) file.debugFlag = 1;
    // One body in twenty is 0 to 11 random bytes, which need not parse as a body at all.
    file.body = Chance(95) ? SerializeModuleBody(Body()) : Bytes(Below(12));
    return file;
  }

 private:
  std::mt19937 m_rng;
};

TEST(Disassembler, GeneratedOddFilesRoundTrip) {
  // ORB_ODD_SEED=N runs one seed; with ORB_ODD_DUMP set its file is written to odd.SOB, for
  // looking at with orbtool.
  u32 first = 1, last = 600;
  if (const char* only = std::getenv("ORB_ODD_SEED"))
    first = last = static_cast<u32>(std::atoi(only));
  for (u32 seed = first; seed <= last; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    OddFiles gen(seed);
    std::vector<u8> file;
    // The remainder picks the type: 0 a main module, 1 a code module, 2 a library. Seeds 1 to 600
    // give 200 of each.
    switch (seed % 3) {
      case 0:
        file = SerializeMainModule(gen.Main());
        break;
      case 1:
      case 2: {
        CodeModuleFile code;
        code.kind = seed % 3 == 1 ? CodeModuleKind::Module : CodeModuleKind::Library;
        if (gen.Chance(20)) code.unread = {static_cast<u8>(gen.Below(256)), 7};
        code.body = gen.Chance(97) ? SerializeModuleBody(gen.Body()) : gen.Bytes(gen.Below(10));
        file = SerializeCodeModule(code);
        break;
      }
    }
    // Written before the assertions, and the first failing seed ends the test, so odd.SOB then
    // holds the file that failed.
    if (std::getenv("ORB_ODD_DUMP"))
      std::ofstream("odd.SOB", std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()),
                 static_cast<std::streamsize>(file.size()));
    ASSERT_TRUE(RoundTrips(file, DisassembleForm::Symbolic));
    ASSERT_TRUE(RoundTrips(file, DisassembleForm::Raw));
  }
}

// A compiler may list fixups in its own order and leave values under them; the listing then
// keeps its instructions and says the rest explicitly.
TEST(Disassembler, CompilerOrderAndStoredWordsKeepInstructionsReadable) {
  AssembleResult r = AssembleFixture("loop_pseudo.orbasm");
  ASSERT_TRUE(r.Ok());
  auto main = ParseMainModule(r.bytes);
  auto body = ParseModuleBody(main->body);
  ASSERT_TRUE(main && body);
  // A reference, so the changes below are made in body itself before it is serialized again.
  auto& self = body->fixups[static_cast<unsigned>(FixupList::Self)];
  // The fixups no longer ascend by offset, and the listing must state their order with ".fixups
  // explicit".
  std::reverse(self.begin(), self.end());
  // Stores each value in the word its fixup covers, which the listing has to show with ".patch".
  for (const Fixup& f : self) WriteLe32(body->code.data() + f.codeOffset, f.value);
  main->body = SerializeModuleBody(*body);
  std::vector<u8> file = SerializeMainModule(*main);
  std::string listing;
  ASSERT_TRUE(RoundTrips(file, DisassembleForm::Symbolic, &listing));
  EXPECT_NE(listing.find(".fixups explicit"), std::string::npos);
  EXPECT_NE(listing.find(".patch "), std::string::npos);
  EXPECT_NE(listing.find("    jz ?, L_"), std::string::npos) << listing;
  EXPECT_NE(listing.find("    add ?, ? -> @var1"), std::string::npos) << listing;
}

TEST(Disassembler, MutatedFixturesRoundTrip) {
  // The fixed seed repeats the same flips on each run. The generator runs on from one fixture to
  // the next, so a new fixture changes the flips of those sorted after it.
  std::mt19937 rng(7);
  for (const std::string& name : FixtureSources()) {
    AssembleResult r = AssembleFixture(name);
    ASSERT_TRUE(r.Ok());
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(name + " round " + std::to_string(round));
      // Each round starts from the untouched bytes, so flips do not pile up. One to four bits are
      // flipped, at offset 4 or later, and the same bit may be hit twice.
      std::vector<u8> file = r.bytes;
      // Flip bytes anywhere after the magic; keep only the variants that still parse.
      for (u32 flips = 1 + rng() % 4; flips > 0; --flips)
        file[4 + rng() % (file.size() - 4)] ^= static_cast<u8>(1u << (rng() % 8));
      bool parses = DetectModuleFile(file) == ModuleFileType::Main
                        ? ParseMainModule(file).has_value()
                        : ParseCodeModule(file).has_value();
      if (!parses) continue;
      ASSERT_TRUE(RoundTrips(file, DisassembleForm::Symbolic));
    }
  }
}

}  // namespace
}  // namespace orb
