// orbtool pack, unpack, list and verify on folders in a temporary directory, and the archives
// they write read back by the runtime.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ArchiveTestSupport.h"
#include "Commands.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Binary mode keeps every byte as it is on disk. A file that cannot be opened gives an empty
// string, the same as an empty file, so absence has to be checked with fs::exists.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of its statement, so the content is in the file
// before the caller's next line runs.
void WriteHost(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Runs the command inside the test process, which is why the listing can be caught with
// CaptureStdout. An unknown command records a failure and gives -1 instead of calling through a
// null pointer.
int RunTool(const char* command, std::vector<std::string> args) {
  const tool::Command* c = tool::FindCommand(command);
  EXPECT_NE(c, nullptr) << command;
  return c == nullptr ? -1 : c->run(args);
}

// The files of a folder, name -> content.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Subfolders are skipped, so the same helper describes both what pack should take from the
    // source and what unpack should leave in its output.
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadHost(entry.path());
  }
  return files;
}

class ArchiveToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a string literal.
    char pattern[] = "/tmp/orb-archive-tool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(pattern, real), nullptr);
    m_root = real;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // A game folder's SCRIPT folder: mixed-case and Japanese names, an empty file, a subfolder.
  fs::path MakeSource() {
    const fs::path source = m_root / "SCRIPT";
    std::string story;
    // Nine different lines repeated over 200 make a compressible member, while the noise below is
    // one that does not compress. All the top-level files begin with HDR:, which the two prefix
    // cases depend on.
    for (int i = 0; i < 200; ++i) story += "HDR:line " + std::to_string(i % 9) + "\n";
    WriteHost(source / "MAIN.SOB", "HDR:the main module");
    WriteHost(source / "名前.txt", "HDR:named in Japanese");
    WriteHost(source / "ソフト.dat", "HDR:" + std::string(3000, 's'));
    WriteHost(source / "story.txt", "HDR:" + story);
    const std::vector<u8> noise = testing::Noise(2500, 4);
    WriteHost(source / "noise.bin", "HDR:" + std::string(noise.begin(), noise.end()));
    // Pack takes the files directly in the folder, so this name must not turn up in the listing.
    WriteHost(source / "sub" / "unreachable.txt", "in a subfolder");
    return source;
  }

  fs::path m_root;
};

// Takes one source folder through pack, verify, list, unpack and a runtime load for several option
// sets. The hex prefix 4844523a spells HDR:, the bytes that --prefix auto has to find by itself.
TEST_F(ArchiveToolTest, PackedArchivesUnpackVerifyAndLoad) {
  const fs::path source = MakeSource();
  std::map<std::string, std::string> expected = Contents(source);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool padded;  // members stored as they are come back in whole sectors
  } cases[] = {
      {"list", {}, false},
      {"list stored in sectors", {"--store", "--sectors"}, true},
      {"scrambled", {"--tree", "--nibble", "--head-xor"}, false},
      {"everything",
       {"--scramble", "--sectors", "--nibble", "--head-xor", "--exact-sizes", "--prefix", "auto"},
       false},
      {"hex prefix", {"--tree", "--prefix=4844523a", "--store"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path game = m_root / "game";
    // Starting every case with an empty folder keeps the archive of the previous one from being
    // read in its place.
    fs::remove_all(game);
    fs::create_directories(game);
    // The archive bears the name of the folder it stands for, so the request SCRIPT\MAIN.SOB at
    // the end of the loop leads to it.
    const fs::path archive = game / "SCRIPT.OPK";
    std::vector<std::string> args = {source.string(), "-o", archive.string(), "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunTool("pack", args), tool::kExitOk);
    // A successful pack leaves no temporary file beside its output.
    EXPECT_FALSE(fs::exists(archive.string() + ".tmp"));
    EXPECT_EQ(RunTool("verify", {archive.string(), "-q"}), tool::kExitOk);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunTool("list", {archive.string()}), tool::kExitOk);
    const std::string listing = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(listing.find("main.sob"), std::string::npos) << listing;
    EXPECT_NE(listing.find("名前.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("unreachable"), std::string::npos) << listing;

    const fs::path out = m_root / "out";
    fs::remove_all(out);
    ASSERT_EQ(RunTool("unpack", {archive.string(), "-o", out.string(), "-q"}), tool::kExitOk);
    std::map<std::string, std::string> unpacked = Contents(out);
    // With equal counts, finding each expected name below also proves that nothing extra was
    // unpacked.
    ASSERT_EQ(unpacked.size(), expected.size());
    for (const auto& [name, content] : expected) {
      // Stored lower case: MAIN.SOB comes back as main.sob.
      std::string stored = name;
      // The cast matters because tolower is undefined for negative values, and the bytes of the
      // Japanese UTF-8 names are negative where char is signed.
      for (char& ch : stored) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      ASSERT_TRUE(unpacked.count(stored)) << stored;
      std::string want = content;
      // Rounds up to whole sectors: the 19 bytes of MAIN.SOB become (19 + 2047) / 2048 = 1 sector,
      // so 2048 bytes ending in zeros, and the 3004 bytes of ソフト.dat become 4096.
      if (c.padded) want.resize((want.size() + 2047) / 2048 * 2048, '\0');
      EXPECT_EQ(unpacked[stored], want) << stored;
    }

    // The runtime reads what the tool wrote, through the game's own request.
    FileAccess files(game.string());
    ResourceBuffer buffer;
    ASSERT_EQ(buffer.Load(files, "SCRIPT\\MAIN.SOB"), LoadResult::Loaded);
    std::string loaded(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
    if (!c.padded) {
      EXPECT_EQ(loaded, "HDR:the main module");
    } else {
      // The buffer holds the zero padding as well, so just the 19 real bytes are compared.
      EXPECT_EQ(loaded.substr(0, 19), "HDR:the main module");
    }
  }
}

// The archive is scrambled with the key SCRIPT but saved as script.opk, so the file's own spelling
// is not the key.
TEST_F(ArchiveToolTest, KeyNameFollowsTheGameNotTheFile) {
  const fs::path source = MakeSource();
  const fs::path archive = m_root / "script.opk";
  ASSERT_EQ(
      RunTool("pack", {source.string(), "-o", archive.string(), "--tree", "--key", "SCRIPT", "-q"}),
      tool::kExitOk);
  // The tools try the file's name in upper case when it is not the key as it stands.
  EXPECT_EQ(RunTool("verify", {archive.string(), "-q"}), tool::kExitOk);
  // An explicit key that is wrong must fail, which shows that the success above came from finding
  // the right key and not from ignoring it.
  EXPECT_EQ(RunTool("verify", {archive.string(), "--key", "Other", "-q"}), tool::kExitFailure);
  const fs::path game = m_root / "game";
  fs::create_directories(game);
  fs::copy_file(archive, game / "script.opk");
  FileAccess files(game.string());
  ResourceBuffer buffer;
  // The request is spelt in upper case and the file in lower case, and the load must still find
  // both the archive and its key.
  EXPECT_EQ(buffer.Load(files, "SCRIPT\\STORY.TXT"), LoadResult::Loaded);
}

TEST_F(ArchiveToolTest, VerifyReportsDamage) {
  const fs::path source = MakeSource();
  const fs::path archive = m_root / "SCRIPT.OPK";
  ASSERT_EQ(RunTool("pack", {source.string(), "-q"}), tool::kExitOk);  // default output beside it
  ASSERT_TRUE(fs::exists(archive));
  const std::string whole = ReadHost(archive);
  // The cuts fall inside the four bytes of magic and flags, shortly after the 12-byte header, in
  // the middle, and one byte before the end. The last one checks that even a single lost byte is
  // noticed.
  for (size_t cut : {size_t{3}, size_t{20}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    const fs::path damaged = m_root / "CUT.OPK";
    WriteHost(damaged, whole.substr(0, cut));
    EXPECT_EQ(RunTool("verify", {damaged.string(), "-q"}), tool::kExitFailure);
    EXPECT_NE(RunTool("unpack", {damaged.string(), "-o", (m_root / "cut").string(), "-q", "-f"}),
              tool::kExitOk);
  }

  // Names no request can reach, and one stored twice.
  testing::RawListArchive raw(kArchiveValid,
                              {{"Upper.txt", 0, 1, 0}, {"a", 0, 1, 0}, {"a", 0, 1, 0}});
  // The records start with offset 0, and PlaceForRecord fills in the real one as it appends each
  // byte of data.
  raw.PlaceForRecord(0, Bytes("u")).PlaceForRecord(1, Bytes("1")).PlaceForRecord(2, Bytes("2"));
  const fs::path odd = m_root / "ODD.OPK";
  WriteHost(odd, std::string(raw.Bytes().begin(), raw.Bytes().end()));
  EXPECT_EQ(RunTool("verify", {odd.string(), "-q"}), tool::kExitFailure);
  EXPECT_EQ(RunTool("list", {odd.string()}), tool::kExitOk);  // the index itself is whole
  const fs::path out = m_root / "odd";
  EXPECT_EQ(RunTool("unpack", {odd.string(), "-o", out.string(), "-q"}), tool::kExitFailure);
  // Of the two members named a, the first record wins, so the file holds 1 and not 2.
  EXPECT_EQ(ReadHost(out / "a"), "1");  // the one loads get
}

TEST_F(ArchiveToolTest, UnpackKeepsToItsFolder) {
  testing::RawListArchive raw(kArchiveValid,
                              {{"..", 0, 1, 0}, {"x/y", 0, 1, 0}, {"fine", 0, 4, 0}});
  raw.PlaceForRecord(0, Bytes("a")).PlaceForRecord(1, Bytes("b")).PlaceForRecord(2, Bytes("good"));
  const fs::path archive = m_root / "EVIL.OPK";
  WriteHost(archive, std::string(raw.Bytes().begin(), raw.Bytes().end()));
  // Two levels below the root, so that a member climbing out of the folder would still land inside
  // the temporary directory, where it can be seen and is cleaned up.
  const fs::path out = m_root / "deep" / "out";
  EXPECT_EQ(RunTool("unpack", {archive.string(), "-o", out.string(), "-q"}), tool::kExitFailure);
  // The bad names make the command fail, yet the member with a usable name is still written.
  EXPECT_EQ(Contents(out), (std::map<std::string, std::string>{{"fine", "good"}}));
  EXPECT_FALSE(fs::exists(m_root / "deep" / "x"));

  // An existing file stays unless --force replaces it.
  WriteHost(out / "fine", "mine");
  EXPECT_EQ(RunTool("unpack", {archive.string(), "-o", out.string(), "-q"}), tool::kExitFailure);
  EXPECT_EQ(ReadHost(out / "fine"), "mine");
  EXPECT_EQ(RunTool("unpack", {archive.string(), "-o", out.string(), "-q", "--force"}),
            tool::kExitFailure);  // still the two bad names
  EXPECT_EQ(ReadHost(out / "fine"), "good");
}

// The data and file refusals exit with kExitFailure and must leave no archive behind. Command
// lines that make no sense exit with kExitUsage instead.
TEST_F(ArchiveToolTest, PackRefusals) {
  const fs::path source = m_root / "SE";
  WriteHost(source / "Hit.wav", "1");
  // Names are stored in lower case, so both files would become hit.wav in one archive.
  WriteHost(source / "hit.WAV", "2");
  const fs::path archive = m_root / "SE.OPK";
  EXPECT_EQ(RunTool("pack", {source.string(), "-q"}), tool::kExitFailure);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(m_root / "SE.OPK.tmp"));

  // With the clash gone, the prefix is the one thing left to refuse: 31 is the character 1, which
  // begins Hit.wav but not x.wav.
  fs::remove(source / "hit.WAV");
  WriteHost(source / "x.wav", "no common prefix with Hit.wav");
  EXPECT_EQ(RunTool("pack", {source.string(), "-q", "--tree", "--prefix", "31"}),
            tool::kExitFailure);
  EXPECT_FALSE(fs::exists(archive));

  struct Usage {
    std::vector<std::string> args;
  } usage[] = {
      {{}},
      {{source.string(), "--prefix", "auto"}},  // needs --tree
      {{source.string(), "--key", "SE"}},       // needs --tree
      {{source.string(), "--tree", "--prefix", "zz"}},
      {{source.string(), "--store", "--exact-sizes"}},
      {{source.string(), "--bogus"}},
      {{source.string(), "-o"}},
  };
  for (const Usage& u : usage) {
    SCOPED_TRACE(::testing::PrintToString(u.args));
    EXPECT_EQ(RunTool("pack", u.args), tool::kExitUsage);
  }
  // The command line is well formed and it is the folder that is missing, so this is a failure and
  // not a usage error.
  EXPECT_EQ(RunTool("pack", {(m_root / "missing").string()}), tool::kExitFailure);
  EXPECT_EQ(RunTool("unpack", {}), tool::kExitUsage);
  EXPECT_EQ(RunTool("list", {}), tool::kExitUsage);
  EXPECT_EQ(RunTool("verify", {(m_root / "missing.opk").string()}), tool::kExitFailure);
}

}  // namespace
}  // namespace orb
