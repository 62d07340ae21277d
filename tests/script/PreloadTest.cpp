/*
 * Drives the preload slots through the numbered system functions, and once through `PreloadSet`
 * directly. Slots must be created before anything can be loaded into them, either one file per
 * call or by a background loader that has to be waited for before another can start.
 */
#include "SystemCallFixture.h"

#include "resource/Preload.h"

namespace orb {
namespace {

constexpr u32 kCreate = 56, kPreloadFile = 57, kOption1 = 59, kFree = 61, kInBackground = 62,
              kWait = 63, kData = 64, kSize = 65;

class PreloadTest : public test::SystemCallTest {
 protected:
  // `run` belongs to the base class and outlives `preloads`, so the destructor clears the pointer
  // before the set is destroyed.
  PreloadTest() : preloads(memory, files) { run.preloads = &preloads; }
  ~PreloadTest() override { run.preloads = nullptr; }
  PreloadSet preloads;
};

TEST_F(PreloadTest, SlotsLoadFreeAndRefuse) {
  game.Write("DATA/A.BIN", {1, 2, 3});
  // This function returns 0 on success, 1 for a file that is not found and 4 for a slot that does
  // not exist. The others tested here return 0 for failure.
  EXPECT_EQ(Call(kPreloadFile, {0, Put("DATA\\A.BIN")}), 4u);  // no slots yet
  EXPECT_EQ(Call(kCreate, {0}), 0u);
  EXPECT_EQ(Call(kCreate, {2}), 1u);
  EXPECT_EQ(Call(kPreloadFile, {0, Put("DATA\\A.BIN")}), 0u);
  EXPECT_EQ(Call(kPreloadFile, {1, Put("DATA\\MISSING.BIN")}), 1u);
  EXPECT_EQ(Call(kPreloadFile, {2, Put("DATA\\A.BIN")}), 4u);  // out of range
  u32 data = Call(kData, {0});
  ASSERT_NE(data, 0u);
  EXPECT_EQ(Bytes(data, 3), std::string("\1\2\3", 3));
  EXPECT_EQ(Call(kSize, {0}), 3u);
  EXPECT_EQ(Call(kData, {1}), 0u);
  EXPECT_EQ(Call(kOption1, {0, 5, 6}), 1u);
  EXPECT_EQ(Call(kFree, {0}), 1u);
  EXPECT_EQ(Call(kData, {0}), 0u);
  EXPECT_EQ(Call(kFree, {9}), 0u);
}

TEST_F(PreloadTest, BackgroundLoading) {
  game.Write("A.BIN", {7});
  game.Write("B.BIN", {8, 9});
  EXPECT_EQ(Call(kInBackground, {0, 2, Put("A.BIN"), Put("B.BIN")}), 0u);  // no slots
  ASSERT_EQ(Call(kCreate, {3}), 1u);
  // Two files from slot 2 would need slots 2 and 3, but the last of three slots is 2.
  EXPECT_EQ(Call(kInBackground, {2, 2, Put("A.BIN"), Put("B.BIN")}), 0u);  // past the last slot
  EXPECT_EQ(Call(kInBackground, {1, 0}), 0u);                              // nothing to load
  ASSERT_EQ(Call(kInBackground, {1, 2, Put("A.BIN"), Put("B.BIN")}), 1u);
  EXPECT_EQ(Call(kInBackground, {0, 1, Put("A.BIN")}), 0u);  // a loader exists
  // Waiting also gives up the finished loader, so a second wait finds none and returns 0. The
  // sizes and data are read only after this.
  EXPECT_EQ(Call(kWait), 1u);
  EXPECT_EQ(Call(kWait), 0u);
  EXPECT_EQ(Call(kSize, {1}), 1u);
  EXPECT_EQ(Call(kSize, {2}), 2u);
  EXPECT_EQ(Bytes(Call(kData, {2}), 2), std::string("\x08\x09", 2));
}

TEST_F(PreloadTest, LargeJobsFinishAndARecreatedSetStopsItsLoader) {
  std::vector<u8> big(1 << 20, 0x5A);
  for (int i = 0; i < 8; ++i) game.Write("BIG" + std::to_string(i), big);
  ASSERT_TRUE(preloads.Create(9));
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("BIG" + std::to_string(i));
  // Eight files starting at slot 1 fill slots 1 to 8, which is why nine slots were created.
  ASSERT_TRUE(preloads.StartPreload(1, names));
  EXPECT_TRUE(preloads.WaitPreload());
  EXPECT_NE(preloads.SlotData(8), 0u);
  EXPECT_EQ(preloads.SlotSize(8), big.size());
  // Destroying (here: re-creating) a set with a running loader stops it first.
  ASSERT_TRUE(preloads.StartPreload(1, names));
  // The new set has a single slot while the loader was filling slots up to 8, so it must have
  // stopped before the old slots go away.
  EXPECT_TRUE(preloads.Create(1));
  EXPECT_EQ(preloads.SlotData(0), 0u);
}

}  // namespace
}  // namespace orb
