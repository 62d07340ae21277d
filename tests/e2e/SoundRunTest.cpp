// Sound in whole runs of small games: a run without a sound device warns once, honours the
// player's "do not show again" and plays on silently.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Assembler.h"
#include "OrbRun.h"
#include "settings/Config.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using namespace e2e;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SoundRunTest : public ::testing::Test {
 protected:
  SoundRunTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-e2e-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    fs::create_directories(m_root / "game" / "SCRIPT");
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    EngineConfig config;
    config.FeatureFlags &= ~0x0006;  // window only: no first-run screen-mode question
    std::vector<u8> bytes = SerializeConfig(config);
    std::ofstream(m_root / "game" / "SCRIPT" / "ORB.CFG", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~SoundRunTest() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  void Script(const std::string& source) {
    AssembleResult result = Assemble(source, "MAIN.orbasm", {});
    ASSERT_TRUE(result.Ok()) << (result.errors.empty() ? "" : result.errors.front());
    std::ofstream(m_root / "game" / "SCRIPT" / "MAIN.SOB", std::ios::binary)
        .write(reinterpret_cast<const char*>(result.bytes.data()),
               static_cast<std::streamsize>(result.bytes.size()));
  }
  // A headless run without a sound device: where orb has a way to turn audio off, it is used.
  RunOutput Run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--headless", "--settings-dir", (m_root / "settings").string()};
    if (RunOrb({"--help"}, m_root).out.find("--no-audio") != std::string::npos) {
      args.push_back("--no-audio");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((m_root / "game").string());
    return RunOrb(args, m_root);
  }

  fs::path m_root;
};

// InitSound twice, then every kind of sound call, which all answer without a device.
constexpr const char* kGame = R"(.main
.module MAIN
.var r value temporary 4
    sys InitSound 1, 2, 22, 16 -> r
    sys InitSound 1, 0, 0, 0 -> r
    sys CreateChannels 4
    sys LoadChannel 0, "SE.WAV"
    sys LoadMusicWithLoop "A.WAV", "B.WAV"
    sys PlayChannelLoop -1
    sys FadeChannelIn 0, 500, 1
    sys SetChannelVolume -2, 100
    yield
    sys StopAllChannels
    ret
)";

TEST_F(SoundRunTest, WithoutADeviceTheWarningComesOnceAndTheGamePlaysOn) {
  Script(kGame);
  const std::string warning = "DirectSound";
  RunOutput first = Run();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Count(first.out, warning), 2u) << "asked twice, not ticked: " << first.out;
  EXPECT_NE(first.err.find("the script ended"), std::string::npos) << first.err;
  // Ticked: the second InitSound of the run says nothing, nor does the next run.
  RunOutput ticked = Run({"--suppress-warnings"});
  EXPECT_EQ(ticked.status, 0) << ticked.err;
  EXPECT_EQ(Count(ticked.out, warning), 1u) << ticked.out;
  EXPECT_NE(ticked.out.find("-> OK, not again"), std::string::npos) << ticked.out;
  RunOutput after = Run();
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(Count(after.out, warning), 0u) << after.out;
}

}  // namespace
}  // namespace orb
