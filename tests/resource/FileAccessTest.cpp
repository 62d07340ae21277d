#include "resource/FileAccess.h"
#include "resource/ArchiveWriter.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orb {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// alike here.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bypasses FileAccess on purpose, so files can appear behind its back. The temporary stream is
// closed by the end of the statement.
void WriteHost(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The game path of a host path: Z: and backslashes.
std::string OnZ(const std::string& host) {
  // For example, /tmp/x/game becomes Z:\tmp\x\game.
  std::string path = "Z:" + host;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The length is passed explicitly, so zero bytes in the content do not end the string early.
std::string Loaded(const ResourceBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

// Names of unfinished writes left anywhere under folder.
std::vector<std::string> TempFiles(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // rfind with position 0 can match at the start alone, which makes it a test for the name's
    // beginning.
    if (entry.path().filename().string().rfind(".orbtmp-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// Gives every test its own root with the game folder one level below it, so that there is room
// beside the game for files that must be reached, or must stay untouched.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orb-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    // Links in the temporary path are resolved first, because the tests compare whole paths with
    // the ones FileAccess reports.
    ASSERT_NE(realpath(pattern, real), nullptr);
    m_root = real;
    m_game = m_root / "game";
    fs::create_directories(m_game);
  }
  void TearDown() override {
    std::error_code ignored;
    // One test takes away the owner's write permission. Without it back, the entries of the folder
    // could not be deleted.
    fs::permissions(m_game, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_root, ignored);
  }

  // The trailing backslash matches the form BaseFolder returns, so a name can be appended
  // directly.
  std::string Base() const { return OnZ(m_game.string()) + "\\"; }

  fs::path m_root;
  fs::path m_game;
};

// Base and alt folders are game paths, while the game and write folders are host paths. The alt
// folder is set although no Data folder exists yet.
TEST_F(FileAccessTest, FoldersOfANewGame) {
  FileAccess files(m_game.string());
  EXPECT_EQ(files.BaseFolder(), Base());
  EXPECT_EQ(files.AltFolder(), Base() + "Data\\");
  EXPECT_EQ(files.GameFolder(), m_game.string());
  EXPECT_EQ(files.WriteFolder(), m_game.string());  // writable, so writes stay in the game
}

TEST_F(FileAccessTest, ComponentsMatchIgnoringCase) {
  WriteHost(m_game / "script" / "main.sob", "abc");
  // The two spellings can exist side by side because the host file system tells case apart.
  WriteHost(m_game / "both.bin", "lower");
  WriteHost(m_game / "BOTH.BIN", "upper");
  FileAccess files(m_game.string());
  ResourceBuffer buffer;
  ASSERT_EQ(buffer.Load(files, "SCRIPT\\MAIN.SOB"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "abc");
  // The path keeps the spelling of the request and not the one on disk, which is script/main.sob.
  EXPECT_EQ(buffer.Path(), Base() + "SCRIPT\\MAIN.SOB");
  // Forward slashes separate folders just as backslashes do.
  ASSERT_EQ(buffer.Load(files, "Script/Main.Sob"), LoadResult::Loaded);

  // Matching from the drive root lists every folder on the way.
  std::string shouting = Base() + "SCRIPT\\MAIN.SOB";
  for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(buffer.Load(files, shouting.c_str()), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "abc");

  // A name spelt exactly wins over another spelling of it.
  ASSERT_EQ(buffer.Load(files, "both.bin"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "lower");
  ASSERT_EQ(buffer.Load(files, "BOTH.BIN"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "upper");
}

TEST_F(FileAccessTest, LoadSearchesBaseThenAlt) {
  WriteHost(m_game / "BOTH.TXT", "base");
  WriteHost(m_game / "Data" / "BOTH.TXT", "alt");
  WriteHost(m_game / "Data" / "X.BMP", "bitmap");
  fs::create_directories(m_game / "SCRIPT");
  FileAccess files(m_game.string());
  ResourceBuffer buffer;

  ASSERT_EQ(buffer.Load(files, "BOTH.TXT"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "base");
  ASSERT_EQ(buffer.Load(files, "X.BMP"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "bitmap");
  // Path tells which of the two folders the file came from.
  EXPECT_EQ(buffer.Path(), files.AltFolder() + "X.BMP");

  // Covers an absent file, a network path, more climbs than the folder is deep, a folder, a drive
  // that is not mapped and a name ending in a backslash.
  struct Missing {
    const char* name;
  } missing[] = {{"NOPE.TXT"}, {"\\\\SERVER\\X"}, {"..\\..\\..\\..\\..\\..\\..\\X"}, {"SCRIPT"},
                 {"Y:\\BOTH.TXT"}, {"SCRIPT\\"}};
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(buffer.Load(files, m.name), LoadResult::NotFound);
    // The same buffer held the bitmap before the loop, so these checks show that a failed load
    // also clears what an earlier one left.
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_TRUE(buffer.Path().empty());
  }
  EXPECT_EQ(buffer.Load(files, nullptr), LoadResult::NotFound);
}

// From game\D the first climb leads to game and the second to the root beside it, where the file
// lies. The reported path has the climbs already worked out.
TEST_F(FileAccessTest, ClimbingOutOfBaseFolder) {
  WriteHost(m_root / "X.BMP", "outside");
  fs::create_directories(m_game / "D");
  FileAccess files(m_game.string());
  ASSERT_TRUE(files.SetBaseFolder(Base() + "D\\"));
  ResourceBuffer buffer;
  // Reading may leave the folder; only writes are held inside the game.
  ASSERT_EQ(buffer.Load(files, "..\\..\\X.BMP"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "outside");
  EXPECT_EQ(buffer.Path(), OnZ(m_root.string()) + "\\X.BMP");
}

TEST_F(FileAccessTest, ClearedAltFolderIsNotSearched) {
  WriteHost(m_game / "Data" / "X.BMP", "bitmap");
  FileAccess files(m_game.string());
  ResourceBuffer buffer;
  ASSERT_EQ(buffer.Load(files, "X.BMP"), LoadResult::Loaded);
  // No value means no alt folder at all. The load before it proves that the file was reachable
  // until then.
  ASSERT_TRUE(files.SetAltFolder(std::nullopt));
  EXPECT_EQ(files.AltFolder(), "");
  EXPECT_EQ(buffer.Load(files, "X.BMP"), LoadResult::NotFound);
  EXPECT_TRUE(buffer.Path().empty());
  EXPECT_EQ(files.FileExists("X.BMP"), 0u);
}

TEST_F(FileAccessTest, NewFilesAreFoundAfterCaching) {
  FileAccess files(m_game.string());
  ResourceBuffer buffer;
  // The miss comes first so that the folder's listing may already be remembered when the file is
  // created. Both can happen within one tick of the folder's time stamp, so an unchanged time
  // alone must not be trusted.
  EXPECT_EQ(buffer.Load(files, "NEW.TXT"), LoadResult::NotFound);
  WriteHost(m_game / "new.txt", "fresh");
  EXPECT_EQ(buffer.Load(files, "NEW.TXT"), LoadResult::Loaded);

  // A folder untouched for a while is cached for good, until its time changes.
  WriteHost(m_game / "old" / "a.txt", "a");
  // The time is set after a.txt is written, since creating a file updates its folder. The miss
  // that follows then sees an old, settled folder, and writing b.txt moves its time to now.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (m_game / "old").c_str(), past, 0), 0);
  EXPECT_EQ(buffer.Load(files, "OLD\\B.TXT"), LoadResult::NotFound);
  WriteHost(m_game / "old" / "b.txt", "b");
  EXPECT_EQ(buffer.Load(files, "OLD\\B.TXT"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "b");
}

TEST_F(FileAccessTest, FileTooLargeForTheBuffer) {
  const fs::path big = m_game / "BIG.DAT";
  {
    std::ofstream touch(big);
  }
  // The size is 4 GiB plus one byte, which would wrap to 1 in 32 bits. Extending by truncate
  // allocates no data where sparse files are supported, and the test is skipped where the call
  // fails.
  if (truncate(big.c_str(), (off_t{1} << 32) + 1) != 0) GTEST_SKIP() << "no sparse files here";
  FileAccess files(m_game.string());
  ResourceBuffer buffer;
  EXPECT_EQ(buffer.Load(files, "BIG.DAT"), LoadResult::NotFound);
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Path(), Base() + "BIG.DAT");  // it did open
}

// A loaded empty file has size 0 but a non-null block, so Data tells it apart from a load that
// failed.
TEST_F(FileAccessTest, EmptyFileLoads) {
  WriteHost(m_game / "EMPTY", "");
  FileAccess files(m_game.string());
  ResourceBuffer buffer;
  ASSERT_EQ(buffer.Load(files, "EMPTY"), LoadResult::Loaded);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_NE(buffer.Data(), nullptr);
  // Ownership passes to the caller, and the buffer is left without data.
  std::unique_ptr<u8[]> block = buffer.TakeAllocation();
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(buffer.Data(), nullptr);
}

// New contents go to a temporary file and take the target's name when the write is finished, so a
// reader finds either the old file or the complete new one.
TEST_F(FileAccessTest, WritesAppearWholeOnRelease) {
  WriteHost(m_game / "Save" / "S2.DAT", "old");
  FileAccess files(m_game.string());
  {
    ResourceBuffer out;
    // The request says SAVE and the existing folder is Save, so the file must end up there and not
    // in a second folder.
    ASSERT_EQ(out.CreateForWrite(files, "SAVE\\S1.DAT", WriteMode::Replace), 0u);
    EXPECT_EQ(out.Write("hello", 5), 5u);
    EXPECT_FALSE(fs::exists(m_game / "Save" / "S1.DAT"));
    // The unfinished file is invisible to the game.
    EXPECT_EQ(files.FileExists("SAVE\\S1*"), 0u);
    EXPECT_EQ(out.FinishWrite(), 0u);
  }
  EXPECT_EQ(ReadHost(m_game / "Save" / "S1.DAT"), "hello");
  EXPECT_EQ(files.FileExists("SAVE\\S1.DAT"), 1u);

  {
    // Replacing keeps the old contents until the new ones are complete, and reuses the spelling
    // of the existing file instead of making a second one.
    ResourceBuffer out;
    ASSERT_EQ(out.CreateForWrite(files, "save\\s2.dat", WriteMode::Replace), 0u);
    EXPECT_EQ(out.Write("new!", 4), 4u);
    EXPECT_EQ(ReadHost(m_game / "Save" / "S2.DAT"), "old");
  }  // the destructor finishes the write
  EXPECT_EQ(ReadHost(m_game / "Save" / "S2.DAT"), "new!");
  // On this case-sensitive host a second spelling would show up as a file of its own.
  EXPECT_FALSE(fs::exists(m_game / "Save" / "s2.dat"));
  EXPECT_TRUE(TempFiles(m_game).empty());

  ResourceBuffer buffer;
  ASSERT_EQ(buffer.Load(files, "SAVE\\S2.DAT"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "new!");
}

TEST_F(FileAccessTest, WriteCreatesMissingFolders) {
  FileAccess files(m_game.string());
  ResourceBuffer out;
  ASSERT_EQ(out.CreateForWrite(files, "A\\B\\C.DAT", WriteMode::Replace), 0u);
  EXPECT_EQ(out.Write("x", 1), 1u);
  EXPECT_EQ(out.FinishWrite(), 0u);
  EXPECT_EQ(ReadHost(m_game / "A" / "B" / "C.DAT"), "x");
}

TEST_F(FileAccessTest, FailIfExists) {
  WriteHost(m_game / "THERE.DAT", "kept");
  FileAccess files(m_game.string());
  ResourceBuffer out;
  // The name differs from THERE.DAT in case alone, and that already counts as existing.
  EXPECT_EQ(out.CreateForWrite(files, "there.dat", WriteMode::FailIfExists), 1u);
  EXPECT_EQ(out.Write("x", 1), 0u);  // nothing open
  EXPECT_EQ(ReadHost(m_game / "THERE.DAT"), "kept");

  // The refusal leaves the buffer reusable for another write.
  ASSERT_EQ(out.CreateForWrite(files, "NEW.DAT", WriteMode::FailIfExists), 0u);
  EXPECT_EQ(out.Write("mine", 4), 4u);
  EXPECT_EQ(out.FinishWrite(), 0u);
  EXPECT_EQ(ReadHost(m_game / "NEW.DAT"), "mine");

  // The target appears while the write is under way: it is not replaced.
  ASSERT_EQ(out.CreateForWrite(files, "RACE.DAT", WriteMode::FailIfExists), 0u);
  EXPECT_EQ(out.Write("mine", 4), 4u);
  WriteHost(m_game / "RACE.DAT", "theirs");
  // Existence has to be checked again at the moment the file gets its name, because the check in
  // CreateForWrite is outdated by then. The losing write also removes its temporary file.
  EXPECT_EQ(out.FinishWrite(), 1u);
  EXPECT_EQ(ReadHost(m_game / "RACE.DAT"), "theirs");
  EXPECT_TRUE(TempFiles(m_game).empty());
}

// One failed Write spoils the whole file: FinishWrite reports 1 and the three good bytes written
// before it never reach the target.
TEST_F(FileAccessTest, FailedWriteLeavesTargetAlone) {
  WriteHost(m_game / "S.DAT", "old");
  FileAccess files(m_game.string());
  // A page the kernel cannot read from makes write() fail without touching the process.
  void* unreadable = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  ResourceBuffer out;
  ASSERT_EQ(out.CreateForWrite(files, "S.DAT", WriteMode::Replace), 0u);
  EXPECT_EQ(out.Write("abc", 3), 3u);
  // This relies on Write handing the pointer straight to the kernel, which answers with an error.
  // Copying from the page in the process first would crash the test.
  EXPECT_EQ(out.Write(unreadable, 100), 0u);
  EXPECT_EQ(out.Write(nullptr, 3), 0u);
  EXPECT_EQ(out.FinishWrite(), 1u);
  EXPECT_EQ(ReadHost(m_game / "S.DAT"), "old");
  EXPECT_TRUE(TempFiles(m_game).empty());
  munmap(unreadable, 4096);
}

TEST_F(FileAccessTest, WritesOutsideTheGameAreRefused) {
  fs::create_directories(m_game / "D");
  FileAccess files(m_game.string());
  const std::string outsideNames[] = {
      "..\\OUT.TXT",
      OnZ(m_root.string()) + "\\OUT.TXT",
      OnZ(m_root.string()) + "\\o1\\o2\\o3\\OUT.TXT",  // deeper than the game folder
      Base() + "..\\OUT.TXT",
      Base() + "D\\..\\..\\OUT.TXT",
      OnZ(m_game.string()),  // the game folder itself is no file
      "Y:\\OUT.TXT",
      "\\\\SERVER\\OUT.TXT",
  };
  for (const std::string& name : outsideNames) {
    SCOPED_TRACE(name);
    ResourceBuffer out;
    EXPECT_EQ(out.CreateForWrite(files, name.c_str(), WriteMode::Replace), 1u);
    // A refused target leaves nothing open, so the write takes no bytes.
    EXPECT_EQ(out.Write("x", 1), 0u);
  }
  EXPECT_FALSE(fs::exists(m_root / "OUT.TXT"));

  ResourceBuffer out;
  // A null name is the exception: the call returns 0 but opens nothing, as the next write shows. A
  // result of 0 alone therefore does not prove that a file is open.
  EXPECT_EQ(out.CreateForWrite(files, nullptr, WriteMode::Replace), 0u);
  EXPECT_EQ(out.Write("x", 1), 0u);
  // Climbing is allowed as long as the result stays inside: D\..\IN.TXT is IN.TXT in the game
  // folder.
  ASSERT_EQ(out.CreateForWrite(files, (Base() + "D\\..\\IN.TXT").c_str(), WriteMode::Replace), 0u);
  EXPECT_EQ(out.Write("in", 2), 2u);
  // Release completes a pending write just as FinishWrite does, but returns no result to check
  // here.
  out.Release();
  EXPECT_EQ(ReadHost(m_game / "IN.TXT"), "in");
}

// Links inside the game folder are followed by loads (the player may have put them there) but never
// by writes: a write through a linked folder, or onto a link, is refused and touches nothing.
TEST_F(FileAccessTest, WritesDoNotFollowLinks) {
  const fs::path elsewhere = m_root / "elsewhere";
  fs::create_directories(elsewhere);
  WriteHost(elsewhere / "SHARED.DAT", "theirs");
  fs::create_directory_symlink(elsewhere, m_game / "link");
  fs::create_directories(m_game / "D");
  // A link below a plain folder shows that every component on the way is checked and not just the
  // first.
  fs::create_directory_symlink(elsewhere, m_game / "D" / "deep");
  fs::create_symlink(elsewhere / "SHARED.DAT", m_game / "S.DAT");
  FileAccess files(m_game.string());

  // Covers a new file behind a link, a new folder behind a link spelt in another case, a link
  // deeper down, a link as the target itself and an existing file behind a link.
  const char* refused[] = {"link\\X.SAV", "LINK\\new\\X.SAV", "D\\deep\\X.SAV", "S.DAT",
                           "link\\SHARED.DAT"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    for (WriteMode mode : {WriteMode::Replace, WriteMode::FailIfExists}) {
      ResourceBuffer out;
      EXPECT_EQ(out.CreateForWrite(files, name, mode), 1u);
      EXPECT_EQ(out.Write("x", 1), 0u);
      // With no write begun there is nothing to fail, so 0 here does not mean that a file was
      // written.
      EXPECT_EQ(out.FinishWrite(), 0u);  // nothing was begun
    }
  }
  EXPECT_EQ(ReadHost(elsewhere / "SHARED.DAT"), "theirs");
  // SHARED.DAT is the single entry, so neither a target, a new folder nor a temporary file was
  // left behind the links.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  // Renaming a finished file onto the link would have replaced the link itself while leaving the
  // shared file intact, so the link needs its own check.
  EXPECT_TRUE(fs::is_symlink(m_game / "S.DAT"));

  // Loads still follow them, and a plain folder beside them still takes writes.
  ResourceBuffer in;
  EXPECT_EQ(in.Load(files, "link\\SHARED.DAT"), LoadResult::Loaded);
  ResourceBuffer out;
  ASSERT_EQ(out.CreateForWrite(files, "D\\X.SAV", WriteMode::Replace), 0u);
  EXPECT_EQ(out.Write("ok", 2), 2u);
  EXPECT_EQ(out.FinishWrite(), 0u);
  EXPECT_EQ(ReadHost(m_game / "D" / "X.SAV"), "ok");
}

// A failed load names the file (or the archive and its member) and why, for the line on standard
// error next to the game's own message.
TEST_F(FileAccessTest, LoadFailuresSayWhatAndWhy) {
  std::vector<u8> archive = BuildArchive({}, {{"a.dat", std::vector<u8>(600, 'a')}});
  ASSERT_FALSE(archive.empty());
  std::vector<u8> cut = archive;
  cut.resize(cut.size() - 10);
  fs::create_directories(m_game / "GOOD");
  std::ofstream(m_game / "CUT.OPK", std::ios::binary)
      .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  std::ofstream(m_game / "GOOD.OPK", std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  WriteHost(m_game / "JUNK.OPK", "not an archive at all, just text");
  const std::string cutPath = fs::canonical(m_game / "CUT.OPK").string();
  // absent: simply not there, which optional files (a game's function library, pictures it probes
  // for) do not report.
  struct Case {
    const char* name;
    LoadResult result;
    std::string failure;
    bool absent;
  };
  const Case cases[] = {
      {"CUT\\A.DAT", LoadResult::ReadError, cutPath + ": member A.DAT lies outside the file", false},
      {"GOOD\\B.DAT", LoadResult::ReadError,
       fs::canonical(m_game / "GOOD.OPK").string() + ": member B.DAT is not in the archive", true},
      {"JUNK\\A.DAT", LoadResult::NotFound,
       fs::canonical(m_game / "JUNK.OPK").string() + " is not an archive", false},
      {"NONE.DAT", LoadResult::NotFound, "NONE.DAT: not found", true},
  };
  FileAccess files(m_game.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceBuffer in;
    EXPECT_EQ(in.Load(files, c.name), c.result);
    EXPECT_EQ(in.Failure(), c.failure);
    EXPECT_EQ(in.Absent(), c.absent);
  }
  ResourceBuffer in;
  ASSERT_EQ(in.Load(files, "GOOD\\A.DAT"), LoadResult::Loaded);
  EXPECT_EQ(in.Failure(), "");
}

// With a separate save folder, reads try it first and fall back to the game, and writes go to it
// alone.
TEST_F(FileAccessTest, SaveFolderTakesWritesAndShadowsTheGame) {
  const fs::path save = m_root / "save";
  WriteHost(m_game / "SYS.DAT", "shipped");
  WriteHost(m_game / "Save" / "KEEP.DAT", "shipped");
  WriteHost(save / "sys.dat", "mine");
  FileAccess files(m_game.string(), save.string());
  EXPECT_EQ(files.WriteFolder(), save.string());

  ResourceBuffer buffer;
  ASSERT_EQ(buffer.Load(files, "SYS.DAT"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "mine");
  // The game still sees its own path and cannot tell that the contents came from the save folder.
  EXPECT_EQ(buffer.Path(), Base() + "SYS.DAT");
  ASSERT_EQ(buffer.Load(files, "SAVE\\KEEP.DAT"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "shipped");

  ResourceBuffer out;
  // The save folder has no Save folder yet, so the spelling of the new one has to come from the
  // game's own.
  ASSERT_EQ(out.CreateForWrite(files, "SAVE\\A.DAT", WriteMode::Replace), 0u);
  EXPECT_EQ(out.Write("written", 7), 7u);
  EXPECT_EQ(out.FinishWrite(), 0u);
  // The save folder mirrors the game's own spelling of its folders.
  EXPECT_EQ(ReadHost(save / "Save" / "A.DAT"), "written");
  EXPECT_FALSE(fs::exists(m_game / "Save" / "A.DAT"));
  ASSERT_EQ(buffer.Load(files, "save\\a.dat"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "written");
  // Wildcards look into the save folder too, since A.DAT exists nowhere else.
  EXPECT_EQ(files.FileExists("SAVE\\A.*"), 1u);

  // A file the game ships counts as existing although writes go elsewhere.
  EXPECT_EQ(out.CreateForWrite(files, "SAVE\\KEEP.DAT", WriteMode::FailIfExists), 1u);
}

TEST_F(FileAccessTest, UnwritableGameWritesToUserFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "every folder is writable for root";
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied because the pointer from getenv may no longer be valid once setenv changes
  // the variable.
  const std::string previous = saved ? saved : "";
  setenv("XDG_DATA_HOME", (m_root / "xdg").c_str(), 1);
  // Without write permission on its folder, the game falls back to a folder under XDG_DATA_HOME.
  // The fixture's teardown restores the permission.
  fs::permissions(m_game, fs::perms::owner_write, fs::perm_options::remove);
  {
    FileAccess files(m_game.string());
    // Just the beginning is compared, because the folder's name goes on after game- with a part
    // the test does not fix.
    EXPECT_EQ(files.WriteFolder().rfind((m_root / "xdg" / "orb" / "game-").string(), 0), 0u);
    EXPECT_FALSE(fs::exists(files.WriteFolder()));  // created by the first write
    ResourceBuffer out;
    ASSERT_EQ(out.CreateForWrite(files, "S.DAT", WriteMode::Replace), 0u);
    EXPECT_EQ(out.Write("x", 1), 1u);
    EXPECT_EQ(out.FinishWrite(), 0u);
    EXPECT_EQ(ReadHost(fs::path(files.WriteFolder()) / "S.DAT"), "x");
  }
  // The environment belongs to the whole process, so an unset variable must be unset again and not
  // left empty for later tests.
  if (saved) {
    setenv("XDG_DATA_HOME", previous.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

// The result tells where the match was: 1 under the base folder or at an absolute path, 2 under
// the alt folder, 0 nowhere.
TEST_F(FileAccessTest, FileExistsWithWildcards) {
  WriteHost(m_game / "script" / "main.sob", "");
  WriteHost(m_game / "Data" / "X.BMP", "");
  FileAccess files(m_game.string());
  struct Case {
    std::string name;
    u32 result;
  } cases[] = {
      {"SCRIPT\\MAIN.SOB", 1},
      {"SCRIPT\\*.SOB", 1},
      {"SCRIPT\\M??N.*", 1},
      {"SCRIPT", 1},  // folders match as well
      {"SCRIPT\\*.BMP", 0},
      {"X.BMP", 2},
      {"?.bmp", 2},
      {"*.NONE", 0},
      {"SCRIPT\\", 0},
      {Base() + "SCRIPT\\MAIN.SOB", 1},
      {Base() + "X.BMP", 0},  // absolute: not tried under AltFolder
      {"\\\\SERVER\\X", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files.FileExists(c.name), c.result);
  }
}

TEST_F(FileAccessTest, WriteTimeIsLocal) {
  WriteHost(m_game / "Data" / "T.DAT", "");
  std::tm when{};
  when.tm_year = 2001 - 1900;
  // Months count from 0 in std::tm, so 1 is February, which FileTime reports as 2.
  when.tm_mon = 1;
  when.tm_mday = 3;
  when.tm_hour = 4;
  when.tm_min = 5;
  // Lets mktime decide whether daylight saving applies. The local time goes in here and must come
  // out again unchanged, whatever zone the test runs in.
  when.tm_isdst = -1;
  const time_t seconds = mktime(&when);
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (m_game / "Data" / "T.DAT").c_str(), times, 0), 0);
  FileAccess files(m_game.string());
  // The lower-case wildcard must find T.DAT, and in the alt folder, since the base folder has no
  // match.
  std::optional<FileAccess::FileTime> time = files.GetFileWriteTime("t.*");
  ASSERT_TRUE(time);
  EXPECT_EQ(time->year, 2001u);
  EXPECT_EQ(time->month, 2u);
  EXPECT_EQ(time->day, 3u);
  EXPECT_EQ(time->hour, 4u);
  EXPECT_EQ(time->minute, 5u);
  EXPECT_FALSE(files.GetFileWriteTime("NONE.DAT"));
}

TEST_F(FileAccessTest, SettingFolders) {
  constexpr char kHyou[] = "\x95\x5C";  // second byte is '\'
  FileAccess files(m_game.string());
  struct Step {
    bool base;                             // SetBaseFolder, else SetAltFolder
    std::optional<std::string> path;
    bool result;
    std::string folder;                    // the folder afterwards
  } steps[] = {
      {true, "Z:\\a\\b\\c.txt", true, "Z:\\a\\b\\"},
      {true, "Z:\\a\\b", true, "Z:\\a\\"},
      {true, "sub", true, "Z:\\a\\sub\\"},
      {true, "..\\x\\", true, "Z:\\a\\x\\"},
      {true, "..\\..\\..\\y", false, "Z:\\a\\x\\"},
      {true, "C:", false, "Z:\\a\\x\\"},
      {true, "\\\\SERVER\\X\\", false, "Z:\\a\\x\\"},
      {true, std::string("Z:\\") + kHyou, true, "Z:\\"},
      {false, std::nullopt, true, ""},
      {false, "relative", false, ""},        // nothing to resolve against
      {false, "Z:\\d\\", true, "Z:\\d\\"},
      {false, "e", true, "Z:\\d\\e\\"},
      {true, "Z:\\" + std::string(300, 'a') + "\\", false, "Z:\\"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.path.value_or("(none)"));
    if (s.base) {
      // Every step for the base folder has a path, so reading the optional is valid here. The
      // steps without one are for the alt folder.
      EXPECT_EQ(files.SetBaseFolder(*s.path), s.result);
      EXPECT_EQ(files.BaseFolder(), s.folder);
    } else {
      EXPECT_EQ(files.SetAltFolder(s.path ? std::optional<std::string_view>(*s.path) : std::nullopt),
                s.result);
      EXPECT_EQ(files.AltFolder(), s.folder);
    }
  }
}

TEST_F(FileAccessTest, FolderWithoutCp932NameBecomesDriveG) {
  // Game paths are CP932, so a folder whose name has no such form cannot be shown under Z: and
  // becomes the root of its own drive.
  const fs::path game = m_root / "g\xF0\x9F\x8E\xAE";  // U+1F3AE has no CP932 form
  WriteHost(game / "SCRIPT" / "MAIN.SOB", "main");
  FileAccess files(game.string());
  EXPECT_EQ(files.BaseFolder(), "G:\\");
  EXPECT_EQ(files.AltFolder(), "G:\\Data\\");
  ResourceBuffer buffer;
  ASSERT_EQ(buffer.Load(files, "script\\main.sob"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), "main");
  EXPECT_EQ(buffer.Path(), "G:\\script\\main.sob");
  // Climbing from the drive root stays at the root, where no X exists.
  EXPECT_EQ(buffer.Load(files, "..\\X"), LoadResult::NotFound);

  // The drive root is the game folder: climbing stops there.
  ResourceBuffer out;
  // Under Z: such climbs led outside and were refused. Here they are absorbed at the root, so the
  // write succeeds and lands in the game folder.
  ASSERT_EQ(out.CreateForWrite(files, "G:\\..\\..\\ESC.TXT", WriteMode::Replace), 0u);
  EXPECT_EQ(out.Write("e", 1), 1u);
  EXPECT_EQ(out.FinishWrite(), 0u);
  EXPECT_EQ(ReadHost(game / "ESC.TXT"), "e");
  EXPECT_FALSE(fs::exists(m_root / "ESC.TXT"));
}

TEST_F(FileAccessTest, RunProgramAsksFirst) {
  FileAccess files(m_game.string());
  // Without a confirm callback the answer is no, and nothing is started.
  EXPECT_EQ(files.RunProgram("Z:\\BIN\\TRUE", 1), 1u);  // nobody to ask

  std::vector<std::vector<std::string>> asked;
  files.SetRunProgramConfirm([&](const std::vector<std::string>& arguments) {
    asked.push_back(arguments);
    return false;
  });
  // Quotes group words into one argument and are removed, backslashes in arguments stay as they
  // are, and the program's path is matched ignoring case to /bin/true.
  EXPECT_EQ(files.RunProgram("Z:\\BIN\\TRUE \"a b\" c\\\\d", 1), 1u);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::vector<std::string>{"/bin/true", "a b", "c\\\\d"}));

  // Programs that cannot be mapped are not offered at all.
  EXPECT_EQ(files.RunProgram("Z:\\NO\\SUCH\\PROGRAM", 1), 1u);
  EXPECT_EQ(files.RunProgram("Y:\\TOOL.EXE", 1), 1u);
  EXPECT_EQ(files.RunProgram("   ", 1), 1u);
  // The count is still 1, so none of the three commands above reached the callback.
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(FileAccessTest, RunProgramStartsWhenApproved) {
  FileAccess files(m_game.string());
  std::vector<std::string> last;
  files.SetRunProgramConfirm([&](const std::vector<std::string>& arguments) {
    last = arguments;
    return true;
  });
  // A descriptor without close-on-exec must still not reach the program.
  const int leaky = open(m_game.c_str(), O_RDONLY);
  // Numbers 0 to 2 are the standard streams, which could be open in the program for other reasons
  // and would make the check meaningless.
  ASSERT_GE(leaky, 3);
  const fs::path done = m_root / "done";
  const fs::path leaked = m_root / "leaked";
  // The shell creates done, then looks for the descriptor's number among its own open files and
  // creates leaked if it is there.
  const std::string script = "echo ok > " + done.string() + "; [ -e /proc/self/fd/" +
                             std::to_string(leaky) + " ] && echo x > " + leaked.string();
  // Mode 1 waits for the program to end. The shell's last test fails when nothing leaked, so it
  // exits with a non-zero status, yet the result is 0: it tells that the program was run and not
  // how it ended.
  EXPECT_EQ(files.RunProgram("Z:\\bin\\sh -c \"" + script + "\"", 1), 0u);
  EXPECT_EQ(last[0], "/bin/sh");
  EXPECT_TRUE(fs::exists(done));  // waited for the end
  EXPECT_FALSE(fs::exists(leaked));
  close(leaky);

  // Without a path it is looked up in PATH; any mode but 1 returns at once.
  const fs::path later = m_root / "later";
  EXPECT_EQ(files.RunProgram("sh -c \"echo ok > " + later.string() + "\"", 0), 0u);
  EXPECT_EQ(last[0], "sh");
  // Nothing waits for this program, so its file is polled for up to 500 times 10 ms, about five
  // seconds.
  for (int i = 0; i < 500 && !fs::exists(later); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(later));
  // A program that cannot be started is reported as 1 even in a mode that does not wait.
  EXPECT_EQ(files.RunProgram("orb-no-such-program-here", 2), 1u);
}

TEST_F(FileAccessTest, LoadsOnManyThreads) {
  for (int i = 0; i < 4; ++i) {
    WriteHost(m_game / (std::string("f").append(std::to_string(i))) / "file.txt",
              std::string(100 + i, 'a' + i));
  }
  FileAccess files(m_game.string());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        const int i = (t + n) % 4;
        ResourceBuffer buffer;
        const std::string name = std::string("F").append(std::to_string(i)) + "\\FILE.TXT";
        if (buffer.Load(files, name.c_str()) != LoadResult::Loaded ||
            Loaded(buffer) != std::string(100 + i, 'a' + i)) {
          ++failures;
        }
        if (n % 50 == 0)
          files.ForgetCachedFolder(
              (m_game / (std::string("f").append(std::to_string(i)))).string());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace orb
