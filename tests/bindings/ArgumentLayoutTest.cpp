#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../text/FakeFonts.h"
#include "SystemCallFixture.h"
#include "bindings/PendingFunctions.h"
#include "bindings/RunContext.h"
#include "common/Timing.h"
#include "graphics/SurfaceTable.h"
#include "input/InputState.h"
#include "resource/Preload.h"
#include "script/SystemFunctionList.h"
#include "settings/ShellSettings.h"
#include "text/TextSystem.h"

namespace orb {
namespace {

// The one layout of each function is its entry in the system function list. Every adapter runs on
// argument blocks of several kinds while the run records what it reads; a word read that the
// layout does not declare, or read at another width than declared, is a layout that says one
// thing while the adapter does another.

// Answers every window request without doing anything, so the window adapters read their whole
// block.
class QuietWindow final : public WindowServices {
 public:
  u32 SetWindowOption(u8, u8) override { return 0; }
  u32 SetScreenMode(u8) override { return 0; }
  u32 CloseMainWindow(u32) override { return 0; }
  u32 AcceptDroppedFiles(u32) override { return 0; }
  std::optional<std::string> TakeDroppedFileName() override { return std::string("Z:\\a.txt"); }
  u32 OpenDocument(std::string_view) override { return 0; }
  bool ShowMessage(u8, std::optional<std::string_view>, std::string_view, u8) override {
    return true;
  }
};

// What the layout string declares for word k: 'w', 'h', 'b', 'v' (this word and all after it), or
// nothing ('-', or past the end).
std::optional<char> DeclaredAt(const std::string& layout, u32 k) {
  std::vector<char> words;
  for (char c : layout) {
    if (c != ' ' && c != '-') words.push_back(c);
  }
  for (u32 i = 0; i < words.size(); ++i) {
    if (words[i] == 'v') return 'v';
    if (i == k) return words[i];
  }
  return std::nullopt;
}

char WidthLetter(ArgumentWidth width) {
  switch (width) {
    case ArgumentWidth::Word: return 'w';
    case ArgumentWidth::Half: return 'h';
    case ArgumentWidth::Byte: return 'b';
  }
  return '?';
}

// The reads that do not match the layout of info, one line each.
std::vector<std::string> Mismatches(const SystemFunctionInfo& info,
                                    const std::vector<ArgumentTrace::Read>& reads) {
  std::vector<std::string> wrong;
  for (const ArgumentTrace::Read& read : reads) {
    std::optional<char> declared = DeclaredAt(info.block, read.word);
    char width = WidthLetter(read.width);
    if (declared == 'v' || declared == width) continue;
    wrong.push_back(std::string(info.name) + ": word " + std::to_string(read.word) + " read as '" +
                    width + "', the layout \"" + info.block + "\" declares " +
                    (declared ? std::string("'") + *declared + "'" : std::string("nothing")));
  }
  return wrong;
}

class ArgumentLayoutTest : public test::SystemCallTest {
 protected:
  ArgumentLayoutTest() : preloads(memory, files) {
    EXPECT_EQ(graphics.CreateScreen(64, 48), SurfaceCreateResult::Ok);
    graphics.CreateSlots(4);
    EXPECT_TRUE(preloads.Create(4));
    run.graphics = &graphics;
    run.input = &input;
    run.preloads = &preloads;
    run.settings = &settings;
    run.window = &window;
    run.frameTimer = &frameTimer;
    run.fpsMeter = &fpsMeter;
    // A font that draws, so the text functions go all the way through on every block.
    fonts.AddFace("\x83\x50");
    text.fonts = &fonts;
    EXPECT_EQ(text.currentFont.SetFaceName(fonts, "\x83\x50"), FontResult::Ok);
    run.text = &text;
    run.argumentTrace = &trace;
  }
  // The engine outlives these members and forgets its messages as it goes.
  ~ArgumentLayoutTest() override { run.text = nullptr; }

  // Blocks of 24 words all holding one value: zeros (null texts, slot 0), ones, small counts, and
  // the address of a zeroed buffer (an empty text and a writable cell everywhere).
  std::vector<u32> Fills() {
    u32 buffer = Buffer(4096, 0);
    return {0, 1, 2, 16, buffer};
  }

  GraphicsSystem graphics;
  InputState input;
  PreloadSet preloads;
  ShellSettings settings;
  QuietWindow window;
  FrameTimer frameTimer;
  FpsMeter fpsMeter;
  test::FakeFontServices fonts;
  TextSystem text;
  ArgumentTrace trace;
};

TEST_F(ArgumentLayoutTest, EveryAdapterReadsOnlyTheWordsItsLayoutDeclares) {
  const std::vector<u32> fills = Fills();
  std::vector<std::string> wrong;
  // Options the runtime accepts and ignores: their adapters read nothing by design.
  const SystemFunctionId ignoresItsArguments[] = {SystemFunctionId::PreloadOption1,
                                                  SystemFunctionId::PreloadOption2};
  for (const SystemFunctionInfo& info : kSystemFunctionInfo) {
    bool read = false;
    for (u32 fill : fills) {
      trace.reads.clear();
      Call(info.index, std::vector<u32>(24, fill));
      // Faults and module requests are the functions' answers to the odd blocks; the next call
      // starts clean.
      engine.ClearFault();
      engine.Control() = {};
      read = read || !trace.reads.empty();
      std::vector<std::string> found = Mismatches(info, trace.reads);
      wrong.insert(wrong.end(), found.begin(), found.end());
    }
    // An adapter that reads its block other than through the argument reader escapes the check.
    bool ignores = std::find(std::begin(ignoresItsArguments), std::end(ignoresItsArguments),
                             static_cast<SystemFunctionId>(info.index)) !=
                   std::end(ignoresItsArguments);
    if (!read && DeclaredAt(info.block, 0) && !IsPendingSystemFunction(info.index) && !ignores) {
      ADD_FAILURE() << info.name << " read none of its arguments";
    }
  }
  std::sort(wrong.begin(), wrong.end());
  wrong.erase(std::unique(wrong.begin(), wrong.end()), wrong.end());
  for (const std::string& line : wrong) ADD_FAILURE() << line;
}

TEST(ArgumentLayout, ReadsAreHeldAgainstTheLayoutString) {
  using W = ArgumentWidth;
  struct Case {
    const char* layout;
    std::vector<ArgumentTrace::Read> reads;
    size_t mismatches;
  };
  const Case cases[] = {
      {"w h b", {{0, W::Word}, {1, W::Half}, {2, W::Byte}}, 0},
      {"w h b", {{3, W::Word}}, 1},                 // past the end
      {"w h b", {{0, W::Byte}, {1, W::Word}}, 2},   // other widths
      {"-", {{0, W::Word}}, 1},                     // a function that takes nothing
      {"h h v", {{1, W::Half}, {9, W::Word}}, 0},   // the variable list runs to the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    SystemFunctionInfo info{0, "F", c.layout};
    EXPECT_EQ(Mismatches(info, c.reads).size(), c.mismatches);
  }
}

}  // namespace
}  // namespace orb
