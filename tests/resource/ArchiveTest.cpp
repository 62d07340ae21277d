#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <thread>
#include <tuple>

#include "ArchiveTestSupport.h"
#include "resource/Archive.h"
#include "resource/ArchiveKeys.h"
#include "resource/ArchiveWriter.h"

namespace orb {
namespace {

using testing::Bytes;
using testing::DataOf;
using testing::RawListArchive;
using testing::RawRecord;
using testing::ReadFromBytes;
using testing::SampleMembers;
using testing::Sjis;

TEST(ArchiveTransforms, NibbleTransformSwapsHalvesWithMasks) {
  std::vector<u8> bytes = {0x00, 0x12, 0xF0, 0xAB};
  ApplyNibbleTransform(bytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The transform works in place, so the input has to come from a fresh copy of the list.
    const u8 in = std::vector<u8>{0x00, 0x12, 0xF0, 0xAB}[i];
    // For 0x12 the low half 2 is masked and moves to the top, and the high half 1 moves to the
    // bottom and is masked there. The masks are applied at different stages, so exchanging them
    // gives another result unless they are equal.
    const u8 expected =
        static_cast<u8>((((in ^ NibbleMaskUp) & 0x0F) << 4) | ((in >> 4) ^ NibbleMaskDown));
    EXPECT_EQ(bytes[i], expected) << i;
  }
  UndoNibbleTransform(bytes);
  EXPECT_EQ(bytes, (std::vector<u8>{0x00, 0x12, 0xF0, 0xAB}));
}

TEST(ArchiveTransforms, KeyStreamsCoverWholeWordsOnly) {
  // Both key streams are their own inverse, change whole words only, and the head XOR stops after
  // 16 bytes.
  const std::vector<u8> original = testing::Noise(23, 1);
  // 23 bytes are five whole words and three spare bytes, so the index stream has to stop at byte
  // 20.
  std::vector<u8> index = original;
  DescrambleIndex(index, 0x12345678);
  EXPECT_NE(std::vector<u8>(index.begin(), index.begin() + 20),
            std::vector<u8>(original.begin(), original.begin() + 20));
  EXPECT_EQ(std::vector<u8>(index.begin() + 20, index.end()),
            std::vector<u8>(original.begin() + 20, original.end()));
  DescrambleIndex(index, 0x12345678);
  EXPECT_EQ(index, original);

  std::vector<u8> member = original;
  ApplyHeadXor(member, DeriveArchiveKeys("SCRIPT").data);
  EXPECT_NE(std::vector<u8>(member.begin(), member.begin() + 16),
            std::vector<u8>(original.begin(), original.begin() + 16));
  EXPECT_EQ(std::vector<u8>(member.begin() + 16, member.end()),
            std::vector<u8>(original.begin() + 16, original.end()));
  ApplyHeadXor(member, DeriveArchiveKeys("SCRIPT").data);
  EXPECT_EQ(member, original);

  std::vector<u8> shortMember = {1, 2, 3, 4, 5, 6};  // one word, then two bytes left alone
  // An all-ones key inverts each byte, 1 to 0xFE and 4 to 0xFB, so the expected values do not
  // depend on the byte order of the key.
  ApplyHeadXor(shortMember, 0xFFFFFFFF);
  EXPECT_EQ(shortMember, (std::vector<u8>{0xFE, 0xFD, 0xFC, 0xFB, 5, 6}));
}

TEST(ArchiveTransforms, KeysFollowTheNameAndItsCase) {
  // With no name bytes to mix in, both keys stay at their seeds.
  EXPECT_EQ(DeriveArchiveKeys("").index, IndexKeySeed);
  EXPECT_EQ(DeriveArchiveKeys("").data, DataKeySeed);
  // One byte: XOR into the low 8 bits, then rotate by 8 (left for the index key, right for data).
  EXPECT_EQ(DeriveArchiveKeys("A").index, std::rotl(IndexKeySeed ^ 0x41u, 8));
  EXPECT_EQ(DeriveArchiveKeys("A").data, std::rotr(DataKeySeed ^ 0x41u, 8));
  // The data key takes the bytes last to first.
  EXPECT_EQ(DeriveArchiveKeys("AB").data, std::rotr(std::rotr(DataKeySeed ^ 0x42u, 8) ^ 0x41u, 8));
  // Member names are matched without regard to case, but key names are not folded. Lowering the
  // archive name before deriving keys would give a key that no longer opens the index.
  EXPECT_NE(DeriveArchiveKeys("SCRIPT").index, DeriveArchiveKeys("script").index);
}

TEST(ArchiveTransforms, NamesAndKeyNames) {
  // ASCII letters are lowered one character at a time, not one byte at a time: lowering the 0x41
  // inside a double-byte character would turn it into a different character.
  EXPECT_EQ(LowerArchiveName("MAIN.SOB"), "main.sob");
  // The second bytes of ア (0x83 0x41) and ソ (0x83 0x5C) are not letters or separators.
  EXPECT_EQ(LowerArchiveName(Sjis("アB")), Sjis("ア") + "b");
  EXPECT_EQ(ArchiveKeyName("Z:\\game\\SCRIPT.OPK"), "SCRIPT");
  // Only the last extension is dropped; earlier dots belong to the key name.
  EXPECT_EQ(ArchiveKeyName("Z:\\game\\a.b.OPK"), "a.b");
  // A bytewise search for the last backslash would stop at the 0x5C inside the character and leave
  // just ".OPK", which gives an empty key name.
  EXPECT_EQ(ArchiveKeyName("Z:\\" + Sjis("ソ") + ".OPK"), Sjis("ソ"));
  EXPECT_EQ(ArchiveKeyName("Z:\\game\\" + Sjis("ソ.ソ") + ".OPK"), Sjis("ソ.ソ"));
}

// layout, sector units, nibble transform, head XOR, compression, prefix
using RoundTripParams = std::tuple<ArchiveLayout, bool, bool, bool, MemberCompression, bool>;

class ArchiveRoundTrip : public ::testing::TestWithParam<RoundTripParams> {};

// Writes the sample members with one combination of options, then checks the result in two ways:
// by loading members by name and by listing the whole index.
TEST_P(ArchiveRoundTrip, EveryMemberReadsBack) {
  const auto [layout, sectors, nibble, headXor, compression, withPrefix] = GetParam();
  ArchiveWriteOptions options;
  options.layout = layout;
  options.sectorUnits = sectors;
  options.nibble = nibble;
  options.headXor = headXor;
  options.compression = compression;
  options.keyName = "SCRIPT";
  if (withPrefix) options.prefix = Bytes("PFX!");
  // The samples are made for the prefix because the writer refuses a member that does not begin
  // with it.
  const std::vector<ArchiveMemberBytes> members = SampleMembers(options.prefix);

  std::vector<ArchiveMemberInput> inputs;
  for (const ArchiveMemberBytes& m : members) {
    // The writer is given a size and a callback that supplies the bytes. The callback refers to
    // the element of members, so that vector must stay alive and unchanged until WriteArchive
    // returns.
    inputs.push_back({m.name, m.bytes.size(), [&m](std::vector<u8>& out) {
                        out = m.bytes;
                        return true;
                      }});
  }
  MemoryArchiveSink sink;
  const ArchiveWriteResult written = WriteArchive(options, inputs, sink);
  ASSERT_TRUE(written.ok) << written.error;
  const std::vector<u8>& archive = sink.Bytes();
  EXPECT_EQ(archive.size(), written.archiveSize);
  if (sectors) {
    EXPECT_EQ(archive.size() % kArchiveSectorSize, 0u);
  }

  // One cache serves the whole loop, so reads after the first can take the index from it and must
  // still give the same bytes.
  ArchiveIndexCache cache;
  for (const ArchiveMemberBytes& m : members) {
    SCOPED_TRACE(Cp932ToUtf8Lossy(m.name));
    const std::string stored = LowerArchiveName(m.name);
    // Looked up by the lowered name, so the check does not depend on the order in which the writer
    // lists its members.
    auto it = std::find_if(written.members.begin(), written.members.end(),
                           [&](const auto& w) { return w.name == stored; });
    ASSERT_NE(it, written.members.end());
    // An unpacked size of 0 marks a member stored as it is. An empty member is left out here
    // because its unpacked size would be 0 in any case.
    if (compression == MemberCompression::Always && !m.bytes.empty()) {
      EXPECT_NE(it->entry.unpackedSize, 0u);
    }
    if (compression == MemberCompression::Store) {
      EXPECT_EQ(it->entry.unpackedSize, 0u);
    }
    // With sector units the stored size counts whole sectors and cannot express an odd length, so
    // the expected bytes are worked out from the written record and not taken straight from the
    // input.
    const std::vector<u8> expected = ExpectedMemberBytes(*it, m.bytes, options);
    // As named, in upper case and through the cache.
    for (const std::string& request : {m.name, stored, testing::UpperArchiveName(m.name)}) {
      ArchiveMemberData data = ReadFromBytes(archive, "SCRIPT", request, &cache);
      ASSERT_EQ(data.result, LoadResult::Loaded);
      EXPECT_EQ(DataOf(data), expected);
    }
  }
  EXPECT_EQ(ReadFromBytes(archive, "SCRIPT", "missing.bin").result, LoadResult::ReadError);
  // A name one character shorter and one a character longer than a real member must both miss: a
  // match covers the whole name, not just its beginning.
  EXPECT_EQ(ReadFromBytes(archive, "SCRIPT", "main.so").result, LoadResult::ReadError);
  EXPECT_EQ(ReadFromBytes(archive, "SCRIPT", "main.sob2").result, LoadResult::ReadError);

  // Every member is listed with the entry it was written with.
  std::shared_ptr<const ArchiveIndex> index;
  MemoryArchiveSource source(archive);
  ASSERT_EQ(ReadArchiveIndex(source, "SCRIPT", index), LoadResult::Loaded);
  const ArchiveIndex::Contents contents = index->List();
  EXPECT_TRUE(contents.problems.empty());
  ASSERT_EQ(contents.members.size(), written.members.size());
  // Entries are compared by position, so the listing has to come in the same order as the writer's
  // member list.
  for (size_t i = 0; i < contents.members.size(); ++i) {
    EXPECT_EQ(contents.members[i].name, written.members[i].name);
    EXPECT_EQ(contents.members[i].entry.offset, written.members[i].entry.offset);
    EXPECT_EQ(contents.members[i].entry.storedSize, written.members[i].entry.storedSize);
  }
  // A scrambled index does not open under another key name, the same name in another case
  // included: the game's request decides the key.
  if (layout == ArchiveLayout::Tree) {
    // A wrong key turns the index into arbitrary bytes, so the test asks only that the load fails
    // and not for one particular code.
    EXPECT_NE(ReadFromBytes(archive, "script", "MAIN.SOB").result, LoadResult::Loaded);
  }
}

// Builds the test name from the options that are on, for example "TreeSectorsHeadXorAlwaysPrefix".
// Names must be unique within a suite and hold no characters that GoogleTest rejects.
std::string RoundTripName(const ::testing::TestParamInfo<RoundTripParams>& info) {
  const auto [layout, sectors, nibble, headXor, compression, prefix] = info.param;
  // Indexed by the enum's value, so the order of the strings must follow that of
  // MemberCompression.
  const char* compressions[] = {"Store", "WhenSmaller", "Always"};
  return std::string(layout == ArchiveLayout::List ? "List" : "Tree") + (sectors ? "Sectors" : "") +
         (nibble ? "Nibble" : "") + (headXor ? "HeadXor" : "") +
         compressions[static_cast<int>(compression)] + (prefix ? "Prefix" : "");
}

// A prefix lives in the tree index, so only the tree layout combines with one.
INSTANTIATE_TEST_SUITE_P(
    ListFlags, ArchiveRoundTrip,
    ::testing::Combine(::testing::Values(ArchiveLayout::List), ::testing::Bool(), ::testing::Bool(),
                       ::testing::Bool(),
                       ::testing::Values(MemberCompression::Store, MemberCompression::WhenSmaller,
                                         MemberCompression::Always),
                       ::testing::Values(false)),
    RoundTripName);
// Four switches and three compression modes give 48 tree cases; the list suite, with its prefix
// switch fixed to false, has 24.
INSTANTIATE_TEST_SUITE_P(
    TreeFlags, ArchiveRoundTrip,
    ::testing::Combine(::testing::Values(ArchiveLayout::Tree), ::testing::Bool(), ::testing::Bool(),
                       ::testing::Bool(),
                       ::testing::Values(MemberCompression::Store, MemberCompression::WhenSmaller,
                                         MemberCompression::Always),
                       ::testing::Bool()),
    RoundTripName);

// A refusal shows as an empty result together with an error text, and the loop checks both. The
// accepted names after it mark the other side of the limits.
TEST(ArchiveWriter, RefusesUnusableNamesAndOptions) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    ArchiveLayout layout = ArchiveLayout::List;
    std::vector<u8> prefix;
    std::string keyName = "X";
  } cases[] = {
      {"case-only twins", {"A.TXT", "a.txt"}, ArchiveLayout::List, {}, "X"},
      {"separator", {"sub\\x"}, ArchiveLayout::List, {}, "X"},
      {"slash", {"sub/x"}, ArchiveLayout::List, {}, "X"},
      {"empty", {""}, ArchiveLayout::List, {}, "X"},
      {"too long", {std::string(255, 'n')}, ArchiveLayout::List, {}, "X"},
      {"prefix in list", {"a"}, ArchiveLayout::List, Bytes("P"), "X"},
      {"no key name", {"a"}, ArchiveLayout::Tree, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ArchiveMemberBytes> members;
    // The data begin with "P", so the case with a prefix in a list archive is refused for its
    // layout and not because a member lacks the prefix.
    for (const std::string& n : c.names) members.push_back({n, Bytes("P data")});
    ArchiveWriteOptions options;
    options.layout = c.layout;
    options.prefix = c.prefix;
    options.keyName = c.keyName;
    std::string error;
    EXPECT_TRUE(BuildArchive(options, members, &error).empty());
    EXPECT_FALSE(error.empty());
  }
  // A double-byte character whose second byte is 0x5C is not a separator; 254 bytes still fit.
  std::string error;
  // A list record gives the length of its name field in one byte. A name of 254 bytes and its
  // ending NUL make 255, the largest value that byte can hold.
  std::vector<ArchiveMemberBytes> fine = {{Sjis("ソ"), Bytes("x")},
                                          {std::string(254, 'n'), Bytes("y")}};
  EXPECT_FALSE(BuildArchive({}, fine, &error).empty()) << error;
  ArchiveWriteOptions tree;
  tree.layout = ArchiveLayout::Tree;
  tree.keyName = "K";
  tree.prefix = Bytes("zz");
  EXPECT_TRUE(BuildArchive(tree, fine, &error).empty());  // neither member begins with "zz"
}

TEST(ArchiveWriter, WideTreeValuesWhenDistancesOutgrowSixteenBits) {
  // Enough long names that the first branches of the root point more than 65535 bytes ahead.
  std::vector<ArchiveMemberBytes> members;
  for (int i = 0; i < 600; ++i) {
    members.push_back({std::string("m").append(std::to_string(i)) + std::string(200, 'x'),
                       Bytes(std::to_string(i))});
  }
  ArchiveWriteOptions options;
  options.layout = ArchiveLayout::Tree;
  options.keyName = "WIDE";
  const std::vector<u8> archive = BuildArchive(options, members);
  ASSERT_FALSE(archive.empty());
  std::shared_ptr<const ArchiveIndex> index;
  MemoryArchiveSource source(archive);
  ASSERT_EQ(ReadArchiveIndex(source, "WIDE", index), LoadResult::Loaded);
  EXPECT_EQ(index->TreeValueWidth(), 4u);
  for (int i : {0, 99, 599}) {
    ArchiveMemberData data = ReadFromBytes(archive, "WIDE", members[i].name);
    ASSERT_EQ(data.result, LoadResult::Loaded);
    EXPECT_EQ(DataOf(data), members[i].bytes);
  }
}

TEST(ArchiveFormat, SectorUnitsMultiplyOffsetAndStoredSize) {
  // Offset 3 and stored size 2 read 4096 bytes at 6144.
  RawListArchive raw(kArchiveValid | kArchiveSectorUnits, {{"a", 3, 2, 0}});
  const std::vector<u8> data = testing::Noise(4096, 3);
  raw.Place(6144, data);
  ArchiveMemberData read = ReadFromBytes(raw.Bytes(), "X", "A");
  ASSERT_EQ(read.result, LoadResult::Loaded);
  EXPECT_EQ(DataOf(read), data);

  // A file that ends inside the member's last sector reads the missing part as zeros; one that
  // ends before it is damaged.
  std::vector<u8> cut = raw.Bytes();
  // The member's second sector covers bytes 8192 to 10239. A file cut at 10144 still holds part of
  // it, and the last 96 bytes come back as zeros.
  cut.resize(6144 + 4000);
  read = ReadFromBytes(cut, "X", "a");
  ASSERT_EQ(read.result, LoadResult::Loaded);
  std::vector<u8> padded(data.begin(), data.begin() + 4000);
  padded.resize(4096, 0);
  EXPECT_EQ(DataOf(read), padded);
  // Cut at 8192, the file holds nothing of the second sector, so there is no partial sector to
  // fill up and the read must fail.
  cut.resize(6144 + 2048);
  EXPECT_EQ(ReadFromBytes(cut, "X", "a").result, LoadResult::ReadError);
}

TEST(ArchiveFormat, IndexSizeFieldRules) {
  // Plain: the field counts the header. Scrambled without sectors: the index alone. Checked by
  // hand-made headers around a real index.
  std::vector<ArchiveMemberBytes> members = {{"a", Bytes("alpha")}};
  ArchiveWriteOptions tree;
  tree.layout = ArchiveLayout::Tree;
  tree.keyName = "K";
  tree.compression = MemberCompression::Store;
  const std::vector<u8> archive = BuildArchive(tree, members);
  ArchiveHeader header;
  ASSERT_EQ(ParseArchiveHeader(archive, "K", header), LoadResult::Loaded);
  // Index: count, prefix length, width, base, root with one branch 'a' and the NUL node, entry.
  const u64 indexSize = 4 + 1 + 1 + 4 + (1 + 3) + (1 + 3) + 12;
  EXPECT_EQ(header.indexSize, indexSize);
  // The raw field is XORed with the index key and, once that is undone, gives 30 without the 8
  // header bytes.
  EXPECT_EQ(ReadLe32(&archive[4]) ^ DeriveArchiveKeys("K").index, indexSize);

  const std::vector<u8> list = BuildArchive({}, members);
  ASSERT_EQ(ParseArchiveHeader(list, "K", header), LoadResult::Loaded);
  // A list archive keeps the field unscrambled and counts the header in it, so the parser has to
  // subtract 8. That is why a field of 7 is refused below.
  EXPECT_EQ(ReadLe32(&list[4]), header.indexSize + 8);

  struct Case {
    const char* what;
    std::vector<u8> header;
    // A file that does not look like an archive gives NotFound, while one that does but is cut
    // short or contradicts itself gives ReadError.
    LoadResult expected;
  } cases[] = {
      {"bad magic", {'O', 'P', 'X', 0x02, 20, 0, 0, 0}, LoadResult::NotFound},
      {"flag bit 1 clear", {'O', 'P', 'K', 0x00, 20, 0, 0, 0}, LoadResult::NotFound},
      {"field below the header", {'O', 'P', 'K', 0x02, 7, 0, 0, 0}, LoadResult::ReadError},
      {"cut short", {'O', 'P', 'K', 0x02}, LoadResult::ReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseArchiveHeader(c.header, "K", header), c.expected);
  }
}

TEST(ArchiveFormat, DecodeStopsInsideACopy) {
  // A literal 'x', then a copy of 18 from the ring position it went to (4078); the member's
  // unpacked size of 10 ends the decoding in the middle of that copy.
  const std::vector<u8> packed = {0x01, 'x', 0xEE, 0xFF};
  RawListArchive raw(kArchiveValid, {{"run", 0, 4, 10}});
  raw.PlaceForRecord(0, packed);
  ArchiveMemberData read = ReadFromBytes(raw.Bytes(), "X", "RUN");
  ASSERT_EQ(read.result, LoadResult::Loaded);
  EXPECT_EQ(DataOf(read), Bytes("xxxxxxxxxx"));
}

TEST(ArchiveFormat, ListRecordsWithLongerNameFields) {
  // The name field may be longer than the name; the first NUL ends it.
  std::vector<u8> archive = {'O', 'P', 'K', 0x02, 0,   0, 0,   0,   1,  0,
                             0,   0,   6,   'a',  'b', 0, 'z', 'z', 'z'};
  // The header takes 8 bytes, the count 4, the length byte 1 and the name field 6, so the entry
  // starts at 19 and the index ends at 31.
  const size_t entry = archive.size();
  archive.resize(entry + 12);
  // Both the size field and the member's offset are 31, the end of the index, so they must be
  // written before the data are appended.
  WriteLe32(&archive[4], static_cast<u32>(archive.size()));
  WriteLe32(&archive[entry], static_cast<u32>(archive.size()));
  WriteLe32(&archive[entry + 4], 2);
  archive.push_back('h');
  archive.push_back('i');
  ArchiveMemberData read = ReadFromBytes(archive, "X", "AB");
  ASSERT_EQ(read.result, LoadResult::Loaded);
  EXPECT_EQ(DataOf(read), Bytes("hi"));
  // The bytes after the NUL are not part of the name, so a request that includes them finds
  // nothing.
  EXPECT_EQ(ReadFromBytes(archive, "X", "abzzz").result, LoadResult::ReadError);
}

// The archive is built once, but the index is read anew on each call, and the index returned
// outlives the source it was read from. A failure is reported with EXPECT because ASSERT can only
// be used in a function that returns void.
std::shared_ptr<const ArchiveIndex> SomeIndex() {
  static const std::vector<u8> archive = [] {
    std::vector<ArchiveMemberBytes> members = {{"a", Bytes("alpha")}};
    return BuildArchive({}, members);
  }();
  MemoryArchiveSource source(archive);
  std::shared_ptr<const ArchiveIndex> index;
  EXPECT_EQ(ReadArchiveIndex(source, "X", index), LoadResult::Loaded);
  return index;
}

// Gives the cached paths from first to last, the order in which the cache keeps its entries.
std::vector<std::string> Paths(const ArchiveIndexCache& cache) {
  std::vector<std::string> paths;
  for (const auto& e : cache.Entries()) paths.push_back(e.path);
  return paths;
}

TEST(ArchiveIndexCache, OrderWithCapacityTwo) {
  ArchiveIndexCache cache(2);
  using Order = std::vector<std::string>;
  EXPECT_EQ(cache.Lookup("A"), nullptr);  // empty
  ASSERT_NE(cache.Insert("A", SomeIndex()), nullptr);
  ASSERT_NE(cache.Insert("B", SomeIndex()), nullptr);
  // The third archive replaces the last entry.
  ASSERT_NE(cache.Insert("C", SomeIndex()), nullptr);
  EXPECT_EQ(Paths(cache), (Order{"A", "C"}));
  EXPECT_EQ(cache.Lookup("B"), nullptr);

  // A now has three uses and C none, so C needs three hits of its own to draw level and pass it.
  for (int i = 0; i < 3; ++i) ASSERT_NE(cache.Lookup("A"), nullptr);
  // C, hit less often than A, stays behind it; equal use counts let it move up.
  ASSERT_NE(cache.Lookup("C"), nullptr);
  ASSERT_NE(cache.Lookup("C"), nullptr);
  EXPECT_EQ(Paths(cache), (Order{"A", "C"}));
  ASSERT_NE(cache.Lookup("C"), nullptr);
  EXPECT_EQ(Paths(cache), (Order{"C", "A"}));
  // The count moves with its entry: this is C's own three hits, not A's number left behind in the
  // first place.
  EXPECT_EQ(cache.Entries()[0].useCount, 3u);
  // A hit on the first entry never moves it; an insertion now replaces A, the last.
  ASSERT_NE(cache.Lookup("C"), nullptr);
  // The entry to drop is chosen by its place and not by its count: A leaves with three uses while
  // D comes in with none.
  ASSERT_NE(cache.Insert("D", SomeIndex()), nullptr);
  EXPECT_EQ(Paths(cache), (Order{"C", "D"}));
  // Inserting an index does not count as a use.
  EXPECT_EQ(cache.Entries()[1].useCount, 0u);
}

TEST(ArchiveIndexCache, RefusalsCapacityAndRaces) {
  ArchiveIndexCache none(0);
  // With no room for an entry Insert returns null, so callers cannot take its result for granted
  // and must keep their own pointer to the index.
  EXPECT_EQ(none.Insert("A", SomeIndex()), nullptr);
  none.SetCapacity(0);  // below 1 leaves the cache as it is
  EXPECT_EQ(none.Capacity(), 0);
  none.SetCapacity(1);
  EXPECT_NE(none.Insert("A", SomeIndex()), nullptr);

  ArchiveIndexCache cache;
  EXPECT_EQ(cache.Capacity(), 8);
  // An empty path and a null index are refused even though the cache has room.
  EXPECT_EQ(cache.Insert("", SomeIndex()), nullptr);
  EXPECT_EQ(cache.Insert("A", nullptr), nullptr);
  // Two threads that both missed insert the same archive: the first index stays the one cached.
  std::shared_ptr<const ArchiveIndex> first = SomeIndex();
  EXPECT_EQ(cache.Insert("A", first), first);
  // Insert returns the index that is in the cache afterwards, which may not be the one passed in.
  // A caller that lost the race gets the earlier one.
  EXPECT_EQ(cache.Insert("A", SomeIndex()), first);
  EXPECT_EQ(cache.Used(), 1);
  for (int i = 0; i < 5; ++i) (void)cache.Insert(std::string(1, 'B' + i), SomeIndex());
  // B to F bring the cache to six entries; shrinking it to three drops them from the end, so A, B
  // and C stay.
  cache.SetCapacity(3);
  EXPECT_EQ(Paths(cache), (std::vector<std::string>{"A", "B", "C"}));
  cache.SetCapacity(-4);
  EXPECT_EQ(cache.Capacity(), 3);
}

TEST(ArchiveIndexCache, LoadsOnManyThreadsWhileEntriesAreEvicted) {
  // Four archives through a cache of two: every load either hits or reads and inserts, evicting
  // an index that other threads may still be reading members with.
  std::vector<std::vector<u8>> archives;
  for (int a = 0; a < 4; ++a) {
    std::vector<ArchiveMemberBytes> members;
    for (int m = 0; m < 20; ++m) {
      members.push_back(
          {std::string("m").append(std::to_string(m)), Bytes(std::string(50 + m, 'a' + a))});
    }
    ArchiveWriteOptions options;
    options.layout = a % 2 == 0 ? ArchiveLayout::Tree : ArchiveLayout::List;
    options.keyName = std::string("A").append(std::to_string(a));
    archives.push_back(BuildArchive(options, members));
  }
  ArchiveIndexCache cache(2);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 400; ++n) {
        const int a = (t * 7 + n) % 4;
        const int m = (t + n * 3) % 20;
        ArchiveMemberData data =
            ReadFromBytes(archives[a], std::string("A").append(std::to_string(a)),
                          std::string("M").append(std::to_string(m)), &cache);
        if (data.result != LoadResult::Loaded ||
            DataOf(data) != Bytes(std::string(50 + m, 'a' + a))) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(cache.Used(), 2);
}

// Archives of several kinds, for the damage tests.
std::vector<std::pair<std::string, std::vector<u8>>> DamageSubjects() {
  std::vector<std::pair<std::string, std::vector<u8>>> subjects;
  const std::vector<ArchiveMemberBytes> members = SampleMembers();
  subjects.emplace_back("list compressed", BuildArchive({}, members));
  ArchiveWriteOptions tree;
  tree.layout = ArchiveLayout::Tree;
  tree.keyName = "K";
  // The same options object is carried on into the third subject, so that one has the nibble
  // transform and the head XOR as well, though its label does not say so.
  tree.nibble = tree.headXor = true;
  subjects.emplace_back("tree nibble head", BuildArchive(tree, members));
  tree.sectorUnits = true;
  tree.compression = MemberCompression::Always;
  tree.prefix = Bytes("PF");
  subjects.emplace_back("tree sectors prefix", BuildArchive(tree, SampleMembers(tree.prefix)));
  return subjects;
}

// The results allowed when the magic and flags are intact or the header is cut short. NotFound is
// missing because it would say that the file is no archive at all.
bool IsDamageResult(LoadResult r) {
  return r == LoadResult::Loaded || r == LoadResult::ReadError || r == LoadResult::DecodeFailed;
}

TEST(ArchiveDamage, TruncationAtEveryLength) {
  for (const auto& [what, archive] : DamageSubjects()) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(archive.empty());
    // Only the members' lengths are known in advance; a loaded member must have one of them.
    const std::vector<ArchiveMemberBytes> members = SampleMembers();
    // Tries each length up to 4096 and then goes on in steps of 61. As 61 does not divide the
    // sector size of 2048, the later cuts fall at changing places within a sector.
    for (size_t length = 0; length < archive.size(); length += length < 4096 ? 1 : 61) {
      const std::vector<u8> cut(archive.begin(), archive.begin() + static_cast<ptrdiff_t>(length));
      for (const char* name : {"MAIN.SOB", "noise.bin", "story.txt", "empty.dat"}) {
        ArchiveMemberData data = ReadFromBytes(cut, "K", name);
        ASSERT_TRUE(IsDamageResult(data.result)) << length << " " << name;
        // Below 8 bytes the header itself is incomplete, so no other result is allowed.
        ASSERT_TRUE(length >= 8 || data.result == LoadResult::ReadError) << length;
      }
      MemoryArchiveSource source(cut);
      ArchiveEntry entry;
      const StreamResult streamed = FindStreamableMember(source, "K", "noise.bin", entry);
      ASSERT_NE(streamed, StreamResult::NotFound);
      std::shared_ptr<const ArchiveIndex> index;
      // A cut in the data can leave the index whole. Listing it must then work without the members
      // being there, so the result is not examined.
      if (ReadArchiveIndex(source, "K", index) == LoadResult::Loaded) (void)index->List();
    }
  }
}

TEST(ArchiveDamage, WildOffsetsAndLyingCounts) {
  const std::vector<u8> data = Bytes("0123456789");
  struct Case {
    const char* what;
    u8 flags;
    std::vector<RawRecord> records;
    // The number of records the index claims to have; cases that do not lie about it pass -1.
    s64 count;
    // Ranges must be checked in 64 bits. The data start beyond byte 16, so adding a size of
    // 0xFFFFFFF0 would wrap in 32 bits, and sector 0xFFFFFF lies at about 34 GB. Read as
    // compressed data, "0123456789" holds four copies and a literal, 5 + 7 + 9 + 11 + 1 = 33
    // bytes, short of the 80 claimed. The case with too large a count names its record "b", since
    // a search for "a" would otherwise end before running past the records.
    LoadResult expected;
  } cases[] = {
      {"sound", kArchiveValid, {{"a", 0, 10, 0}}, -1, LoadResult::Loaded},
      {"offset past the end", kArchiveValid, {{"a", 0xFFFFFFF0, 10, 0}}, -1, LoadResult::ReadError},
      {"size past the end", kArchiveValid, {{"a", 0, 0xFFFFFFF0, 0}}, -1, LoadResult::ReadError},
      {"sectors past the end",
       kArchiveValid | kArchiveSectorUnits,
       {{"a", 0xFFFFFF, 0xFFFFF, 0}},
       -1,
       LoadResult::ReadError},
      {"unpacked size no data can give",
       kArchiveValid,
       {{"a", 0, 10, 0xFFFFFFFF}},
       -1,
       LoadResult::DecodeFailed},
      {"compressed data that end early",
       kArchiveValid,
       {{"a", 0, 10, 80}},
       -1,
       LoadResult::DecodeFailed},
      {"count larger than the records",
       kArchiveValid,
       {{"b", 0, 10, 0}},
       1000,
       LoadResult::ReadError},
      {"count of zero hides the records",
       kArchiveValid,
       {{"a", 0, 10, 0}},
       0,
       LoadResult::ReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawListArchive raw(c.flags, c.records, c.count);
    // Offset 0 in a record stands for the data, placed after the index.
    if (c.records[0].offset == 0) {
      raw.PlaceForRecord(0, data);
    } else {
      // A wild offset is kept as it is, and the data go to the end of the file so that it still
      // has contents after the index.
      raw.Place(raw.Bytes().size(), data);
    }
    EXPECT_EQ(ReadFromBytes(raw.Bytes(), "X", "a").result, c.expected);
  }
}

TEST(ArchiveDamage, LyingIndexSizesAndTreeValues) {
  ArchiveWriteOptions options;
  options.layout = ArchiveLayout::Tree;
  options.keyName = "K";
  std::vector<ArchiveMemberBytes> members = {{"ab", Bytes("alpha")}, {"ac", Bytes("beta")}};
  const std::vector<u8> archive = BuildArchive(options, members);
  const u32 key = DeriveArchiveKeys("K").index;
  // The size field lies outside the scrambled index and is XORed with the key on its own, so a
  // changed size below has to be XORed again.
  const u32 indexSize = ReadLe32(&archive[4]) ^ key;

  // Changes to the descrambled index, scrambled again before the read.
  auto patched = [&](auto change) {
    std::vector<u8> bytes = archive;
    // The span points into the copy, so a change may overwrite bytes but must not resize the
    // vector.
    std::span<u8> index(bytes.data() + 8, indexSize);
    DescrambleIndex(index, key);
    change(bytes, index);
    DescrambleIndex(index, key);
    return bytes;
  };
  // Root at 10: one branch 'a' (3 bytes), then the node after 'a' at 14 with NUL-less branches.
  const size_t root = 10;
  // The fixed part is count 4, prefix length 1, width 1 and base 4, which puts the root at 10 and
  // makes an index size of 6 too small. The node after 'a' has two branches, so the first NUL node
  // is at 10 + 4 + 1 + 6 = 21 and its entry number at 23.
  struct Case {
    const char* what;
    std::vector<u8> bytes;
  } cases[] = {
      {"index size past the end",
       [&] {
         std::vector<u8> b = archive;
         WriteLe32(&b[4], 0x7FFFFFF0u ^ key);
         return b;
       }()},
      {"index too small for its fixed part",
       [&] {
         std::vector<u8> b = archive;
         WriteLe32(&b[4], 6u ^ key);
         return b;
       }()},
      {"base outside the index",
       patched([&](auto&, std::span<u8> i) { WriteLe32(&i[6], 0xFFFFFFF0); })},
      {"branch distance outside",
       patched([&](auto&, std::span<u8> i) { WriteLe16(&i[root + 2], 0xFFF0); })},
      {"branch count past the end", patched([&](auto&, std::span<u8> i) {
         i[root] = 255;
         i[root + 1] = 'q';  // so that the walk looks on past the real branch
       })},
      {"prefix longer than the index", patched([&](auto&, std::span<u8> i) { i[4] = 255; })},
      {"entry number outside", patched([&](auto&, std::span<u8> i) {
         // The node after "a": branches 'b' and 'c', each leading to a NUL node.
         const size_t nulNode = root + 4 + 1 + 2 * 3;
         WriteLe16(&i[nulNode + 2], 0x7FFF);
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LoadResult r = ReadFromBytes(c.bytes, "K", "ab").result;
    EXPECT_EQ(r, LoadResult::ReadError);
    MemoryArchiveSource source(c.bytes);
    std::shared_ptr<const ArchiveIndex> index;
    // Some damage is noticed when the index is opened and some only when the tree is walked. If
    // the index opens, the listing has to report the problem and not drop the entry silently.
    if (ReadArchiveIndex(source, "K", index) == LoadResult::Loaded) {
      EXPECT_FALSE(index->List().problems.empty());
    }
  }
  EXPECT_EQ(DataOf(ReadFromBytes(archive, "K", "ac")), Bytes("beta"));
}

TEST(ArchiveDamage, RandomMutationsGiveResultCodes) {
  // The seed is fixed and the generator's sequence is set by the standard, so the round number in
  // a failure message leads back to the same damaged bytes.
  std::mt19937 random(42);
  for (const auto& [what, archive] : DamageSubjects()) {
    SCOPED_TRACE(what);
    for (int round = 0; round < 1500; ++round) {
      std::vector<u8> bytes = archive;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int f = 0; f < flips; ++f) {
        // Mostly the header and the index, where the damage changes the most.
        const size_t limit = random() % 4 == 0 ? bytes.size() : std::min<size_t>(bytes.size(), 400);
        // Flips one bit. Two flips can hit the same bit and cancel out, or fall where nothing
        // reads, so Loaded remains a valid result.
        bytes[random() % limit] ^= static_cast<u8>(1u << (random() % 8));
      }
      for (const char* name : {"MAIN.SOB", "story.txt", "b"}) {
        const LoadResult r = ReadFromBytes(bytes, "K", name).result;
        // NotFound is allowed here, unlike after truncation, because a flip can change the magic
        // or the flags.
        ASSERT_TRUE(IsDamageResult(r) || r == LoadResult::NotFound) << round;
      }
      MemoryArchiveSource source(bytes);
      std::shared_ptr<const ArchiveIndex> index;
      if (ReadArchiveIndex(source, "K", index) == LoadResult::Loaded) {
        // Also reads entries taken from the damaged index, whose offsets and sizes may be wild.
        // What matters is that each read returns, not what it returns.
        for (const ArchiveIndex::Member& m : index->List().members) {
          (void)ReadArchiveEntry(source, *index, m.entry);
        }
      }
    }
  }
}

// A streamed member is read straight from the archive, so its stored bytes must already be the
// final ones. Anything that needs a step after reading gives NotStreamable, even the head XOR,
// which changes no more than 16 bytes.
TEST(ArchiveStreaming, RefusesWhatNeedsDecoding) {
  const std::vector<u8> noise = testing::Noise(3000, 5);
  std::vector<ArchiveMemberBytes> members = {{"raw.wav", noise},
                                             {"packed.txt", Bytes(std::string(500, 'z'))}};
  auto find = [&](const ArchiveWriteOptions& options, const char* name, ArchiveEntry& entry) {
    const std::vector<u8> archive = BuildArchive(options, members);
    MemoryArchiveSource source(archive);
    return FindStreamableMember(source, "K", name, entry);
  };
  ArchiveWriteOptions plain;
  ArchiveWriteOptions nibble;
  nibble.nibble = true;
  ArchiveWriteOptions head;
  head.headXor = true;
  ArchiveWriteOptions prefixed;
  prefixed.layout = ArchiveLayout::Tree;
  prefixed.keyName = "K";
  prefixed.compression = MemberCompression::Store;
  // Copied before the prefix is set, so the two tree cases differ in the prefix alone.
  ArchiveWriteOptions tree = prefixed;
  // Both members must begin with the prefix or the writer would refuse the archive. The lambda
  // refers to members, so this change reaches the archives built later.
  members[1].bytes[0] = noise[0];
  prefixed.prefix = {noise[0]};
  struct Case {
    const char* what;
    // A reference, so the option objects above must outlive the table.
    const ArchiveWriteOptions& options;
    const char* name;
    StreamResult expected;
  } cases[] = {
      {"stored member", plain, "RAW.WAV", StreamResult::Opened},
      {"tree layout", tree, "raw.wav", StreamResult::Opened},
      {"compressed member", plain, "packed.txt", StreamResult::NotStreamable},
      {"nibble transform", nibble, "raw.wav", StreamResult::NotStreamable},
      {"head XOR", head, "raw.wav", StreamResult::NotStreamable},
      {"prefix", prefixed, "raw.wav", StreamResult::NotStreamable},
      {"no such member", plain, "other.wav", StreamResult::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveEntry entry;
    EXPECT_EQ(find(c.options, c.name, entry), c.expected);
    if (c.expected == StreamResult::Opened) {
      // The noise does not shrink, so it is stored at its full 3000 bytes even where compression
      // is allowed.
      EXPECT_EQ(entry.storedSize, noise.size());
    }
  }
  std::vector<u8> badMagic = BuildArchive(plain, members);
  badMagic[0] = 'X';
  MemoryArchiveSource source(badMagic);
  ArchiveEntry entry;
  // A file that is no archive gives NotStreamable, whereas a member missing from a sound archive
  // gives Failed.
  EXPECT_EQ(FindStreamableMember(source, "K", "raw.wav", entry), StreamResult::NotStreamable);
}

}  // namespace
}  // namespace orb
