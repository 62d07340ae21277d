#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "AnimText.h"
#include "Commands.h"

namespace orb::tool {
namespace {

// Random but valid animations: every reference inside its table, names with every byte but NUL,
// and command tables that entries share, skip or take out of order now and then.
AnimationData RandomAnimation(std::mt19937& random) {
  auto pick = [&](u32 n) { return static_cast<u32>(random() % n); };
  auto name = [&] {
    std::string s;
    for (u32 k = pick(12); k > 0; --k) s += static_cast<char>(1 + pick(255));
    return s;
  };
  AnimationData data;
  data.slotsPerHalf = 1 + pick(5);
  data.trackSurfaces1 = 1 + pick(3);
  data.trackSurfaces2 = 1 + pick(3);
  for (auto* sets : {&data.imageSets1, &data.imageSets2}) {
    u32 limit = sets == &data.imageSets1 ? data.trackSurfaces1 : data.trackSurfaces2;
    for (u32 n = pick(3); n > 0; --n) {
      AnimationImageSet set;
      for (u32 f = pick(limit + 1); f > 0; --f) {
        set.files.push_back(name());
        set.keyX.push_back(static_cast<s16>(random()));
        set.keyY.push_back(static_cast<s16>(random()));
      }
      for (u32 f = pick(4); f > 0; --f) {
        set.frames.push_back(TrackFrame{pick(limit), static_cast<u32>(random()),
                                        static_cast<s32>(random()), static_cast<s32>(random())});
      }
      sets->push_back(set);
    }
  }
  for (u32 n = pick(4); n > 0; --n) {
    AnimationSequence seq;
    for (u32 f = pick(data.slotsPerHalf + 1); f > 0; --f) seq.files.push_back(name());
    for (u32 c = pick(5); c > 0; --c) {
      AnimationCommand command;
      u8 codes[] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 15, 200};
      command.code = codes[pick(sizeof codes)];
      for (s16& p : command.p) p = pick(3) == 0 ? static_cast<s16>(random()) : 0;
      if (pick(8) == 0) command.unused = static_cast<u8>(1 + pick(255));
      seq.commands.push_back(command);
    }
    bool shuffled = pick(3) == 0;
    u32 nextCommand = 0;
    for (u32 e = pick(8); e > 0; --e) {
      if (!seq.files.empty() && pick(2) == 0) {
        seq.entries.push_back(AnimationEntry{
            static_cast<s32>(pick(static_cast<u32>(seq.files.size()))), static_cast<u32>(random()),
            static_cast<s32>(random()), static_cast<s32>(random())});
      } else if (!seq.commands.empty()) {
        u32 command = shuffled ? pick(static_cast<u32>(seq.commands.size())) : nextCommand;
        if (command >= seq.commands.size()) continue;
        ++nextCommand;
        seq.entries.push_back(AnimationEntry{shuffled ? -1 - static_cast<s32>(pick(4)) : -1,
                                             command, shuffled ? static_cast<s32>(pick(3)) : 0, 0});
      }
    }
    data.sequences.push_back(seq);
  }
  return data;
}

TEST(AnimTextTest, DumpAndBuildGiveTheFileBackByteForByte) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<u8> file = WriteAnimation(RandomAnimation(random));
    AnimationData parsed;
    ASSERT_EQ(ParseAnimation(file, parsed), AnimationParseResult::Ok);
    std::string text = AnimationToText(parsed);
    std::string error;
    std::optional<AnimationData> back = AnimationFromText(text, error);
    ASSERT_TRUE(back) << error << "\n" << text;
    ASSERT_EQ(WriteAnimation(*back), file) << text;
  }
}

TEST(AnimTextTest, TheTextNamesCommandsAndTheirParameters) {
  const char* text =
      "animation slots-per-half=2 track1-surfaces=1 track2-surfaces=0\n"
      "track1-set\n"
      "  file \"EYE.OLG\" key-x=1 key-y=0\n"
      "  frame surface=0 duration=100 x=3 y=4\n"
      "end\n"
      "sequence  # 0\n"
      "  file \"A\\x82\\xA0.OLG\"\n"
      "  fade-from-black duration=500\n"
      "  show file=0 duration=100 x=0 y=0\n"
      "  loop-end back=1\n"
      "  load-track1-set set=0\n"
      "  track1 mode=0 parameter=3\n"
      "  pan-view frames=1 step-x=4 end-x=640 width=32 height=16\n"
      "  command-13 p4=9\n"
      "end\n";
  std::string error;
  std::optional<AnimationData> data = AnimationFromText(text, error);
  ASSERT_TRUE(data) << error;
  ASSERT_EQ(data->sequences.size(), 1u);
  const AnimationSequence& s = data->sequences[0];
  EXPECT_EQ(s.files[0], "A\x82\xA0.OLG");
  ASSERT_EQ(s.commands.size(), 6u);
  EXPECT_EQ(s.commands[0].code, 2);
  EXPECT_EQ(s.commands[0].P(1), 500);
  EXPECT_EQ(s.commands[4].P(6), 640);
  EXPECT_EQ(s.commands[4].P(10), 32);
  EXPECT_EQ(s.commands[5].code, 13);
  EXPECT_EQ(s.commands[5].P(4), 9);
  EXPECT_EQ(s.entries[1], (AnimationEntry{0, 100, 0, 0}));
  EXPECT_EQ(s.entries[2], (AnimationEntry{-1, 1, 0, 0}));
  std::string dumped = AnimationToText(*data);
  EXPECT_NE(dumped.find("  track1 mode=0 parameter=3\n"), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("command-13 p4=9"), std::string::npos) << dumped;
}

TEST(AnimTextTest, TheDemosAnimationBuilds) {
  std::ifstream in(ORB_TOOL_FIXTURES "/../../../games/demo/anim/lanterns.txt", std::ios::binary);
  ASSERT_TRUE(in);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string error;
  std::optional<AnimationData> data = AnimationFromText(text, error);
  ASSERT_TRUE(data) << error;
  AnimationData back;
  EXPECT_EQ(ParseAnimation(WriteAnimation(*data), back), AnimationParseResult::Ok);
  EXPECT_EQ(back.sequences.size(), 3u);
}

TEST(AnimTextTest, MistakesNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"wobble\n", "1: unknown keyword 'wobble'"},
      {"sequence\n  show file=0 duration=1\nend\n", "2: show takes file= duration= x= y="},
      {"sequence\n  fade-to-black length=3\nend\n",
       "2: 'length' is not a parameter of fade-to-black"},
      {"sequence\n  brightness level=40000\nend\n", "2: '40000' does not fit 16 bits"},
      {"sequence\n  file \"A.OLG\n", "2: a name without its closing quote"},
      {"sequence\n", "1: the last block has no end"},
      {"track1-set\n  show file=0 duration=1 x=0 y=0\nend\n",
       "2: a track set holds file and frame lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(AnimationFromText(c.text, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(AnimTextTest, TheCommandWritesAndPrintsFiles) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orb_anim_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = [&](const char* name) { return (dir / name).string(); };
  std::ofstream(path("a.txt"))
      << "animation slots-per-half=1 track1-surfaces=0 track2-surfaces=0\n"
         "sequence\n  file \"P.OLG\"\n  show file=0 duration=10 x=0 y=0\nend\n";
  std::ofstream(path("bad.txt")) << "sequence\n  show file=1 duration=10 x=0 y=0\nend\n";
  EXPECT_EQ(RunAnim({"build", path("a.txt"), "-o", path("A.OANM")}), kExitOk);
  EXPECT_EQ(RunAnim({"dump", path("A.OANM"), "-o", path("back.txt")}), kExitOk);
  EXPECT_EQ(RunAnim({"build", path("back.txt"), "-o", path("B.OANM")}), kExitOk);
  EXPECT_EQ(std::filesystem::file_size(path("A.OANM")), std::filesystem::file_size(path("B.OANM")));
  // A frame naming a file the sequence lacks is what the player refuses.
  EXPECT_EQ(RunAnim({"build", path("bad.txt"), "-o", path("C.OANM")}), kExitFailure);
  EXPECT_FALSE(std::filesystem::exists(path("C.OANM")));
  EXPECT_EQ(RunAnim({"dump", path("a.txt")}), kExitFailure);
  EXPECT_EQ(RunAnim({"build", path("a.txt")}), kExitUsage);
  EXPECT_EQ(RunAnim({"play", path("a.txt")}), kExitUsage);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orb::tool
