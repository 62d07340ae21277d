#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SmallGame.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"


namespace orb {
namespace {

namespace fs = std::filesystem;

using namespace e2e;
using ShellRun = RunOutput;

// "テスト" in Shift-JIS: the title of every test game, so every caption reads テスト.
constexpr const char* kTitleSjis = "\x83\x65\x83\x58\x83\x67";
constexpr u16 kMenuBar = 0x0008;
// Together with kMenuBar this makes FeatureFlags 0x008E. The fixture's default of 0x0008 alone
// leaves the screen mode question out.
constexpr u16 kScreenChoice = 0x0006 | 0x0080;  // window and full screen offered, change allowed

class ShellRunTest : public SmallGame {
 protected:
  ShellRunTest() : SmallGame("orb-shell") { Configure(kMenuBar); }

  void Configure(u16 featureFlags) {
    EngineConfig config;
    config.FeatureFlags = featureFlags;
    config.Title = kTitleSjis;
    config.InfoLine1 = "v1.0";
    WriteConfig(config);
  }
};

TEST_F(ShellRunTest, CancellingTheFirstScreenModeQuestionEndsTheStart) {
  Configure(kMenuBar | kScreenChoice);
  Script(".main\n.module MAIN\n ret\n");
  ShellRun run = Run({"--screen-mode", "cancel"});
  // Status 2 is a start that failed. The dialog line comes first, then the game's own message
  // about the missing choice.
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out,
            "[dialog] -画面設定- v1.0:  -> cancel\n"
            "[message] テスト: 画面設定が行われなかったため起動出来ません\n");
  EXPECT_FALSE(fs::exists(SettingsFolder())) << "a start that failed wrote the settings";
}

TEST_F(ShellRunTest, TheChosenScreenModeIsKeptAndNotAskedAgain) {
  Configure(kMenuBar | kScreenChoice);
  Script(".main\n.module MAIN\n yield\n ret\n");
  ShellRun first = Run({"--screen-mode", "32"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "[dialog] -画面設定- v1.0:  -> TrueColor(32bit)\n");
  GameSettings saved;
  ASSERT_TRUE(LoadSettings(saved, SettingsFolder().string()));
  EXPECT_EQ(saved.ScreenMode(), 1);
  EXPECT_EQ(saved.FullScreenDepth, 32);

  // The answer is now "cancel", which would end the start with status 2 if the question came up.
  // Status 0 and empty output therefore show that the saved choice was used.
  ShellRun second = Run({"--screen-mode", "cancel"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");
}

TEST_F(ShellRunTest, AGameWithoutTheChoiceNeverAsks) {
  Script(".main\n.module MAIN\n ret\n");
  // "cancel" is passed so that an unexpected question would make the run fail instead of slipping
  // by.
  ShellRun run = Run({"--screen-mode", "cancel"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  GameSettings saved;
  ASSERT_TRUE(LoadSettings(saved, SettingsFolder().string()));
  // The mode saved when nothing was asked is 2, against 1 after the "32" answer in the test above.
  EXPECT_EQ(saved.ScreenMode(), 2);
}

// A question, then the exit question through CloseMainWindow; a "no" keeps the game going.
constexpr const char* kQuestionScript = R"(.main
.module MAIN
.var answer value temporary
    sys AskYesNo 0, "Q", 3 -> answer
    if answer goto yes
    sys ShowMessage 0, "said no", 2
    goto close
yes:
    sys ShowMessage 0, "said yes", 2
close:
    sys CloseMainWindow 1
loop:
    yield
    sys ShowMessage 0, "still here", 2
    goto loop
)";

TEST_F(ShellRunTest, AnswersFollowTheCommandLine) {
  Script(kQuestionScript);
  // "no" answers both questions. Frame 1 shows Q, "said no" and the exit question, then yields;
  // frame 2 shows "still here" once and yields again, where the limit of 2 frames ends the run.
  ShellRun no = Run({"--answer", "no", "--max-frames", "2"});
  EXPECT_EQ(no.status, 0) << no.err;
  // The exit question is expected with a literal backslash and n in place of a line break, so each
  // dialog stays on one line of output.
  EXPECT_EQ(no.out,
            "[message] テスト: Q\n"
            "[message] テスト: said no\n"
            "[dialog] テスト: 『テスト』\\n を終了します。 -> no\n"
            "[message] テスト: still here\n");
  EXPECT_NE(no.err.find("stopped after 2 frames"), std::string::npos) << no.err;

  // Yes to the exit question stops the script thread at the end of its frame.
  ShellRun yes = Run({"--max-frames", "50"});
  EXPECT_EQ(yes.status, 0) << yes.err;
  // Without --answer both questions are answered yes, and "still here" must not appear because the
  // script does not get past its next yield.
  EXPECT_EQ(yes.out,
            "[message] テスト: Q\n"
            "[message] テスト: said yes\n"
            "[dialog] テスト: 『テスト』\\n を終了します。 -> yes\n");
  // One frame out of the 50 allowed: the answer ended the run, not the limit.
  EXPECT_NE(yes.err.find("stopped after 1 frames"), std::string::npos) << yes.err;
}

// An input file's answers go to the dialogs in their order, ahead of --answer; a recording keeps
// every answer the run gave, so its replay takes the same path.
TEST_F(ShellRunTest, AnswersFollowTheInputFileAndTheRecording) {
  Script(kQuestionScript);
  const fs::path answers = m_root / "answers.txt";
  {
    std::ofstream out(answers);
    out << "0 answer no\n1 answer yes\n";
  }
  ShellRun replay = Run({"--answer", "no", "--max-frames", "50", "--input", answers.string()});
  EXPECT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(replay.out,
            "[message] テスト: Q\n"
            "[message] テスト: said no\n"
            "[dialog] テスト: 『テスト』\\n を終了します。 -> yes\n");
  EXPECT_NE(replay.err.find("stopped after 1 frames"), std::string::npos) << replay.err;

  // Recorded by rule, then replayed against the opposite rule: the recording wins.
  const fs::path recording = m_root / "recorded.txt";
  ShellRun recorded = Run({"--answer", "no", "--max-frames", "3", "--record", recording.string()});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  ShellRun again = Run({"--max-frames", "3", "--input", recording.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, recorded.out);
  EXPECT_NE(again.out.find("said no"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("-> no"), std::string::npos) << again.out;
}

// A switch between window and full screen is made at its frame; with the mode switcher it opens
// the screen-mode dialog, which takes the file's answer. Re-recorded, the run writes both again.
TEST_F(ShellRunTest, AScreenSwitchOfTheInputFileIsMade) {
  Configure(kMenuBar | kScreenChoice);
  Script(".main\n.module MAIN\nloop:\n yield\n goto loop\n");
  const fs::path input = m_root / "switch.txt";
  {
    std::ofstream out(input);
    out << "2 screen switch\n2 answer yes 32bit\n";
  }
  const fs::path recording = m_root / "recorded.txt";
  ShellRun run = Run({"--screen-mode", "window", "--max-frames", "5", "--input", input.string(),
                      "--record", recording.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "[dialog] -画面設定- v1.0:  -> window\n"
            "[dialog] -画面設定- v1.0:  -> TrueColor(32bit)\n");
  GameSettings saved;
  ASSERT_TRUE(LoadSettings(saved, SettingsFolder().string()));
  EXPECT_EQ(saved.ScreenMode(), 1);
  EXPECT_EQ(saved.FullScreenDepth, 32);
  std::ifstream in(recording);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "2 screen switch\n3 answer yes 32bit\n");
}

// A termination signal to a running game closes it as a normal end does: the script thread is
// stopped (one that never yields too), the engine writes the system data, the settings are saved,
// and the status is 0.
TEST_F(ShellRunTest, TerminationSignalsCloseTheRunInOrder) {
  struct Case {
    const char* what;
    int signal;
    const char* loop;
  };
  // The loops differ in how often the script hands control back: at each frame, not at all, or not
  // at all while making system calls.
  const Case cases[] = {
      {"SIGTERM, a frame loop", SIGTERM, "l:\n    yield\n    goto l\n"},
      {"SIGTERM, never yields", SIGTERM, "l:\n    goto l\n"},
      {"SIGINT, reads the clock without yielding", SIGINT,
       "l:\n    sys GetMilliseconds -> now\n    goto l\n"},
      {"SIGHUP, never yields", SIGHUP, "l:\n    goto l\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "ready" is printed after the system file name is set, so a signal sent once it shows up
    // reaches a script that already has SYS.DAT to write.
    Script(std::string(".main\n.module MAIN\n.var count value system\n.var now value temporary\n"
                       "    sys SetSystemFileName \"SYS.DAT\"\n"
                       "    sys ShowMessage 0, \"ready\", 2\n") +
           c.loop);
    std::error_code ec;
    // Both results are removed before each case; otherwise the files left by the first case would
    // satisfy the checks of the later ones.
    fs::remove_all(SettingsFolder(), ec);
    fs::remove(Game() / "SYS.DAT", ec);
    // Run would block until the game ends, so the process is started by hand. The tag "signal"
    // must be the same in all three helpers, as it names the capture files.
    pid_t pid = SpawnOrb({"--headless", "--settings-dir", SettingsFolder().string(),
                          Game().string()},
                         m_root, "signal");
    // Must stop the test here: kill with a process id of -1 would signal every process the user
    // may signal.
    ASSERT_GT(pid, 0);
    bool ready = WaitForOutput(m_root, "signal", "[message] テスト: ready\n", 20);
    // Sent, and the run collected, even if "ready" never came. Only then are the assertions made,
    // so a failing case leaves no game running.
    kill(pid, c.signal);
    ShellRun run = FinishOrbWithin(pid, m_root, "signal", 20);
    ASSERT_TRUE(ready) << run.err;
    ASSERT_FALSE(run.timedOut) << "the signal did not end the run";
    // A run killed by an unhandled SIGTERM would show 128 + 15 = 143 here.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("orb: stopped after"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(Game() / "SYS.DAT"));
    GameSettings saved;
    EXPECT_TRUE(LoadSettings(saved, SettingsFolder().string()));
  }
}

TEST_F(ShellRunTest, OpenDocumentPrintsWhatItWouldOpen) {
  // The name on disk is in capitals while the script asks for "readme.txt", so the lookup has to
  // ignore case.
  std::ofstream(Game() / "README.TXT") << "read me";
  Script(R"(.main
.module MAIN
    sys OpenDocument "https://example.com/"
    sys OpenDocument "readme.txt"
    sys OpenDocument "file:///etc/passwd"
    ret
)");
  ShellRun run = Run({});
  EXPECT_EQ(run.status, 0) << run.err;
  // canonical resolves symbolic links in the temporary path, matching the full path that the run
  // prints.
  std::string readme = fs::canonical(Game() / "README.TXT").string();
  // Two lines for three calls: the file: address is refused on standard error only, and the script
  // still runs to its end with status 0.
  EXPECT_EQ(run.out, "[open] https://example.com/\n[open] " + readme + "\n");
  EXPECT_NE(run.err.find("'file:///etc/passwd' refused"), std::string::npos) << run.err;
}

// SetupFlags bit 0 is the player's consent to the MMX-era blit formulas; GetSystemState (5) shows
// what the run took.
TEST_F(ShellRunTest, UseMmxFollowsThePlayersSetupFlags) {
  Script(R"(.main
.module MAIN
.var mmx value temporary
    sys GetSystemState 5 -> mmx
    if mmx goto on
    sys ShowMessage 0, "off", 2
    ret
on:
    sys ShowMessage 0, "on", 2
    ret
)");
  // The two values differ in bit 0 alone, so nothing else in the flags can explain a different
  // message.
  for (u8 setupFlags : {u8{0xE7}, u8{0xE6}}) {
    SCOPED_TRACE(static_cast<int>(setupFlags));
    // The setting is written before the start, under the key path the run reads its settings from.
    SettingsStore store(SettingsFolder().string());
    const u8 setup[3] = {setupFlags, 0x01, 0};
    store.Set("Setup", StoreValueType::Binary, setup);
    ASSERT_EQ(store.Write(kSettingsKeyPath), StoreWriteResult::Written);
    ShellRun run = Run({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (setupFlags & 1) ? "[message] テスト: on\n" : "[message] テスト: off\n");
  }
}

// The game sees the NT family's path on Linux: item 14 (Windows 95) 0, item 15 (NT) 1.
TEST_F(ShellRunTest, TheSystemFamilyItemsAreTheNtFamilys) {
  Script(R"(.main
.module MAIN
.var w95 value temporary
.var nt value temporary
    sys GetSystemOption 14 -> w95
    sys GetSystemOption 15 -> nt
    if w95 goto windows95
    sys ShowMessage 0, "not 95", 2
    goto family
windows95:
    sys ShowMessage 0, "95", 2
family:
    if nt goto ntFamily
    sys ShowMessage 0, "not NT", 2
    ret
ntFamily:
    sys ShowMessage 0, "NT", 2
    ret
)");
  ShellRun run = Run({});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[message] テスト: not 95\n[message] テスト: NT\n");
}

// A save cut short by a kill leaves its temporary file; the next start removes it (and only it).
TEST_F(ShellRunTest, TemporaryFilesOfUnfinishedWritesAreRemovedAtStart) {
  Script(".main\n.module MAIN\n ret\n");
  // Yields a process id that no longer belongs to a running process: the child ends at once and is
  // reaped by waitpid. _exit skips the exit handlers and buffer flushing that the child inherited
  // from the test program.
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  char stale[64];
  // The id goes into the name in hexadecimal: process 4660 gives ".orbtmp-1234-3-99".
  std::snprintf(stale, sizeof stale, ".orbtmp-%x-3-99", static_cast<unsigned>(child));
  fs::create_directories(Game() / "SAVE");
  std::ofstream(Game() / "SAVE" / stale) << "half a save";
  std::ofstream(Game() / "SAVE" / "S1.DAT") << "a save";
  ShellRun run = Run({});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(Game() / "SAVE" / stale));
  EXPECT_TRUE(fs::exists(Game() / "SAVE" / "S1.DAT"));
  EXPECT_NE(run.err.find("removed 1 temporary files of unfinished writes"), std::string::npos)
      << run.err;
}

// Beside the game's own message, one English line says which file failed and why; a program the
// player has not allowed is named as it is refused.
TEST_F(ShellRunTest, FailuresSayWhatFailedOnStandardError) {
  // Five bytes, enough for the start of a script file and no more, so loading fails partway
  // through.
  std::ofstream(Game() / "SCRIPT" / "MAIN.SOB", std::ios::binary) << "SOB1\x01";
  ShellRun damaged = Run({});
  EXPECT_EQ(damaged.status, 2) << damaged.err;
  EXPECT_EQ(damaged.out, "[message] テスト: メインスクリプトが不正です\n");
  EXPECT_NE(damaged.err.find("orb: SCRIPT\\MAIN.SOB: file ends inside"), std::string::npos)
      << damaged.err;

  // The refused RunProgram does not stop the script, which goes on to CallModule; one run
  // therefore yields both error lines.
  Script(R"(.main
.module MAIN
.module SUB
    sys RunProgram "tool.exe /x", 1
    sys CallModule "SUB"
    yield
    ret
)");
  // Script writes only MAIN.SOB, so the called module can be replaced by this four-byte stub.
  std::ofstream(Game() / "SCRIPT" / "SUB.SOB", std::ios::binary) << "SOB0";
  ShellRun run = Run({});
  // Only the failed call raises a message box; the refused program is reported on standard error
  // alone.
  EXPECT_EQ(run.out, "[message] テスト: Call命令でスクリプトのロードに失敗\n");
  EXPECT_NE(run.err.find("orb: RunProgram: 'tool.exe /x' refused"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("orb: SCRIPT\\SUB.SOB: file ends inside the header"), std::string::npos)
      << run.err;
}

// A game folder the start cannot use ends it with the game's own message and one English line on
// standard error naming the folder or file and what is wrong with it.
TEST_F(ShellRunTest, BrokenGameFoldersSayWhatIsWrong) {
  const fs::path broken = m_root / "broken";
  const fs::path file = broken / "game.txt";
  const fs::path empty = broken / "empty";
  const fs::path noConfig = broken / "no-config";
  const fs::path notArchive = broken / "not-archive";
  const fs::path truncated = broken / "truncated";
  fs::create_directories(empty);
  fs::create_directories(noConfig / "SCRIPT");
  fs::create_directories(notArchive);
  // Lower-case names here, unlike the SCRIPT of the other folders: the start has to find the file
  // for its truncation to be reported.
  fs::create_directories(truncated / "script");
  std::ofstream(file) << "a file, not a folder";
  std::ofstream(notArchive / "SCRIPT.OPK", std::ios::binary) << "plain text, not an archive";
  std::vector<u8> config = SerializeConfig(EngineConfig{});
  // Writes just the first 2 bytes of a valid configuration.
  std::ofstream(truncated / "script" / "orb.cfg", std::ios::binary)
      .write(reinterpret_cast<const char*>(config.data()), 2);

  struct Case {
    const char* what;
    fs::path folder;
    // Without the "orb: " prefix and the line end, which the comparison below adds.
    std::string err;
  };
  const Case cases[] = {
      {"missing folder", broken / "absent", (broken / "absent").string() + ": no such game folder"},
      {"a file instead of a folder", file,
       file.string() + ": not a folder; orb takes the game's folder"},
      {"no SCRIPT at all", empty, "no SCRIPT folder or SCRIPT.OPK in " + empty.string()},
      {"SCRIPT without ORB.CFG", noConfig,
       "no ORB.CFG in " + (noConfig / "SCRIPT").string() + " and no SCRIPT.OPK beside it"},
      {"SCRIPT.OPK that is not an archive", notArchive,
       (notArchive / "SCRIPT.OPK").string() + " is not an archive"},
      {"ORB.CFG truncated", truncated,
       (truncated / "script" / "orb.cfg").string() + ": the file ends inside a field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls RunOrb directly because Run would append the fixture's own, working game folder.
    ShellRun run = RunOrb({"--headless", "--settings-dir", SettingsFolder().string(),
                           c.folder.string()},
                          m_root);
    EXPECT_EQ(run.status, 2) << run.err;
    // The caption is not テスト, since none of these folders supplies a configuration with that
    // title.
    EXPECT_EQ(run.out, "[message] Orchard Lanterns: ORB設定ファイルの読み込みに失敗\n");
    // Compared for equality, not searched, so a second line on standard error fails the case.
    EXPECT_EQ(run.err, "orb: " + c.err + "\n");
    EXPECT_FALSE(fs::exists(SettingsFolder())) << "a start that failed wrote the settings";
  }
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

// InputText's results: 0 with the text in the script's buffer (within the length SetupInputText
// gave, on a whole character), 2 without a text, 1 without a buffer.
constexpr const char* kInputTextScript = R"(.main
.module MAIN
.var r value temporary
    sys SetupInputText "名前", "名前を入力", 0, 10, 0, -1, -1
    sys InputText buffer -> r
    if r == 0 goto entered
    if r == 2 goto none
    sys ShowMessage 0, "other", 2
    goto after
none:
    sys ShowMessage 0, "no text", 2
    goto after
entered:
    sys ShowMessage 0, buffer, 2
after:
    sys InputText 0 -> r
    if r != 1 goto bad
    sys ShowMessage 0, "no buffer", 2
    ret
bad:
    sys ShowMessage 0, "bad", 2
    ret
.data
buffer: .string "はじめ"
        .space 300
)";

TEST_F(ShellRunTest, InputTextGivesTheTypedTextOrSaysThereIsNone) {
  Script(kInputTextScript);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"typed, cut to 10 bytes",
       {"--text-input", "山田太郎ABC"},
       "[dialog] 名前: 名前を入力 -> \"山田太郎ABC\"\n[message] テスト: 山田太郎AB\n"},
      {"the cut goes back to a whole character",
       {"--text-input", "A山田太郎次"},
       "[dialog] 名前: 名前を入力 -> \"A山田太郎次\"\n[message] テスト: A山田太郎\n"},
      {"OK on the initial text",
       {},
       "[dialog] 名前: 名前を入力 -> \"はじめ\"\n[message] テスト: はじめ\n"},
      {"an empty text", {"--text-input", ""}, "[dialog] 名前: 名前を入力 -> \"\"\n[message] テスト: no text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShellRun run = Run(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out + "[message] テスト: no buffer\n");
  }
  ShellRun refused = Run({"--text-input", "😀"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Shift-JIS cannot hold"), std::string::npos) << refused.err;
}

// The typed text goes into the recording's answer line, and its replay types it again.
TEST_F(ShellRunTest, ARecordingKeepsTheTypedText) {
  Script(kInputTextScript);
  const fs::path recording = m_root / "typed.txt";
  ShellRun recorded = Run({"--text-input", "すずき \"#1\"", "--record", recording.string()});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  std::ifstream in(recording);
  std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find("answer yes text \"すずき \\\"#1\\\"\""), std::string::npos) << lines;
  ShellRun replay = Run({"--input", recording.string()});
  EXPECT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(replay.out, recorded.out);
  EXPECT_NE(replay.out.find("[message] テスト: すずき \"#"), std::string::npos) << replay.out;
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

constexpr const char* kSettingsChangedScript = R"(.main
.module MAIN
.var r value temporary
    yield
    yield
    yield
    sys TakeSettingsChanged -> r
    if !r goto same
    sys ShowMessage 0, "settings changed", 2
same:
    sys TakeSettingsChanged -> r
    if r goto bad
    sys TakeFontChanged -> r
    if r goto bad
    sys ShowMessage 0, "font unchanged", 2
    ret
bad:
    sys ShowMessage 0, "bad", 2
    ret
)";

// The menu's settings dialogs opened by an input file's menu commands take its answers; the box
// ticked reaches the script (TakeSettingsChanged, once) and the saved settings, and a recording
// of the run replays the same way.
TEST_F(ShellRunTest, MenuCommandsOfAnInputFileOpenTheSettingsDialogs) {
  constexpr u16 kSettingsDialogs = 0x0010 | 0x0020 | 0xFE00;
  Configure(kMenuBar | kSettingsDialogs);
  Script(kSettingsChangedScript);
  const fs::path input = m_root / "menu.txt";
  std::ofstream(input) << "1 menu 40001\n1 answer yes boxes 0x3B9\n"
                          "1 menu 40002\n1 answer no\n"
                          "1 menu 40006\n1 answer yes\n";
  const fs::path recording = m_root / "menu-recorded.txt";
  ShellRun run = Run({"--input", input.string(), "--record", recording.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string expected =
      "[dialog] 環境設定:  -> OK boxes 0x3B9\n"
      "[dialog] フォント設定: フォントの選択\\n（正常に表示されない\\n フォントは使用しない\\n で下さい。） "
      "-> cancel\n"
      "[dialog] テスト: v1.0\\n\\n -> OK\n"
      "[message] テスト: settings changed\n"
      "[message] テスト: font unchanged\n";
  EXPECT_EQ(run.out, expected);
  GameSettings saved;
  ASSERT_TRUE(LoadSettings(saved, SettingsFolder().string()));
  EXPECT_EQ(saved.OptionFlags, 0xB9);

  std::error_code ec;
  fs::remove_all(SettingsFolder(), ec);
  ShellRun replay = Run({"--input", recording.string()});
  EXPECT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(replay.out, expected);

  // Without the feature bits the commands do nothing and their answers go unused.
  Configure(kMenuBar);
  ShellRun offered = Run({"--input", input.string()});
  EXPECT_EQ(offered.out,
            "[dialog] テスト: v1.0\\n\\n -> OK\n"
            "[message] テスト: font unchanged\n");
}

}  // namespace
}  // namespace orb
