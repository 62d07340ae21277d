#include <gtest/gtest.h>

#include <cstring>

#include "AnimationTestSupport.h"
#include "common/ByteVector.h"

namespace orb {
namespace {

using test::AddCommand;
using test::FrameEntry;

// Every record kind with some of each field: two track-1 sets, one track-2 set, two sequences.
AnimationData Sample() {
  AnimationData data;
  data.slotsPerHalf = 3;
  data.trackSurfaces1 = 2;
  data.trackSurfaces2 = 1;
  data.imageSets1.push_back(
      {{"EYE0.OLG", "EYE1.OLG"}, {1, 0}, {2, 0}, {{0, 100, 5, 6}, {1, 80, -5, 7}}});
  data.imageSets1.push_back({{"M.OLG"}, {0}, {0}, {{0, 10, 0, 0}}});
  data.imageSets2.push_back({{"LIP.OLG"}, {-3}, {4}, {}});
  AnimationSequence first;
  first.files = {"A.OLG", "B.OLG", "C.OLG"};
  first.entries = {FrameEntry(0, 100, 1, -2), FrameEntry(2, 0x80000000u)};
  AddCommand(first, 2, {1000});
  AddCommand(first, 7, {1});
  AddCommand(first, 6, {3, -1, 2, 3, 4, 5, 6, 7, 8, 9, -32768});
  first.commands.back().unused = 0x5A;
  AnimationSequence second;
  second.files = {""};
  second.entries = {FrameEntry(0, 5)};
  data.sequences = {first, second};
  return data;
}

TEST(AnimationFileTest, GeneratedFilesRoundTripByteForByte) {
  const AnimationData data = Sample();
  std::vector<u8> file = WriteAnimation(data);
  ASSERT_EQ(std::memcmp(file.data(), "OANM", 4), 0);
  EXPECT_EQ(ReadLe32(&file[4]), 2u);   // S
  EXPECT_EQ(ReadLe32(&file[8]), 2u);   // N1
  EXPECT_EQ(ReadLe32(&file[16]), 3u);  // slotsPerHalf
  AnimationData back;
  ASSERT_EQ(ParseAnimation(file, back), AnimationParseResult::Ok);
  EXPECT_EQ(back, data);
  EXPECT_EQ(WriteAnimation(back), file);
  // The empty file: a header alone.
  AnimationData empty;
  std::vector<u8> header = WriteAnimation(empty);
  EXPECT_EQ(header.size(), kAnimationHeaderSize);
  ASSERT_EQ(ParseAnimation(header, back), AnimationParseResult::Ok);
  EXPECT_EQ(back, empty);
}

TEST(AnimationFileTest, EveryTruncationIsRefusedAndLeavesTheOutputAlone) {
  const std::vector<u8> file = WriteAnimation(Sample());
  AnimationData kept = Sample();
  kept.slotsPerHalf = 77;
  for (size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE(length);
    AnimationData out = kept;
    AnimationParseResult result = ParseAnimation(std::span(file.data(), length), out);
    EXPECT_NE(result, AnimationParseResult::Ok);
    EXPECT_EQ(out, kept);
  }
  // Bytes after the last record are not part of it.
  std::vector<u8> longer = file;
  longer.push_back(0xEE);
  AnimationData out;
  EXPECT_EQ(ParseAnimation(longer, out), AnimationParseResult::Ok);
}

TEST(AnimationFileTest, LyingCountsAndBadFieldsAreRefused) {
  const std::vector<u8> good = WriteAnimation(Sample());
  // Offsets into the sample's image: header fields, then the first set's file count and the
  // first name's length.
  struct Case {
    const char* what;
    size_t offset;
    u32 value;
    AnimationParseResult expected;
  };
  const Case cases[] = {
      {"sequence count", 4, 0xFFFFFFFF, AnimationParseResult::Truncated},
      {"track-1 set count", 8, 0x10000000, AnimationParseResult::Truncated},
      {"track-2 set count", 12, 0x10000000, AnimationParseResult::Truncated},
      {"slots per half", 16, 0x8000, AnimationParseResult::BadLimits},
      {"K1 too large", 20, 0x10000, AnimationParseResult::BadLimits},
      {"K1 below a set's files", 20, 1, AnimationParseResult::BadLimits},
      {"K2 below its set's files", 24, 0, AnimationParseResult::BadLimits},
      {"set file count", 28, 0x40000000, AnimationParseResult::Truncated},
      {"name length", 32, 0xFFFFFFF0, AnimationParseResult::Truncated},
      {"name without its NUL", 32, 8, AnimationParseResult::BadName},
      {"empty name", 32, 0, AnimationParseResult::BadName},
      {"slots below a sequence's files", 16, 2, AnimationParseResult::BadLimits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> file = good;
    WriteLe32(&file[c.offset], c.value);
    AnimationData out;
    EXPECT_EQ(ParseAnimation(file, out), c.expected);
  }
  AnimationData out;
  std::vector<u8> magic = good;
  magic[3] = 'X';
  EXPECT_EQ(ParseAnimation(magic, out), AnimationParseResult::BadMagic);
}

TEST(AnimationFileTest, ReferencesOutsideTheirTablesAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(AnimationData&);
  };
  const Case cases[] = {
      {"frame beyond the sequence's files",
       [](AnimationData& d) { d.sequences[0].entries[1].file = 3; }},
      {"command entry beyond the commands",
       [](AnimationData& d) { d.sequences[0].entries[2].value = 9; }},
      {"track frame beyond the surfaces",
       [](AnimationData& d) { d.imageSets1[0].frames[1].surface = 2; }},
      {"track-1 set that does not exist",
       [](AnimationData& d) { d.sequences[0].commands[1].p[0] = 2; }},
      {"negative set", [](AnimationData& d) { d.sequences[0].commands[1].p[0] = -1; }},
      {"track-2 set that does not exist",
       [](AnimationData& d) {
         d.sequences[0].commands[1].code = 8;
         d.sequences[0].commands[1].p[0] = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnimationData data = Sample();
    c.spoil(data);
    AnimationData out;
    EXPECT_EQ(ParseAnimation(WriteAnimation(data), out), AnimationParseResult::BadReference);
  }
}

}  // namespace
}  // namespace orb
