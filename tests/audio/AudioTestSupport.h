#pragma once

// Builders for the sound tests: WAVE files with any field set to anything, MPEG frame headers, a
// game folder in a temporary directory, and running the reference tool (sox) without a shell.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "audio/SoundSource.h"
#include "common/Spawn.h"
#include "common/Types.h"


namespace orb::testing {

namespace fs = std::filesystem;

inline void Append(std::vector<u8>& out, std::string_view id) {
  out.insert(out.end(), id.begin(), id.end());
}
inline void Append16(std::vector<u8>& out, u32 v) {
  out.push_back(static_cast<u8>(v));
  out.push_back(static_cast<u8>(v >> 8));
}
inline void Append32(std::vector<u8>& out, u32 v) {
  Append16(out, v & 0xFFFF);
  Append16(out, v >> 16);
}
inline void AppendChunk(std::vector<u8>& out, std::string_view id, const std::vector<u8>& body,
                        std::optional<u32> claimedSize = std::nullopt) {
  Append(out, id);
  Append32(out, claimedSize.value_or(static_cast<u32>(body.size())));
  out.insert(out.end(), body.begin(), body.end());
}

struct FormatFields {
  u16 tag = 1;
  u16 channels = 2;
  u32 rate = 44100;
  u32 avgBytes = 176400;
  u16 blockAlign = 4;
  u16 bits = 16;
};
inline std::vector<u8> FormatChunk(const FormatFields& f, size_t size = 16) {
  std::vector<u8> body;
  Append16(body, f.tag);
  Append16(body, f.channels);
  Append32(body, f.rate);
  Append32(body, f.avgBytes);
  Append16(body, f.blockAlign);
  Append16(body, f.bits);
  body.resize(size, 0);
  return body;
}

inline std::vector<u8> Riff(const std::vector<u8>& chunks) {
  std::vector<u8> out;
  Append(out, "RIFF");
  Append32(out, static_cast<u32>(chunks.size() + 4));
  Append(out, "WAVE");
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

// A PCM WAVE file: a format chunk and the data.
inline std::vector<u8> PcmWave(const FormatFields& f, const std::vector<u8>& data) {
  std::vector<u8> chunks;
  AppendChunk(chunks, "fmt ", FormatChunk(f));
  AppendChunk(chunks, "data", data);
  return Riff(chunks);
}

// Bytes counting up, so any piece of data shows where it came from.
inline std::vector<u8> Ramp(size_t size) {
  std::vector<u8> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>(i * 7 + i / 251);
  return bytes;
}

inline void WriteFile(const fs::path& path, const std::vector<u8>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<u8> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/orb-audio-XXXXXX";
    if (mkdtemp(pattern)) {
      char real[PATH_MAX];
      if (realpath(pattern, real)) m_path = real;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

// Runs a program found in PATH with exactly these arguments, its output discarded; its exit
// status, or -1 when it could not be started.
inline int RunTool(const std::vector<std::string>& arguments) {
  return RunProgramToEnd(arguments, ProgramLookup::SearchPath, ChildStreams::Discarded);
}

inline bool ToolAvailable(const std::string& name) {
  return RunTool({name, "--version"}) == 0;
}

// Everything a source gives, read in pieces of chunk bytes; stops after maxReads calls so a
// source that never ends fails the test instead of hanging it.
inline std::vector<u8> ReadAll(SoundSource& source, size_t chunk, size_t maxReads = 100000) {
  std::vector<u8> out;
  std::vector<u8> buffer(chunk);
  for (size_t i = 0; i < maxReads && !source.IsEnd(); ++i) {
    const s32 got = source.Read(buffer);
    if (got < 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  EXPECT_TRUE(source.IsEnd()) << "the source did not reach its end";
  return out;
}

// The result of one Read of n bytes.
inline s32 ReadCount(SoundSource& source, size_t n) {
  std::vector<u8> buffer(n);
  return source.Read(buffer);
}

inline std::vector<s16> Samples(const std::vector<u8>& bytes) {
  std::vector<s16> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace orb::testing
