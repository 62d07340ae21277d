// Archives as a game meets them: through ResourceBuffer::Load and OpenArchiveStream on a game
// folder in a temporary directory.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "ArchiveTestSupport.h"
#include "resource/Archive.h"
#include "resource/ArchiveWriter.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Sjis;

void WriteHost(const fs::path& path, std::span<const u8> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<u8> Loaded(const ResourceBuffer& buffer) {
  return {buffer.Data(), buffer.Data() + buffer.Size()};
}

class ArchiveLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orb-archive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(pattern, real), nullptr);
    m_root = real;
    m_game = m_root / "game";
    fs::create_directories(m_game);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  void Pack(const fs::path& host, const ArchiveWriteOptions& options,
            const std::vector<ArchiveMemberBytes>& members) {
    std::string error;
    const std::vector<u8> archive = BuildArchive(options, members, &error);
    ASSERT_FALSE(archive.empty()) << error;
    WriteHost(host, archive);
  }

  fs::path m_root;
  fs::path m_game;
};

TEST_F(ArchiveLoadTest, MembersLoadAndLooseFilesComeFirst) {
  const std::string japanese = Sjis("名前.TXT");
  Pack(m_game / "SCRIPT.OPK", {},
       {{"main.sob", Bytes("from the archive")},
        {"other.sob", Bytes(std::string(400, 'o'))},
        {japanese, Bytes("named in Shift-JIS")}});
  FileAccess files(m_game.string());
  ResourceBuffer buffer;

  ASSERT_EQ(buffer.Load(files, "SCRIPT\\MAIN.SOB"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), Bytes("from the archive"));
  EXPECT_EQ(buffer.Path(), files.BaseFolder() + "SCRIPT.OPK");
  ASSERT_EQ(buffer.Load(files, "script/Other.Sob"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), Bytes(std::string(400, 'o')));
  ASSERT_EQ(buffer.Load(files, ("SCRIPT\\" + japanese).c_str()), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), Bytes("named in Shift-JIS"));
  EXPECT_EQ(buffer.Load(files, "SCRIPT\\NONE.SOB"), LoadResult::ReadError);
  EXPECT_TRUE(buffer.Path().empty());
  EXPECT_EQ(buffer.Data(), nullptr);

  // A loose file of the same name replaces the member without rebuilding the archive.
  WriteHost(m_game / "script" / "main.sob", Bytes("loose"));
  files.ForgetCachedFolder(m_game.string());
  ASSERT_EQ(buffer.Load(files, "SCRIPT\\MAIN.SOB"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), Bytes("loose"));
  EXPECT_EQ(buffer.Path(), files.BaseFolder() + "SCRIPT\\MAIN.SOB");
  // The other members still come from the archive beside the folder.
  ASSERT_EQ(buffer.Load(files, "SCRIPT\\OTHER.SOB"), LoadResult::Loaded);
  EXPECT_EQ(buffer.Path(), files.BaseFolder() + "SCRIPT.OPK");
}

TEST_F(ArchiveLoadTest, ScrambledArchiveIsKeyedByTheRequestedName) {
  // The file on disk is lower case; the game asks for SCRIPT\..., so the keys come from "SCRIPT".
  ArchiveWriteOptions options;
  options.layout = ArchiveLayout::Tree;
  options.keyName = "SCRIPT";
  options.nibble = options.headXor = true;
  Pack(m_game / "script.opk", options, {{"MAIN.SOB", Bytes("scrambled member bytes")}});
  FileAccess files(m_game.string());
  ResourceBuffer buffer;
  ASSERT_EQ(buffer.Load(files, "SCRIPT\\MAIN.SOB"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), Bytes("scrambled member bytes"));
  EXPECT_NE(buffer.Load(files, "script\\main.sob"), LoadResult::Loaded);
}

TEST_F(ArchiveLoadTest, ArchivesInTheAltFolderAndUnusableArchives) {
  Pack(m_game / "Data" / "BG.OPK", {}, {{"sky.bmp", Bytes("blue")}});
  // A file that is no archive: found, opened, refused with 1, and the search ends there.
  WriteHost(m_game / "SE.OPK", Bytes("not an archive at all"));
  Pack(m_game / "Data" / "SE.OPK", {}, {{"hit.wav", Bytes("never reached")}});
  // A folder named like an archive does not open as one.
  fs::create_directories(m_game / "BGM.OPK");
  FileAccess files(m_game.string());
  ResourceBuffer buffer;
  ASSERT_EQ(buffer.Load(files, "BG\\SKY.BMP"), LoadResult::Loaded);
  EXPECT_EQ(Loaded(buffer), Bytes("blue"));
  EXPECT_EQ(buffer.Path(), files.AltFolder() + "BG.OPK");
  EXPECT_EQ(buffer.Load(files, "SE\\HIT.WAV"), LoadResult::NotFound);
  EXPECT_TRUE(buffer.Path().empty());
  EXPECT_EQ(buffer.Load(files, "BGM\\X.WAV"), LoadResult::NotFound);

  // A cut-off archive: read error for members past the cut, never a crash.
  std::vector<u8> archive = BuildArchive({}, {{"a", Bytes("aaaa")}, {"b", testing::Noise(900, 2)}});
  archive.resize(archive.size() - 100);
  WriteHost(m_game / "CUT.OPK", archive);
  files.ForgetCachedFolder(m_game.string());
  EXPECT_EQ(buffer.Load(files, "CUT\\A"), LoadResult::Loaded);
  EXPECT_EQ(buffer.Load(files, "CUT\\B"), LoadResult::ReadError);
}

TEST_F(ArchiveLoadTest, LoadsFillTheCacheInUseOrder) {
  for (const char* name : {"A", "B", "C"}) {
    Pack(m_game / (std::string(name) + ".OPK"), {}, {{"x", Bytes(name)}});
  }
  FileAccess files(m_game.string());
  files.ArchiveCache().SetCapacity(2);
  ResourceBuffer buffer;
  for (const char* name : {"A\\X", "B\\X", "C\\X", "C\\X", "A\\X", "A\\X"}) {
    ASSERT_EQ(buffer.Load(files, name), LoadResult::Loaded) << name;
    EXPECT_EQ(Loaded(buffer), Bytes(std::string(1, name[0])));
  }
  std::vector<std::string> paths;
  for (const auto& entry : files.ArchiveCache().Entries()) paths.push_back(entry.path);
  // C replaced B, the last; C's first hit moved it ahead of A (0 uses against 1); A's hits, as
  // many as C's after the first, moved it back in front.
  EXPECT_EQ(paths,
            (std::vector<std::string>{files.BaseFolder() + "A.OPK", files.BaseFolder() + "C.OPK"}));
  EXPECT_EQ(files.ArchiveCache().Entries()[0].useCount, 2u);
}

TEST_F(ArchiveLoadTest, StreamsOverMembersAndLooseFiles) {
  const std::vector<u8> sound = testing::Noise(6000, 9);
  ArchiveWriteOptions options;
  options.sectorUnits = true;
  options.compression = MemberCompression::Store;
  Pack(m_game / "BGM.OPK", options, {{"track.wav", sound}});
  WriteHost(m_game / "BGM" / "loose.wav", Bytes("loose sound"));
  Pack(m_game / "SE.OPK", {}, {{"packed.wav", Bytes(std::string(3000, 's'))}});
  FileAccess files(m_game.string());

  ArchiveStream stream;
  ASSERT_EQ(OpenArchiveStream(files, "BGM\\TRACK.WAV", stream), StreamResult::Opened);
  EXPECT_EQ(stream.Size(), 3u * 2048);  // stored as is in sector units: whole sectors
  EXPECT_EQ(stream.Offset() % 2048, 0u);
  EXPECT_EQ(stream.Path(), files.BaseFolder() + "BGM.OPK");
  std::vector<u8> read(5000);
  ASSERT_EQ(stream.Read(read), std::optional<size_t>(5000));
  EXPECT_TRUE(std::equal(read.begin(), read.end(), sound.begin()));
  ASSERT_TRUE(stream.Seek(5990));
  ASSERT_EQ(stream.Read(read), std::optional<size_t>(3 * 2048 - 5990));
  EXPECT_TRUE(std::equal(read.begin(), read.begin() + 10, sound.begin() + 5990));
  EXPECT_EQ(stream.Read(read), std::optional<size_t>(0));
  EXPECT_FALSE(stream.Seek(3 * 2048 + 1));

  ArchiveStream other;
  ASSERT_EQ(OpenArchiveStream(files, "BGM\\LOOSE.WAV", other), StreamResult::Opened);
  EXPECT_EQ(other.Offset(), 0u);
  EXPECT_EQ(other.Size(), 11u);
  EXPECT_EQ(other.Path(), files.BaseFolder() + "BGM\\LOOSE.WAV");

  EXPECT_EQ(OpenArchiveStream(files, "SE\\PACKED.WAV", other), StreamResult::NotStreamable);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(OpenArchiveStream(files, "SE\\NONE.WAV", other), StreamResult::Failed);
  EXPECT_EQ(OpenArchiveStream(files, "VOICE\\NONE.WAV", other), StreamResult::NotFound);
  EXPECT_EQ(OpenArchiveStream(files, nullptr, other), StreamResult::NotFound);

  // A stream moves with its descriptor.
  ArchiveStream moved = std::move(stream);
  EXPECT_FALSE(stream.IsOpen());
  ASSERT_TRUE(moved.Seek(0));
  ASSERT_EQ(moved.Read(std::span<u8>(read).first(4)), std::optional<size_t>(4));
  EXPECT_TRUE(std::equal(read.begin(), read.begin() + 4, sound.begin()));
  moved.Close();

  // While one stream holds the archive exclusively, another open finds nothing that opens.
  ArchiveStream exclusive;
  ASSERT_EQ(OpenArchiveStream(files, "BGM\\TRACK.WAV", exclusive, StreamShare::Exclusive),
            StreamResult::Opened);
  EXPECT_EQ(OpenArchiveStream(files, "BGM\\TRACK.WAV", other), StreamResult::NotFound);
  exclusive.Close();
  EXPECT_EQ(OpenArchiveStream(files, "BGM\\TRACK.WAV", other), StreamResult::Opened);
}

}  // namespace
}  // namespace orb
