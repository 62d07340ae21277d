#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/AtomicFile.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  AtomicFileTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-atomic-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
  }
  ~AtomicFileTest() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A temporary file's name as a writer with this process id makes it.
  static std::string TempName(pid_t pid) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%x-0-1", kAtomicTempPrefix, static_cast<unsigned>(pid));
    return name;
  }
  // The id of a process that has certainly ended.
  static pid_t EndedProcess() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
  }

  fs::path m_root;
};

TEST_F(AtomicFileTest, StaleTemporaryFilesAreRemovedAndNothingElse) {
  const pid_t ended = EndedProcess();
  const fs::path game = m_root / "game";
  const fs::path elsewhere = m_root / "elsewhere";
  Put(game / TempName(ended), "left by a killed writer");
  Put(game / "SAVE" / "deeper" / TempName(ended), "in a subfolder");
  Put(game / TempName(getppid()), "a live writer's");  // our parent runs
  Put(game / "SAVE1.DAT", "a save");
  Put(game / ".orbtmpnot", "not our naming");
  Put(elsewhere / TempName(ended), "behind a link");
  fs::create_directory_symlink(elsewhere, game / "link");
  fs::create_symlink(game / "SAVE1.DAT", game / TempName(ended + 1));

  // A writer of this process is in the middle of its file.
  AtomicFile writing;
  ASSERT_TRUE(writing.Begin((game / "NEW.DAT").string()));

  EXPECT_EQ(RemoveStaleTemporaryFiles(game.string()), 2u);
  EXPECT_FALSE(fs::exists(game / TempName(ended)));
  EXPECT_FALSE(fs::exists(game / "SAVE" / "deeper" / TempName(ended)));
  EXPECT_TRUE(fs::exists(game / TempName(getppid())));
  EXPECT_TRUE(fs::exists(game / "SAVE1.DAT"));
  EXPECT_TRUE(fs::exists(game / ".orbtmpnot"));
  EXPECT_TRUE(fs::exists(elsewhere / TempName(ended)));  // links are not followed
  EXPECT_TRUE(fs::is_symlink(game / TempName(ended + 1)));

  ASSERT_TRUE(writing.Write("new", 3));
  ASSERT_TRUE(writing.Commit());
  std::ifstream in(game / "NEW.DAT");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

// A file that names its writer wrongly (or was left by an old build that took no lock) is still
// protected while somebody holds it open with a lock.
TEST_F(AtomicFileTest, ALockedTemporaryFileIsLeftAlone) {
  const pid_t ended = EndedProcess();
  AtomicFile writing;
  ASSERT_TRUE(writing.Begin((m_root / "NEW.DAT").string()));
  std::string ours;
  for (const auto& entry : fs::directory_iterator(m_root)) ours = entry.path().filename().string();
  ASSERT_EQ(ours.rfind(kAtomicTempPrefix, 0), 0u);
  fs::rename(m_root / ours, m_root / TempName(ended));
  EXPECT_EQ(RemoveStaleTemporaryFiles(m_root.string()), 0u);
  EXPECT_TRUE(fs::exists(m_root / TempName(ended)));
  writing.Abandon();
}

}  // namespace
}  // namespace orb
