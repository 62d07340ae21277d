#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SystemCallFixture.h"
#include "bindings/PendingFunctions.h"
#include "common/Diagnostics.h"
#include "script/SystemFunctionList.h"

namespace orb {
namespace {

constexpr const char* kBegin =
    "<!-- pending-functions begin: generated from engine/bindings/PendingFunctions.h -->\n";
constexpr const char* kEnd = "<!-- pending-functions end -->";

// The README's list of what is not built yet is the one PendingFunctions.h gives; a change to the
// groups that leaves the README behind fails here with the block to paste.
TEST(PendingFunctionsTest, TheReadmeListsWhatIsNotBuiltYet) {
  std::ifstream in(ORB_SOURCE_DIR "/README.md", std::ios::binary);
  ASSERT_TRUE(in) << ORB_SOURCE_DIR "/README.md";
  std::string readme(std::istreambuf_iterator<char>(in), {});
  size_t begin = readme.find(kBegin);
  size_t end = readme.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << "README.md has no marked list of pending functions";
  ASSERT_NE(end, std::string::npos);
  ASSERT_LT(begin, end);
  begin += std::string(kBegin).size();
  std::string expected = PendingFunctionsList();
  EXPECT_EQ(readme.substr(begin, end - begin), expected)
      << "replace README.md's block between the pending-functions marks with:\n"
      << expected;
  // Every pending function is in exactly one listed group.
  size_t names = 0;
  for (const PendingFunctionGroup& group : PendingFunctionGroups()) names += group.names.size();
  size_t pending = 0;
  for (u32 i = 0; i < kSystemFunctionCount; ++i) pending += IsPendingSystemFunction(i) ? 1 : 0;
  EXPECT_EQ(names, pending);
  EXPECT_NE(expected.find("- Main window commands without an action: "), std::string::npos) << expected;
}

class PendingStubTest : public test::SystemCallTest {};

TEST_F(PendingStubTest, AStubNamesItselfOnceAndStillAnswersZero) {
  std::vector<std::string> reports;
  SetProblemSink([&reports](std::string_view text) { reports.emplace_back(text); });
  ForgetPendingReports();
  ASSERT_TRUE(IsPendingSystemFunction(IndexOf(SystemFunctionId::MainCommand32720)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(SystemFunctionId::MainCommand32720, {0}), 0u);
  EXPECT_EQ(Call(SystemFunctionId::MainCommand32721, {}), 0u);
  SetProblemSink({});
  EXPECT_EQ(reports, (std::vector<std::string>{"MainCommand32720 (298) is not implemented yet",
                                               "MainCommand32721 (297) is not implemented yet"}));
}

}  // namespace
}  // namespace orb
