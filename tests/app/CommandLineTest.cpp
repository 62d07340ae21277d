#include <gtest/gtest.h>

#include <vector>

#include "app/CommandLine.h"
#include "platform/Dialogs.h"

namespace orb {
namespace {

// Puts "orb" in front because the parser receives an argv whose slot 0 is the program name. args
// is taken by value, so the insert leaves the caller's table untouched.
std::optional<CommandLine> Parse(std::vector<const char*> args, std::string* error = nullptr) {
  args.insert(args.begin(), "orb");
  CommandLineError e;
  auto result = ParseCommandLine(static_cast<int>(args.size()), args.data(), e);
  if (error) *error = e.message;
  return result;
}

TEST(CommandLineTest, EveryOption) {
  auto cl = Parse({"--headless", "--max-frames", "120", "--save-dir", "/tmp/s", "--settings-dir", "/tmp/c",
                   "--screenshot",
                   "10:a.png", "--screenshot", "20:b.png", "--input", "in.txt", "--text-log", "-", "--window",
                   "--fullscreen", "--allow-run-program", "/Lother", "game"});
  ASSERT_TRUE(cl);
  EXPECT_TRUE(cl->headless);
  EXPECT_EQ(cl->maxFrames, 120u);
  EXPECT_EQ(cl->saveFolder, "/tmp/s");
  EXPECT_EQ(cl->settingsFolder, "/tmp/c");
  ASSERT_EQ(cl->screenshots.size(), 2u);
  EXPECT_EQ(cl->screenshots[1].frame, 20u);
  EXPECT_EQ(cl->screenshots[1].file, "b.png");
  EXPECT_EQ(cl->inputScript, "in.txt");
  EXPECT_EQ(cl->textLog, "-");
  EXPECT_EQ(Parse({"--text-log", ""}), std::nullopt);
  EXPECT_EQ(Parse({"--text-log"}), std::nullopt);
  EXPECT_TRUE(cl->window && cl->fullscreen && cl->allowRunProgram);
  EXPECT_EQ(cl->baseFolder, "other");
  EXPECT_EQ(cl->gameFolder, "game");
  EXPECT_FALSE(cl->smoothScaling);
  EXPECT_TRUE(Parse({"--scale", "smooth"})->smoothScaling);
  EXPECT_FALSE(Parse({"--scale", "sharp"})->smoothScaling);
  EXPECT_EQ(Parse({"--scale", "blurry"}), std::nullopt);
  EXPECT_EQ(Parse({"game"})->renderer, RendererChoice::Auto);
  EXPECT_EQ(Parse({"--renderer", "software"})->renderer, RendererChoice::Software);
  EXPECT_EQ(Parse({"--renderer", "gpu"})->renderer, RendererChoice::Gpu);
  EXPECT_EQ(Parse({"game"})->engine, EngineChoice::Configured);
  EXPECT_EQ(Parse({"--engine", "native"})->engine, EngineChoice::Native);
  EXPECT_EQ(Parse({"--engine", "interpreter"})->engine, EngineChoice::Interpreter);
  EXPECT_EQ(Parse({"/l", "x y"})->baseFolder, "x y");
  EXPECT_EQ(Parse({"a", "b c"}, nullptr), std::nullopt);
  auto sound = Parse({"game"});
  EXPECT_TRUE(sound->audioOut.empty());
  EXPECT_FALSE(sound->noAudio);
  EXPECT_EQ(Parse({"--audio-out", "run.wav"})->audioOut, "run.wav");
  EXPECT_TRUE(Parse({"--no-audio"})->noAudio);
  EXPECT_TRUE(Parse({"game"})->recordFile.empty());
  EXPECT_EQ(Parse({"--record", "run.txt", "--input", "old.txt"})->recordFile, "run.txt");
}

TEST(CommandLineTest, HeadlessAnswers) {
  auto defaults = Parse({"game"});
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->answers.yes);
  EXPECT_FALSE(defaults->answers.cancelScreenMode);
  EXPECT_EQ(defaults->answers.screenChoice, ScreenChoice::Window);
  EXPECT_FALSE(defaults->answers.suppressWarnings);
  auto cl = Parse({"--answer", "no", "--screen-mode", "24", "--suppress-warnings"});
  ASSERT_TRUE(cl);
  EXPECT_FALSE(cl->answers.yes);
  EXPECT_EQ(cl->answers.screenChoice, ScreenChoice::TrueColor24);
  EXPECT_TRUE(cl->answers.suppressWarnings);
  EXPECT_TRUE(Parse({"--screen-mode", "cancel"})->answers.cancelScreenMode);
  EXPECT_EQ(Parse({"--screen-mode", "16"})->answers.screenChoice, ScreenChoice::HighColor16);
  EXPECT_EQ(Parse({"--screen-mode", "32"})->answers.screenChoice, ScreenChoice::TrueColor32);
  // The last one given counts.
  auto last = Parse({"--screen-mode", "cancel", "--screen-mode", "window"});
  // Cancelling is a flag apart from screenChoice, so a later "window" has to clear the flag as
  // well as set the choice.
  EXPECT_FALSE(last->answers.cancelScreenMode);
  EXPECT_EQ(last->answers.screenChoice, ScreenChoice::Window);
}

TEST(CommandLineTest, UsageErrorsSayWhatIsWrong) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{"--max-frames"}, "option --max-frames needs a value"},
      {{"--settings-dir"}, "option --settings-dir needs a value"},
      {{"--max-frames", "ten"}, "--max-frames needs a number, not 'ten'"},
      {{"--screenshot", "a.png"}, "--screenshot needs FRAME:FILE.png, not 'a.png'"},
      {{"--screenshot", "5:"}, "--screenshot needs FRAME:FILE.png, not '5:'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--answer", "maybe"}, "--answer needs yes or no, not 'maybe'"},
      {{"--answer"}, "option --answer needs a value"},
      {{"--renderer", "opengl"}, "--renderer needs software or gpu, not 'opengl'"},
      {{"--renderer"}, "option --renderer needs a value"},
      {{"--engine", "jit"}, "--engine needs interpreter or native, not 'jit'"},
      {{"--engine"}, "option --engine needs a value"},
      {{"--screen-mode", "8"}, "--screen-mode needs window, 16, 24, 32 or cancel, not '8'"},
      {{"--audio-out"}, "option --audio-out needs a value"},
      {{"--audio-out", ""}, "--audio-out needs a file name"},
      {{"--no-audio", "--audio-out", "a.wav"},
       "--audio-out records the sound device, which --no-audio turns off"},
      {{"--record"}, "option --record needs a value"},
      {{"--record", ""}, "--record needs a file name"},
      {{"--input", "a.txt", "--record", "a.txt"},
       "--record would overwrite the --input file it plays"},
      {{"one", "two"}, "more than one game folder given ('one' and 'two')"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    std::string error;
    EXPECT_FALSE(Parse(args, &error));
    EXPECT_EQ(error, message);
  }
}

// Caption and text go in as Shift-JIS bytes and come out in the encoding of this file's literals.
// The CR LF pair turns into a backslash and an n, which keeps a message of several lines on one
// output line.
TEST(HeadlessDialogsTest, OneLinePerMessage) {
  // "タイトル" and "一行目\r\n二行目" in Shift-JIS.
  EXPECT_EQ(HeadlessMessageLine("\x83\x5E\x83\x43\x83\x67\x83\x8B", "\x88\xEA\x8D\x73\x96\xDA\r\n\x93\xF1\x8D\x73\x96\xDA"),
            "[message] タイトル: 一行目\\n二行目");
}

}  // namespace
}  // namespace orb
