#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "SystemFunctionNotes.h"
#include "common/AtomicFile.h"

namespace orb::tool {
namespace {

// The committed reference is what the generator gives from the list and its notes, so neither can
// change without the other. ORB_UPDATE_GOLDEN=1 rewrites it after a deliberate change.
TEST(SystemFunctionsDoc, CommittedReferenceMatchesTheList) {
  std::string error;
  const std::string generated = SystemFunctionsMarkdown(error);
  ASSERT_FALSE(generated.empty()) << error;
  if (std::getenv("ORB_UPDATE_GOLDEN") != nullptr) {
    std::span<const u8> bytes(reinterpret_cast<const u8*>(generated.data()), generated.size());
    ASSERT_TRUE(WriteFileAtomically(ORB_SYSTEM_FUNCTIONS_DOC, bytes, &error)) << error;
  }
  std::ifstream in(ORB_SYSTEM_FUNCTIONS_DOC, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == generated)
      << ORB_SYSTEM_FUNCTIONS_DOC << " differs from what orbtool --system-functions-doc gives; "
      << "rerun with ORB_UPDATE_GOLDEN=1 after a deliberate change";
}

}  // namespace
}  // namespace orb::tool
