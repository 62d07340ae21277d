#pragma once

// The small games the end-to-end runs play: a scratch folder holding the game folder, its
// configuration and assembled script, the settings folder, and the run's own files; plus the
// 16-bit WAVE files such games play and the --audio-out mix read back.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Assembler.h"
#include "OrbRun.h"
#include "common/Types.h"
#include "settings/Config.h"

namespace orb::e2e {

// A configuration offering the window only, so no first-run screen-mode question joins the output.
inline EngineConfig WindowOnlyConfig() {
  EngineConfig config;
  config.FeatureFlags &= ~0x0006;
  return config;
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A 44.1 kHz 16-bit stereo WAVE file of interleaved samples; its folder is made if need be.
inline void WriteWave16(const std::filesystem::path& path, const std::vector<s16>& samples) {
  const u32 dataBytes = static_cast<u32>(samples.size() * 2);
  std::vector<u8> wave(44 + dataBytes);
  std::memcpy(&wave[0], "RIFF", 4);
  WriteLe32(&wave[4], 36 + dataBytes);
  std::memcpy(&wave[8], "WAVEfmt ", 8);
  WriteLe32(&wave[16], 16);
  WriteLe16(&wave[20], 1);
  WriteLe16(&wave[22], 2);
  WriteLe32(&wave[24], 44100);
  WriteLe32(&wave[28], 44100 * 4);
  WriteLe16(&wave[32], 4);
  WriteLe16(&wave[34], 16);
  std::memcpy(&wave[36], "data", 4);
  WriteLe32(&wave[40], dataBytes);
  for (size_t i = 0; i < samples.size(); ++i)
    WriteLe16(&wave[44 + 2 * i], static_cast<u16>(samples[i]));
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
}

// The samples after the 44-byte header orb's --audio-out file starts with.
inline std::vector<s16> MixSamples(const std::string& bytes) {
  std::vector<s16> mix(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  for (size_t i = 0; i < mix.size(); ++i) {
    mix[i] = static_cast<s16>(static_cast<u8>(bytes[44 + 2 * i]) |
                              (static_cast<u8>(bytes[45 + 2 * i]) << 8));
  }
  return mix;
}

inline std::vector<s16> ReadMix(const std::filesystem::path& file) {
  return MixSamples(ReadAll(file));
}

// A fixture whose test plays a game in a folder of its own, removed at the end. The folder is
// also XDG_RUNTIME_DIR, so the instance lock lets tests run side by side.
class SmallGame : public ::testing::Test {
 protected:
  explicit SmallGame(const char* prefix = "orb-e2e") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    m_root = mkdtemp(pattern.data());
    std::filesystem::create_directories(Game() / "SCRIPT");
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
  }
  ~SmallGame() override {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }

  std::filesystem::path Game() const { return m_root / "game"; }
  std::filesystem::path SettingsFolder() const { return m_root / "settings"; }

  void WriteConfig(const std::vector<u8>& bytes) {
    std::ofstream(Game() / "SCRIPT" / "ORB.CFG", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  void WriteConfig(const EngineConfig& config) { WriteConfig(SerializeConfig(config)); }

  // Assembles source into the game's SCRIPT folder as MODULE.SOB.
  void Script(const std::string& module, const std::string& source) {
    AssembleResult result = Assemble(source, module + ".orbasm", {});
    ASSERT_TRUE(result.Ok()) << (result.errors.empty() ? "" : result.errors.front());
    std::ofstream(Game() / "SCRIPT" / (module + ".SOB"), std::ios::binary)
        .write(reinterpret_cast<const char*>(result.bytes.data()),
               static_cast<std::streamsize>(result.bytes.size()));
  }
  void Script(const std::string& source) { Script("MAIN", source); }

  // A headless run of the game with its settings in the given folder.
  RunOutput RunIn(const std::filesystem::path& settings, std::vector<std::string> args) {
    args.insert(args.begin(), {"--headless", "--settings-dir", settings.string()});
    args.push_back(Game().string());
    return RunOrb(args, m_root);
  }
  RunOutput Run(std::vector<std::string> args = {}) {
    return RunIn(SettingsFolder(), std::move(args));
  }

  std::filesystem::path m_root;
};

}  // namespace orb::e2e
