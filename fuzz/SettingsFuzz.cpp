// Arbitrary bytes as the engine configuration file and as the settings store's text: both parsers
// answer with a result, never a crash, and whatever they read survives being written and read
// again.

#include <cstdlib>
#include <string_view>

#include "settings/Config.h"
#include "settings/SettingsStore.h"

namespace {

bool SameConfig(const orb::EngineConfig& a, const orb::EngineConfig& b) {
  return a.FeatureFlags == b.FeatureFlags && a.SoundOptionFlags == b.SoundOptionFlags &&
         a.Title == b.Title && a.InfoLine1 == b.InfoLine1 && a.InfoLine2 == b.InfoLine2 &&
         a.InfoLine3 == b.InfoLine3 && a.WebAddress == b.WebAddress;
}

bool SameValues(const orb::StoreContents& a, const orb::StoreContents& b) {
  if (a.values.size() != b.values.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const orb::StoreValue& x = a.values[i];
    const orb::StoreValue& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const orb::ConfigParse config = orb::ParseConfig(std::span<const uint8_t>(data, size));
  if (config.result == orb::ConfigResult::Read) {
    // Every string read fits a length byte, so the writer never refuses one.
    const orb::ConfigParse again = orb::ParseConfig(orb::SerializeConfig(config.config));
    if (again.result != orb::ConfigResult::Read || !SameConfig(again.config, config.config))
      std::abort();
  }
  const orb::StoreContents store =
      orb::ParseStoreText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!SameValues(orb::ParseStoreText(orb::FormatStoreText("Fuzz", store)), store)) std::abort();
  return 0;
}
