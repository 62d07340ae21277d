// Arbitrary bytes as the engine configuration file and as the settings store's text: both parsers
// answer with a result, never a crash.

#include <string_view>

#include "settings/Config.h"
#include "settings/SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)orb::ParseConfig(std::span<const uint8_t>(data, size));
  (void)orb::ParseStoreText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
