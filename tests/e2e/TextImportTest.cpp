// orbtool text on the demo game: an unedited round trip gives the same archive, and edited texts
// are what a headless run of the game shows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "OrbRun.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::e2e;

// Changes the first occurrence only. If from is missing, the assertion fails, prints the whole
// text and leaves it unchanged.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << "\n" << text;
  text.replace(at, from.size(), to);
}

class TextImportTest : public ::testing::Test {
 protected:
  TextImportTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-textimport-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
  }
  ~TextImportTest() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
  // export the caller gets whatever the file holds.
  std::string ExportDemo() {
    const fs::path file = m_root / "texts.txt";
    EXPECT_EQ(orb::tool::RunText({"export", ORB_DEMO_GAME, "-o", file.string()}), 0);
    return ReadAll(file);
  }
  // Hands back the tool's exit status unchecked, so a test can expect a refusal as well as a
  // success.
  int ImportDemo(const std::string& text, const fs::path& out) {
    const fs::path file = m_root / "edited.txt";
    std::ofstream(file, std::ios::binary) << text;
    return orb::tool::RunText({"import", ORB_DEMO_GAME, file.string(), "-o", out.string()});
  }
  // Settings and saves both go under m_root, which keeps the runs from writing them into the game
  // folder or the user's own.
  RunOutput Run(const fs::path& game, std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"--headless", "--settings-dir", (m_root / "settings").string(),
                                    "--save-dir", (m_root / "saves").string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(game.string());
    return RunOrb(all, m_root);
  }

  fs::path m_root;
};

TEST_F(TextImportTest, UneditedDemoComesBackByteForByte) {
  const std::string text = ExportDemo();
  EXPECT_NE(text.find("MAIN:0002 = デモの絵を読み込めませんでした。\n"), std::string::npos) << text;
  ASSERT_EQ(ImportDemo(text, m_root / "out"), 0);
  EXPECT_EQ(ReadAll(m_root / "out" / "SCRIPT.OPK"),
            ReadAll(fs::path(ORB_DEMO_GAME) / "SCRIPT.OPK"));
  // Exports the demo itself once more, not the out folder: importing must leave its source game
  // untouched.
  EXPECT_EQ(ExportDemo(), text);
}

TEST_F(TextImportTest, EditedTextsShowInAHeadlessRun) {
  std::string text = ExportDemo();
  Replace(text, "MAIN:0002 = デモの絵を読み込めませんでした。",
          "MAIN:0002 = The demo's pictures could not be loaded.");
  Replace(text, "FAREWELL:0002 = 灯籠の夜を終わりますか？", "FAREWELL:0002 = End the night?");
  Replace(text, "FAREWELL:0003 = 大きさ %d の灯籠とカード (%d, %d) を保存しました。",
          "FAREWELL:0003 = Saved a lantern of size %d and the card at (%d, %d).");
  const fs::path game = m_root / "translated";
  ASSERT_EQ(ImportDemo(text, game), 0);

  // Only the scripts: the demo cannot load its pictures and says so.
  RunOutput bare = Run(game);
  // Missing pictures are reported in a message box, yet the run still ends normally with status 0.
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(MessageLines(bare.out),
            "[message] Orb デモ: The demo's pictures could not be loaded.\n");

  // With the pictures, Escape asks and saves, in the new words.
  fs::copy_file(fs::path(ORB_DEMO_GAME) / "GRAPH.OPK", game / "GRAPH.OPK");
  const fs::path escape = m_root / "escape.txt";
  std::ofstream(escape) << "10 key down Escape\n11 key up Escape\n";
  RunOutput run = Run(game, {"--input", escape.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The size and the two coordinates fill the three %d in the order of the Japanese original: 80,
  // then 292 and 300.
  EXPECT_EQ(MessageLines(run.out),
            "[message] Orb デモ: End the night?\n"
            "[message] Orb デモ: Saved a lantern of size 80 and the card at (292, 300).\n");

  // A format that lost a conversion is refused and nothing is written.
  Replace(text, "(%d, %d).", "(%d).");
  const fs::path refused = m_root / "refused";
  EXPECT_EQ(ImportDemo(text, refused), 2);
  // The output folder must not even be created, so the texts are checked before anything is
  // written.
  EXPECT_FALSE(fs::exists(refused));
}

}  // namespace
