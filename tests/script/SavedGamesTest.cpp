#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestModules.h"
#include "resource/FileAccess.h"
#include "resource/Lzss.h"
#include "script/SaveFile.h"
#include "script/SavedGames.h"
#include "bindings/RunContext.h"
#include "bindings/SaveFunctions.h"
#include "bindings/SystemFunctions.h"
#include "script/ScriptEngine.h"

namespace orb {
namespace {

using enum Opcode;

constexpr u8 kValue = 0, kString = 1, kTransient = 2;
constexpr u8 kTemporary = 0, kGame = 1, kSystem = 2;

struct Var {
  u8 kind;
  u8 cls;
  u32 size;
};

// A game whose main module has the given variables, laid out one after another in the data block,
// and helpers to reach them the way scripts do.
class SavedGamesTest : public ::testing::Test {
 protected:
  // Loads a main module with these variables into a new engine (the old one is destroyed first).
  void Load(const std::vector<Var>& vars, std::vector<ModuleNameEntry> names = {},
            u32 readBits = 0) {
    engine.reset();
    // A body of one OpReturn.
    ModuleBody body;
    body.code.assign(4, 0);
    WriteLe32(body.code.data(), static_cast<u32>(OpReturn));
    body.instructionBytes = 4;
    MainModuleFile file;
    file.names = names.empty() ? std::vector<ModuleNameEntry>{test::Name("MAIN")} : names;
    file.body = SerializeModuleBody(body);
    file.readBitCount = readBits;
    u32 offset = 0;
    for (const Var& v : vars) {
      file.variables.push_back({v.kind, v.cls, offset, v.size});
      offset += v.size;
    }
    file.data.assign(offset, 0);
    game.WriteScript("MAIN", SerializeMainModule(file));
    files = std::make_unique<FileAccess>(game.Root());
    engine = std::make_unique<ScriptEngine>(memory, *files, run, SystemFunctionTable());
    ASSERT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
  }

  u32 Address(u32 i) const { return engine->VariableAddress(i); }
  const VariableEntry& Entry(const DataCopy& copy, u32 i) const { return copy.variables[i]; }

  // Values are read and written as their first four bytes; strings through their slot.
  void SetValue(u32 i, u32 value, const DataCopy* copy = nullptr) {
    ASSERT_TRUE(memory.Write32(Entry(copy ? *copy : engine->LiveCopy(), i).address, value));
  }
  u32 Value(u32 i, const DataCopy* copy = nullptr) const {
    return *memory.Read32(Entry(copy ? *copy : engine->LiveCopy(), i).address);
  }
  void SetText(u32 i, const std::string& text, const DataCopy* copy = nullptr) {
    const u32 chars = *memory.Read32(Entry(copy ? *copy : engine->LiveCopy(), i).address);
    ASSERT_TRUE(memory.WriteBytes(chars, text.c_str(), static_cast<u32>(text.size() + 1)));
  }
  std::string Text(u32 i, const DataCopy* copy = nullptr) const {
    const u32 chars = *memory.Read32(Entry(copy ? *copy : engine->LiveCopy(), i).address);
    return std::string(*memory.String(chars));
  }
  std::vector<u8> LiveBlock() const {
    std::vector<u8> bytes(engine->DataBlockSize());
    if (!bytes.empty()) {
      EXPECT_TRUE(
          memory.ReadBytes(engine->LiveCopy().block, bytes.data(), static_cast<u32>(bytes.size())));
    }
    return bytes;
  }

  // Script-side values: a text in script memory, and a system function called with an argument
  // block of these words.
  u32 Str(const std::string& s) {
    const u32 a = memory.Allocate(static_cast<u32>(s.size() + 1));
    EXPECT_TRUE(memory.WriteBytes(a, s.c_str(), static_cast<u32>(s.size() + 1)));
    return a;
  }
  u32 Call(SystemFunction f, std::vector<u32> words) {
    const u32 block = memory.Allocate(static_cast<u32>(words.size() * 4));
    for (size_t k = 0; k < words.size(); ++k)
      EXPECT_TRUE(memory.Write32(block + 4 * static_cast<u32>(k), words[k]));
    return f(run, *engine, block);
  }

  std::vector<u8> ReadFile(const std::string& name) const {
    std::ifstream in(std::filesystem::path(game.Root()) / name, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
  }
  bool FileExists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::path(game.Root()) / name);
  }
  size_t FileCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(game.Root()), {}));
  }

  test::TempGame game;
  ScriptMemory memory;
  std::unique_ptr<FileAccess> files;
  RunContext run;
  std::unique_ptr<ScriptEngine> engine;
};

TEST_F(SavedGamesTest, TwoGameVariablesMakeTheElevenByteSave) {
  Load({{kValue, kGame, 4}, {kString, kGame, 8}, {kTransient, kGame, 4}, {kValue, kSystem, 4}});
  SetValue(0, 0x04030201);
  SetText(1, "ab");
  SetValue(2, 99);
  ASSERT_EQ(Call(SysSaveGame, {Str("SAVE1.DAT"), 0, 0, 0}), 0u);
  const std::vector<u8> data = {0, 1, 2, 3, 4, 1, 3, 0, 'a', 'b', 0};
  std::vector<u8> expected = {11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, SaveChecksum(data)};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(ReadFile("SAVE1.DAT"), expected);
}

// A folder inside the game that links elsewhere takes no save: SaveGame answers as for a file that
// cannot be created, and nothing appears where the link points.
TEST_F(SavedGamesTest, ASaveThroughALinkedFolderIsRefused) {
  Load({{kValue, kGame, 4}});
  SetValue(0, 7);
  const std::filesystem::path elsewhere = game.Root() + "-elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, std::filesystem::path(game.Root()) / "link");
  EXPECT_EQ(Call(SysSaveGame, {Str("link\\x.sav"), 0, 0, 0}),
            static_cast<u32>(SaveGameResult::NoFile));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  std::filesystem::remove_all(elsewhere);
}

TEST_F(SavedGamesTest, SaveAndLoadRoundTripWithHeadersAndCompression) {
  // A large value variable that compresses, two strings, and variables the game save must ignore.
  Load({{kValue, kGame, 400},
        {kString, kGame, 32},
        {kString, kGame, 16},
        {kValue, kSystem, 4},
        {kValue, kTemporary, 4},
        {kTransient, kGame, 4},
        {kValue, kGame, 12},
        {kString, kGame, 40}});
  for (u32 k = 0; k < 100; ++k) ASSERT_TRUE(memory.Write32(Address(0) + 4 * k, k % 5));
  SetText(1, "\x8F\xCD one");  // a two-byte character leads
  SetText(2, "");
  SetValue(3, 33);
  SetValue(4, 44);
  SetValue(5, 55);
  SetValue(6, 0x12345678);
  SetText(7, "slot title");
  ASSERT_EQ(Call(SysSaveGame, {Str("S.DAT"), Address(6), Address(7), 0}), 0u);

  const std::vector<u8> bytes = ReadFile("S.DAT");
  std::optional<SavedGameView> view = ParseSavedGame(bytes);
  ASSERT_TRUE(view);
  EXPECT_NE(view->header.unpackedSize, 0u);  // stored compressed
  EXPECT_EQ(view->header.block.size(), 12u);
  EXPECT_EQ(std::string(view->header.text.begin(), view->header.text.end()),
            std::string("slot title", 11));
  EXPECT_EQ(view->selector, 0);

  const std::vector<u8> saved = LiveBlock();
  ClearVariables(*engine, 0, 0);
  SetValue(3, 3);
  SetValue(4, 4);
  SetValue(5, 5);
  ASSERT_EQ(Call(SysLoadGame, {Str("S.DAT")}), 0u);
  EXPECT_EQ(Text(1), "\x8F\xCD one");
  EXPECT_EQ(Text(7), "slot title");
  EXPECT_EQ(Value(6), 0x12345678u);
  EXPECT_EQ(Value(3), 3u);  // system, temporary and transient variables are not in a game save
  EXPECT_EQ(Value(4), 4u);
  EXPECT_EQ(Value(5), 5u);
  SetValue(3, 33);
  SetValue(4, 44);
  SetValue(5, 55);
  EXPECT_EQ(LiveBlock(), saved);
}

TEST_F(SavedGamesTest, SaveFromTheSnapshotTakesItsValues) {
  Load({{kValue, kGame, 4}, {kString, kGame, 8}});
  SetValue(0, 1);
  SetText(1, "live");
  Call(SysStoreSnapshot, {0, 0});
  SetValue(0, 2);
  SetText(1, "newer");
  ASSERT_EQ(Call(SysSaveGame, {Str("S.DAT"), 0, 0, 1}), 0u);
  ASSERT_EQ(Call(SysLoadGame, {Str("S.DAT")}), 0u);
  EXPECT_EQ(Value(0), 1u);
  EXPECT_EQ(Text(1), "live");
}

TEST_F(SavedGamesTest, HeaderVariablesMustFitTheirFields) {
  // 0: block of 252, 1: block of 253, 2: text with room for 300, 3: a game value to save.
  Load({{kValue, kTemporary, 252},
        {kValue, kTemporary, 253},
        {kString, kTemporary, 300},
        {kValue, kGame, 4},
        {kTransient, kTemporary, 4}});
  struct Case {
    const char* what;
    u32 block, text;
    size_t textLength;
    u32 result;
  };
  const Case cases[] = {
      {"block of 252", Address(0), 0, 0, 0},
      {"block of 253", Address(1), 0, 0, 4},
      {"text of 254 characters", 0, Address(2), 254, 0},
      {"text of 255 characters", 0, Address(2), 255, 4},
      {"block that is a string", Address(2), 0, 0, 4},
      {"text that is a value", 0, Address(3), 0, 4},
      {"transient block", Address(4), 0, 0, 4},
      {"not a variable", Address(3) + 1, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetText(2, std::string(c.textLength, 'x'));
    std::filesystem::remove(std::filesystem::path(game.Root()) / "H.DAT");
    EXPECT_EQ(Call(SysSaveGame, {Str("H.DAT"), c.block, c.text, 0}), c.result);
    EXPECT_EQ(FileExists("H.DAT"), c.result == 0);
  }
  SetText(2, std::string(254, 'x'));
  ASSERT_EQ(Call(SysSaveGame, {Str("H.DAT"), 0, Address(2), 0}), 0u);
  const std::vector<u8> bytes = ReadFile("H.DAT");
  ASSERT_GE(bytes.size(), 10u + 255);
  EXPECT_EQ(bytes[8], 0);    // no block
  EXPECT_EQ(bytes[9], 255);  // L2 counts the terminator
  EXPECT_EQ(bytes[10 + 254], 0);
}

TEST_F(SavedGamesTest, SaveGameResults) {
  Load({{kValue, kTemporary, 4}, {kTransient, kGame, 4}, {kString, kTemporary, 8}});
  // A bad header variable is found before the missing name.
  EXPECT_EQ(Call(SysSaveGame, {0, Address(2), 0, 0}), 4u);
  EXPECT_EQ(Call(SysSaveGame, {0, 0, 0, 0}), 1u);
  // Only transient game variables: nothing to save, nothing written.
  EXPECT_EQ(Call(SysSaveGame, {Str("N.DAT"), 0, 0, 0}), 2u);
  EXPECT_FALSE(FileExists("N.DAT"));

  Load({{kValue, kGame, 4}});
  // A name the file cannot be created under (a folder).
  EXPECT_EQ(Call(SysSaveGame, {Str("SCRIPT"), 0, 0, 0}), 1u);
  // A name that is not in script memory stops the script instead of reading host memory.
  EXPECT_EQ(Call(SysSaveGame, {0xFFFFFF00u, 0, 0, 0}), 0u);
  EXPECT_EQ(engine->Fault().kind, FaultKind::BadArgument);
}

TEST_F(SavedGamesTest, DamagedFilesChangeNoVariable) {
  Load({{kValue, kGame, 64}, {kString, kGame, 16}, {kValue, kGame, 4}});
  for (u32 k = 0; k < 16; ++k) ASSERT_TRUE(memory.Write32(Address(0) + 4 * k, k & 1));
  SetText(1, "saved");
  SetValue(2, 7);
  ASSERT_EQ(SaveGame(*engine, "C.DAT", 0, 0, SaveSource::Live), SaveGameResult::Saved);
  const std::vector<u8> good = ReadFile("C.DAT");
  ASSERT_NE(ParseSavedGame(good)->header.unpackedSize, 0u);
  ClearVariables(*engine, 0, 0);
  SetValue(2, 1);
  const std::vector<u8> before = LiveBlock();

  // Every shorter file.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<u8> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(LoadGameImage(*engine, cut), LoadGameResult::BadData) << n;
  }
  // The checksum byte changed, a data byte changed, an unpacked size the data cannot reach.
  const size_t checksumAt = 11;
  std::vector<u8> bad = good;
  bad[checksumAt] ^= 1;
  EXPECT_EQ(LoadGameImage(*engine, bad), LoadGameResult::BadData);
  bad = good;
  bad[12] ^= 0x40;
  EXPECT_EQ(LoadGameImage(*engine, bad), LoadGameResult::BadData);
  bad = good;
  WriteLe32(bad.data() + 4, 0x10000000);
  EXPECT_EQ(LoadGameImage(*engine, bad), LoadGameResult::BadData);
  // A stored size beyond the file.
  bad = good;
  WriteLe32(bad.data(), ReadLe32(bad.data()) + 1);
  EXPECT_EQ(LoadGameImage(*engine, bad), LoadGameResult::BadData);
  EXPECT_EQ(LiveBlock(), before);

  // Through the file: a changed checksum.
  bad = good;
  bad[checksumAt] ^= 0xFF;
  game.Write("C.DAT", bad);
  EXPECT_EQ(Call(SysLoadGame, {Str("C.DAT")}), 2u);
  EXPECT_EQ(LiveBlock(), before);
  EXPECT_EQ(Call(SysLoadGame, {Str("MISSING.DAT")}), 1u);
  EXPECT_EQ(Call(SysLoadGame, {0}), 1u);  // no system data file name either
  game.Write("C.DAT", good);
  EXPECT_EQ(Call(SysLoadGame, {Str("C.DAT")}), 0u);
  EXPECT_EQ(Text(1), "saved");
  EXPECT_EQ(Value(2), 7u);
}

TEST_F(SavedGamesTest, RecordsMustLineUpWithTheVariables) {
  // Written by a script whose second game variable was a value, read by one where it is a string.
  Load({{kValue, kGame, 4}, {kValue, kGame, 4}});
  SetValue(0, 5);
  ASSERT_EQ(SaveGame(*engine, "V.DAT", 0, 0, SaveSource::Live), SaveGameResult::Saved);
  Load({{kValue, kGame, 4}, {kString, kGame, 8}});
  SetText(1, "keep");
  EXPECT_EQ(LoadGame(*engine, "V.DAT"), LoadGameResult::BadData);
  EXPECT_EQ(Value(0), 0u);  // not even the first variable, which lined up
  EXPECT_EQ(Text(1), "keep");

  // Another version with a game variable more at the end: its record is ignored.
  Load({{kValue, kGame, 4}, {kValue, kGame, 4}, {kString, kGame, 8}});
  SetValue(0, 1);
  SetValue(1, 2);
  ASSERT_EQ(SaveGame(*engine, "W.DAT", 0, 0, SaveSource::Live), SaveGameResult::Saved);
  Load({{kValue, kGame, 4}, {kValue, kGame, 4}});
  EXPECT_EQ(LoadGame(*engine, "W.DAT"), LoadGameResult::Loaded);
  EXPECT_EQ(Value(1), 2u);
  // And one with a game variable more: the data end too soon.
  ASSERT_EQ(SaveGame(*engine, "X.DAT", 0, 0, SaveSource::Live), SaveGameResult::Saved);
  Load({{kValue, kGame, 4}, {kValue, kGame, 4}, {kValue, kGame, 4}});
  EXPECT_EQ(LoadGame(*engine, "X.DAT"), LoadGameResult::BadData);
}

TEST_F(SavedGamesTest, RecordsCutShortAreRefused) {
  Load({{kValue, kGame, 4}, {kString, kGame, 8}});
  SetText(1, "keep");
  const std::vector<std::vector<u8>> cases = {
      {0, 1, 2},                         // inside the value
      {0, 1, 2, 3, 4, 1, 9, 0, 'a', 0},  // a string stated longer than what follows
      {0, 1, 2, 3, 4, 1, 3},             // a string without its length
  };
  for (const std::vector<u8>& records : cases) {
    SCOPED_TRACE(records.size());
    PackedData packed = PackData(records);
    std::vector<u8> file = SaveFileHeader({}, {}, 0, packed);
    file.insert(file.end(), packed.bytes.begin(), packed.bytes.end());
    EXPECT_EQ(LoadGameImage(*engine, file), LoadGameResult::BadData);
    EXPECT_EQ(Value(0), 0u);
    EXPECT_EQ(Text(1), "keep");
  }
}

TEST_F(SavedGamesTest, StoredTextLongerThanItsRoomIsCut) {
  // A text saved where the variable had room for 40, loaded where it has room for 8 and a value
  // follows it: the text is cut to 7 characters and its neighbour keeps its value.
  Load({{kString, kGame, 40}});
  SetText(0, "a rather long title");
  ASSERT_EQ(SaveGame(*engine, "L.DAT", 0, Address(0), SaveSource::Live), SaveGameResult::Saved);
  Load({{kString, kGame, 8}, {kValue, kTemporary, 4}, {kString, kTemporary, 7}});
  SetValue(1, 0xCAFEF00D);
  EXPECT_EQ(LoadGame(*engine, "L.DAT"), LoadGameResult::Loaded);
  EXPECT_EQ(Text(0), "a rathe");
  EXPECT_EQ(Value(1), 0xCAFEF00Du);
  // A header text is cut the same way, and never inside a two-byte character.
  SetText(0, "");
  game.Write("J.DAT", [] {
    const std::vector<u8> text = {0x82, 0xA0, 0x82, 0xA0, 0x82, 0xA0, 0x82, 0xA0, 0};
    const std::vector<u8> data = {0};
    PackedData packed = PackData(data);
    std::vector<u8> file = SaveFileHeader({}, text, 0, packed);
    file.push_back(0);
    return file;
  }());
  EXPECT_EQ(ReadSaveHeader(*engine, "J.DAT", 0, Address(2)), ReadSaveHeaderResult::Read);
  EXPECT_EQ(Text(2), "\x82\xA0\x82\xA0\x82\xA0");
  EXPECT_EQ(Value(1), 0xCAFEF00Du);
}

TEST_F(SavedGamesTest, ReadSaveHeader) {
  // 0: block of 8, 1: block of 2, 2: text, 3: a game value, 4: a value of 253.
  Load({{kValue, kTemporary, 8},
        {kValue, kTemporary, 2},
        {kString, kTemporary, 32},
        {kValue, kGame, 4},
        {kValue, kTemporary, 253}});
  ASSERT_TRUE(memory.Write32(Address(0), 0x11223344));
  SetText(2, "chapter 3");
  ASSERT_EQ(Call(SysSaveGame, {Str("B.DAT"), Address(0), Address(2), 0}), 0u);
  ASSERT_EQ(Call(SysSaveGame, {Str("T.DAT"), 0, Address(2), 0}), 0u);  // text only
  ASSERT_EQ(Call(SysSaveGame, {Str("K.DAT"), Address(0), 0, 0}), 0u);  // block only
  ASSERT_TRUE(memory.Write32(Address(0), 0));
  SetText(2, "");

  EXPECT_EQ(Call(SysReadSaveHeader, {Str("B.DAT"), Address(0), Address(2)}), 0u);
  EXPECT_EQ(Value(0), 0x11223344u);
  EXPECT_EQ(Text(2), "chapter 3");

  struct Case {
    const char* what;
    const char* file;
    u32 block, text;
    u32 result;
  };
  const Case cases[] = {
      {"text asked, file has none", "K.DAT", 0, Address(2), 2},
      {"block asked, file has none", "T.DAT", Address(0), 0, 2},
      {"block variable smaller than the block", "B.DAT", Address(1), 0, 3},
      {"block variable too large for any block", "B.DAT", Address(4), 0, 3},
      {"text variable that is a value", "B.DAT", 0, Address(3), 3},
      {"missing file", "NONE.DAT", 0, 0, 1},
      {"block fine, text missing: neither changes", "K.DAT", Address(0), Address(2), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(memory.Write32(Address(0), 0xEEEEEEEE));
    SetText(2, "unchanged");
    EXPECT_EQ(Call(SysReadSaveHeader, {Str(c.file), c.block, c.text}), c.result);
    EXPECT_EQ(Value(0), 0xEEEEEEEEu);
    EXPECT_EQ(Text(2), "unchanged");
  }
  // Short files: every prefix that ends inside the header.
  const std::vector<u8> b = ReadFile("B.DAT");
  for (size_t n = 0; n < 10 + 8 + 10; ++n) {
    std::vector<u8> cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(ReadSaveHeaderImage(*engine, cut, Address(0), Address(2)),
              ReadSaveHeaderResult::HeaderMissing)
        << n;
  }
  // The data part is not needed.
  std::vector<u8> headerOnly(b.begin(), b.begin() + 10 + 8 + 10);
  EXPECT_EQ(ReadSaveHeaderImage(*engine, headerOnly, Address(0), Address(2)),
            ReadSaveHeaderResult::Read);
}

TEST_F(SavedGamesTest, SystemDataFile) {
  Load({{kValue, kGame, 4}, {kValue, kSystem, 4}, {kString, kSystem, 16}, {kValue, kTemporary, 4}});
  SetValue(0, 1);
  SetValue(1, 2);
  SetText(2, "cleared");
  SetValue(3, 3);
  Call(SysSetSystemFileName, {Str("SYSTEM.DAT")});
  ASSERT_EQ(Call(SysSaveSystemData, {}), 0u);  // no read-text log name: 0 for the data file
  std::optional<SavedGameView> view;
  const std::vector<u8> bytes = ReadFile("SYSTEM.DAT");
  ASSERT_TRUE(view = ParseSavedGame(bytes));
  EXPECT_EQ(view->selector, 1);
  EXPECT_TRUE(view->header.block.empty());
  EXPECT_TRUE(view->header.text.empty());

  ClearVariables(*engine, 0, 0);
  // A system data file loaded as a saved game into a running game: the system variables only.
  ASSERT_EQ(Call(SysLoadGame, {Str("SYSTEM.DAT")}), 0u);
  EXPECT_EQ(Value(0), 0u);
  EXPECT_EQ(Value(1), 2u);
  EXPECT_EQ(Text(2), "cleared");
  EXPECT_EQ(Value(3), 0u);
  ClearVariables(*engine, 0, 0);
  EXPECT_EQ(Call(SysLoadSystemData, {}), 0u);
  EXPECT_EQ(Value(1), 2u);
  ClearVariables(*engine, 0, 0);
  EXPECT_EQ(Call(SysReadSaveHeader, {0, 0, 0}), 0u);  // 0 names the system data file too
  EXPECT_EQ(Call(SysLoadGame, {0}), 0u);
  EXPECT_EQ(Text(2), "cleared");
}

TEST_F(SavedGamesTest, SaveSystemDataResults) {
  Load({{kValue, kSystem, 4}}, {test::Name("MAIN")}, 16);
  const size_t filesBefore = FileCount();
  EXPECT_EQ(Call(SysSaveSystemData, {}), 2u);  // neither name set
  EXPECT_EQ(FileCount(), filesBefore);

  Call(SysSetReadLogFileName, {Str("READ.LOG")});
  EXPECT_EQ(Call(SysSaveSystemData, {}), 0u);  // the log alone
  EXPECT_TRUE(FileExists("READ.LOG"));
  Call(SysSetSystemFileName,
       {Str("SCRIPT")});  // cannot be created: the log is not written after it
  std::filesystem::remove(std::filesystem::path(game.Root()) / "READ.LOG");
  EXPECT_EQ(Call(SysSaveSystemData, {}), 1u);
  EXPECT_FALSE(FileExists("READ.LOG"));

  // A game without system variables has nothing for the system data file.
  Load({{kValue, kGame, 4}}, {test::Name("MAIN")}, 16);
  Call(SysSetSystemFileName, {Str("SYSTEM.DAT")});
  Call(SysSetReadLogFileName, {Str("READ.LOG")});
  EXPECT_EQ(Call(SysSaveSystemData, {}), 2u);
  EXPECT_FALSE(FileExists("SYSTEM.DAT"));
  // A read-text log of no bits has no bytes to write.
  Load({{kValue, kSystem, 4}});
  Call(SysSetReadLogFileName, {Str("EMPTY.LOG")});
  EXPECT_EQ(Call(SysSaveSystemData, {}), 2u);
  EXPECT_FALSE(FileExists("EMPTY.LOG"));
}

TEST_F(SavedGamesTest, CopyOperationsFollowTheirFilters) {
  // 0 temporary value, 1 game value, 2 game string, 3 game transient, 4 system value, 5 system
  // string.
  const std::vector<Var> vars = {{kValue, kTemporary, 4}, {kValue, kGame, 4},
                                 {kString, kGame, 8},     {kTransient, kGame, 4},
                                 {kValue, kSystem, 4},    {kString, kSystem, 8}};
  Load(vars);
  struct Case {
    u8 classFilter, kindMode;
    std::vector<u32> taken;
  };
  const Case cases[] = {
      {1, 0, {0}},
      {2, 0, {1, 2, 3}},
      {3, 0, {4, 5}},
      {0, 0, {0, 1, 2, 3, 4, 5}},
      {9, 0, {0, 1, 2, 3, 4, 5}},
      {2, 1, {1}},
      {2, 2, {2}},
      {2, 3, {3}},
      {0, 4, {}},
      {0, 200, {}},
  };
  auto fill = [&](const DataCopy* copy, u32 base) {
    for (u32 i = 0; i < vars.size(); ++i) {
      if (vars[i].kind == kString) {
        SetText(i, std::string("s").append(std::to_string(base + i)), copy);
      } else {
        SetValue(i, base + i, copy);
      }
    }
  };
  auto changed = [&](u32 base) {
    std::vector<u32> out;
    for (u32 i = 0; i < vars.size(); ++i) {
      const bool same = vars[i].kind == kString
                            ? Text(i) == std::string("s").append(std::to_string(base + i))
                            : Value(i) == base + i;
      if (!same) out.push_back(i);
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.classFilter) << ", " << int(c.kindMode));
    fill(nullptr, 100);
    fill(&engine->InitialCopy(), 200);
    Call(SysResetVariables, {c.classFilter, c.kindMode});
    EXPECT_EQ(changed(100), c.taken) << "reset";

    fill(nullptr, 100);
    Call(SysClearVariables, {c.classFilter, c.kindMode});
    EXPECT_EQ(changed(100), c.taken) << "clear";
    for (u32 i : c.taken) EXPECT_TRUE(vars[i].kind == kString ? Text(i).empty() : Value(i) == 0);

    fill(&engine->SnapshotCopy(), 300);
    fill(nullptr, 100);
    Call(SysStoreSnapshot, {c.classFilter, c.kindMode});
    fill(nullptr, 400);
    Call(SysRestoreSnapshot, {c.classFilter, c.kindMode});
    // What passes was stored and comes back; what does not keeps the values it had.
    EXPECT_EQ(changed(400), c.taken) << "store and restore";
    for (u32 i : c.taken) {
      EXPECT_TRUE(vars[i].kind == kString
                      ? Text(i) == std::string("s").append(std::to_string(100 + i))
                      : Value(i) == 100 + i);
    }
  }
}

TEST_F(SavedGamesTest, StoreSnapshotVariableCopiesOneVariable) {
  Load({{kValue, kTemporary, 4}, {kString, kSystem, 8}, {kTransient, kGame, 4}});
  SetValue(0, 5);
  SetText(1, "one");
  SetValue(2, 6);
  EXPECT_EQ(Call(SysStoreSnapshotVariable, {Address(1)}), 1u);
  EXPECT_EQ(Text(1, &engine->SnapshotCopy()), "one");
  EXPECT_EQ(Value(0, &engine->SnapshotCopy()), 0u);
  EXPECT_EQ(Call(SysStoreSnapshotVariable, {Address(2)}), 1u);  // whatever its kind and class
  EXPECT_EQ(Value(2, &engine->SnapshotCopy()), 6u);
  EXPECT_EQ(Call(SysStoreSnapshotVariable, {Address(0) + 2}), 0u);
  EXPECT_EQ(Value(0, &engine->SnapshotCopy()), 0u);
}

TEST_F(SavedGamesTest, ReadBitsCountFromTheirModule) {
  Load({}, {test::Name("MAIN", 0), test::Name("SUB", 10), test::Name("END", 30)}, 36);
  ASSERT_EQ(engine->ReadTextLog().size(), 5u);
  // The running module is MAIN (bit 0); the last entry is END (bit 30).
  SetReadBit(*engine, ReadBitBase::RunningModule, 3);
  EXPECT_TRUE(TestReadBit(*engine, 3));
  EXPECT_TRUE(
      TestReadBit(*engine, ReadBitBase::RunningModule, 0x20003));  // the high half is ignored
  SetReadBit(*engine, ReadBitBase::LastNameEntry, 5);
  EXPECT_TRUE(TestReadBit(*engine, 35));
  EXPECT_EQ(engine->ReadTextLog()[4], 0x08);
  // At or beyond the bit count: clear and never set.
  SetReadBit(*engine, ReadBitBase::LastNameEntry, 6);
  EXPECT_FALSE(TestReadBit(*engine, ReadBitBase::LastNameEntry, 6));
  SetReadBit(*engine, 36);
  SetReadBit(*engine, 0xFFFFFFFFu);
  EXPECT_EQ(engine->ReadTextLog()[4], 0x08);
  EXPECT_EQ(engine->ReadTextLog()[0], 0x08);
}

TEST_F(SavedGamesTest, ReadLogRoundTripAndDamage) {
  Load({}, {test::Name("MAIN")}, 20000);
  for (u32 bit = 0; bit < 20000; bit += 97) SetReadBit(*engine, bit);
  const std::vector<u8> log = engine->ReadTextLog();
  EXPECT_EQ(Call(SysLoadReadLog, {}), 1u);  // no name
  Call(SysSetReadLogFileName, {Str("READ.LOG")});
  EXPECT_EQ(Call(SysLoadReadLog, {}), 1u);  // no file
  ASSERT_EQ(SaveReadLog(*engine, "READ.LOG"), SaveReadLogResult::Saved);
  const std::vector<u8> good = ReadFile("READ.LOG");
  std::optional<ReadLogView> view = ParseReadLog(good);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->bitCount, 20000u);
  EXPECT_EQ(view->unpackedSize, 2500u);
  EXPECT_EQ(view->storedSize, good.size() - 16);

  engine->ReadTextLog().assign(2500, 0);
  ASSERT_EQ(Call(SysLoadReadLog, {}), 0u);
  EXPECT_EQ(engine->ReadTextLog(), log);

  // Damage of every kind leaves the log as it was.
  const std::vector<u8> before(2500, 0x5A);
  engine->ReadTextLog() = before;
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<u8> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(LoadReadLogImage(*engine, cut), LoadReadLogResult::BadFile) << n;
  }
  std::vector<u8> bad = good;
  bad[0] = 'X';
  EXPECT_EQ(LoadReadLogImage(*engine, bad), LoadReadLogResult::BadFile);
  bad = good;
  WriteLe32(bad.data() + 8, 5000);  // unpacked size beyond the data
  EXPECT_EQ(LoadReadLogImage(*engine, bad), LoadReadLogResult::BadFile);
  EXPECT_EQ(engine->ReadTextLog(), before);

  // A log written for a script with another bit count.
  Load({}, {test::Name("MAIN")}, 20001);
  Call(SysSetReadLogFileName, {Str("READ.LOG")});
  SetReadBit(*engine, 1);
  const std::vector<u8> other = engine->ReadTextLog();
  EXPECT_EQ(Call(SysLoadReadLog, {}), 2u);
  EXPECT_EQ(engine->ReadTextLog(), other);
}

TEST_F(SavedGamesTest, UncompressedReadLogNeedsAllItsBytes) {
  Load({}, {test::Name("MAIN")}, 20);
  std::vector<u8> file = {'T', 'L', 'O', 'G', 3, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0x01, 0x02};
  EXPECT_EQ(LoadReadLogImage(*engine, file), LoadReadLogResult::BadFile);  // 3 bytes needed
  file.push_back(0x04);
  EXPECT_EQ(LoadReadLogImage(*engine, file), LoadReadLogResult::Loaded);
  EXPECT_EQ(engine->ReadTextLog(), (std::vector<u8>{1, 2, 4}));
  // Written small, it is stored as it is.
  ASSERT_EQ(SaveReadLog(*engine, "SMALL.LOG"), SaveReadLogResult::Saved);
  EXPECT_EQ(ReadFile("SMALL.LOG"),
            (std::vector<u8>{'T', 'L', 'O', 'G', 3, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 1, 2, 4}));
}

TEST_F(SavedGamesTest, EngineWritesItsSystemFilesWhenDestroyed) {
  Load({{kValue, kSystem, 4}}, {test::Name("MAIN")}, 12);
  SetValue(0, 77);
  SetReadBit(*engine, 9);
  Call(SysSetSystemFileName, {Str("SYS.DAT")});
  Call(SysSetReadLogFileName, {Str("READ.LOG")});
  engine.reset();
  ASSERT_TRUE(FileExists("SYS.DAT"));
  ASSERT_TRUE(FileExists("READ.LOG"));

  // The next run loads both itself.
  Load({{kValue, kSystem, 4}}, {test::Name("MAIN")}, 12);
  Call(SysSetSystemFileName, {Str("SYS.DAT")});
  Call(SysSetReadLogFileName, {Str("READ.LOG")});
  EXPECT_EQ(Call(SysLoadSystemData, {}), 0u);
  EXPECT_EQ(Call(SysLoadReadLog, {}), 0u);
  EXPECT_EQ(Value(0), 77u);
  EXPECT_TRUE(TestReadBit(*engine, 9));

  // Without names nothing is written.
  Load({{kValue, kSystem, 4}}, {test::Name("MAIN")}, 12);
  const size_t filesBefore = FileCount();
  engine.reset();
  EXPECT_EQ(FileCount(), filesBefore);
}

}  // namespace
}  // namespace orb
