// Arbitrary bytes as a file for orbtool save, read with and without a game's variable table and
// printed both ways. Whatever the bytes are, the report is made, and a problem it names lies
// inside the file.

#include <cstdlib>

#include "SaveDump.h"

namespace {

using namespace orb;

// A game value and string, a transient, a system value and a two-byte game value; two modules.
const MainModuleFile& Game() {
  static const MainModuleFile game = [] {
    MainModuleFile file;
    file.variables = {{0, 1, 0, 4}, {1, 1, 4, 32}, {2, 1, 8, 4}, {0, 2, 12, 4}, {0, 1, 16, 2}};
    file.names.push_back({std::string("MAIN", 5), 0});
    file.names.push_back({std::string("SUB", 4), 10});
    file.readBitCount = 20;
    return file;
  }();
  return game;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const u8> bytes(data, size);
  const tool::SaveReport withGame = tool::ReadSaveReport(bytes, &Game());
  const tool::SaveReport bare = tool::ReadSaveReport(bytes, nullptr);
  for (const tool::SaveReport* report : {&withGame, &bare}) {
    if (report->problem && !report->problem->inData && report->problem->offset > size) std::abort();
    (void)tool::SaveReportText(*report, "F");
    (void)tool::SaveReportJson(*report, "F");
  }
  (void)tool::SaveReportDiff(withGame, bare);
  return 0;
}
