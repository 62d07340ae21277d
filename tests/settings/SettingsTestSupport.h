#pragma once

// A temporary settings folder and a recording mixer, shared by the settings tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "settings/SettingsStore.h"

namespace orb::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orb-settings-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    m_root = made ? made : pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Root() const { return m_root.string(); }
  // The folder the settings of one key live in; not created until something is saved.
  std::string Store() const { return (m_root / "store").string(); }
  std::string StoreFile() const { return (m_root / "store" / kStoreFileName).string(); }

  void WriteStoreFile(std::string_view text) const {
    std::filesystem::create_directories(Store());
    std::ofstream out(StoreFile(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string ReadStoreFile() const {
    std::ifstream in(StoreFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path m_root;
};

// Remembers what the settings code handed it and answers with what a test set.
class FakeMixer final : public MixerSettings {
 public:
  struct Restored {
    u32 channel;
    u32 volume;
    u8 mute;
    bool operator==(const Restored&) const = default;
  };

  u8 LineChoice(u32 line) const override { return lines[line]; }
  void SetLineChoice(u32 line, u8 choice) override { lines[line] = choice; }
  u32 Volume(u32 channel) const override { return volumes[channel]; }
  u8 Mute(u32 channel) const override { return mutes[channel]; }
  void RestoreLevel(u32 channel, u32 volume, u8 mute) override {
    restored.push_back({channel, volume, mute});
  }

  u8 lines[2] = {};
  u32 volumes[4] = {};
  u8 mutes[4] = {};
  std::vector<Restored> restored;
};

}  // namespace orb::test
