#include "platform/audio/ProgramMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/AtomicFile.h"

namespace orb {
namespace {

// The lines in OutputLine order; the file and the volume dialog name them so.
constexpr const char* kLineNames[kOutputLineCount] = {"Main", "WAVE", "MIDI", "CD"};
constexpr MixerComponent kLineComponents[kOutputLineCount] = {
    MixerComponent::Speakers, MixerComponent::WaveOut, MixerComponent::Synthesizer,
    MixerComponent::CompactDisc};
constexpr const char* kStateHeader = "# orb output lines: volume (0 silent .. 65535 full), mute";
constexpr size_t kMaxStateBytes = 4096;

// Control ids: 2 × line + 1 for the volume, 2 × line + 2 for the mute.
constexpr u32 VolumeId(u32 line) { return 2 * line + 1; }
constexpr u32 MuteId(u32 line) { return 2 * line + 2; }

// The line a control id belongs to and whether it is the mute; false for an unknown id.
bool ControlLine(u32 id, u32& line, bool& mute) {
  if (id == 0 || id > 2 * kOutputLineCount) return false;
  line = (id - 1) / 2;
  mute = (id - 1) % 2 == 1;
  return true;
}

}  // namespace

u32 LineGainOfControlValue(u32 value) {
  if (value >= kFullControlValue) return kFullLineGain;
  double x = static_cast<double>(value) / kFullControlValue;
  return static_cast<u32>(std::lround(x * x * x * kFullLineGain));
}

ProgramMixer::ProgramMixer(std::string stateFile) : m_stateFile(std::move(stateFile)) {}

void ProgramMixer::Attach(AudioOutput* output) {
  std::lock_guard hold(m_lock);
  m_output = output;
  for (u32 line = 0; line < kOutputLineCount; ++line) ApplyLocked(line);
}

void ProgramMixer::ApplyLocked(u32 line) {
  if (!m_output) return;
  const LineState& state = m_lines[line];
  m_output->SetLineGain(static_cast<OutputLine>(line),
                        state.mute ? 0 : LineGainOfControlValue(state.volume));
}

std::string ProgramMixer::FormatState(const Lines& lines) {
  std::string text = std::string(kStateHeader) + "\n";
  for (u32 line = 0; line < kOutputLineCount; ++line) {
    text += std::string(kLineNames[line]) + " " + std::to_string(lines[line].volume) + " " +
            (lines[line].mute ? "1" : "0") + "\n";
  }
  return text;
}

bool ProgramMixer::ParseState(const std::string& text, Lines& lines) {
  Lines read{};
  std::array<bool, kOutputLineCount> seen{};
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    if (row.empty() || row[0] == '#') continue;
    std::istringstream fields(row);
    std::string name, extra;
    long long volume = -1, mute = -1;
    if (!(fields >> name >> volume >> mute) || (fields >> extra)) return false;
    if (volume < 0 || volume > kFullControlValue || (mute != 0 && mute != 1)) return false;
    u32 line = 0;
    while (line < kOutputLineCount && name != kLineNames[line]) ++line;
    if (line == kOutputLineCount || seen[line]) return false;
    seen[line] = true;
    read[line] = {static_cast<u32>(volume), mute == 1};
  }
  for (bool s : seen) {
    if (!s) return false;
  }
  lines = read;
  return true;
}

bool ProgramMixer::Open() {
  std::lock_guard hold(m_lock);
  m_lines = Lines{};
  if (!m_stateFile.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(m_stateFile, ec)) {
      std::ifstream file(m_stateFile, std::ios::binary);
      std::string text;
      if (file) {
        text.resize(kMaxStateBytes + 1);
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(file.gcount()));
      }
      if (!file.is_open() || text.size() > kMaxStateBytes || !ParseState(text, m_lines)) {
        m_lines = Lines{};
        std::fprintf(stderr, "orb: %s: the output lines' levels are damaged; they start at full\n",
                     m_stateFile.c_str());
      }
    }
  }
  m_found = m_lines;
  for (u32 line = 0; line < kOutputLineCount; ++line) ApplyLocked(line);
  return true;
}

void ProgramMixer::Close() {
  std::lock_guard hold(m_lock);
  // Levels as they were found need no writing: a run that changed nothing (or put back what it
  // found, or failed to start) leaves the file, and the settings folder, as they were.
  if (m_stateFile.empty() || m_lines == m_found) return;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(m_stateFile).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  std::string text = FormatState(m_lines);
  std::string error;
  if (!WriteFileAtomically(m_stateFile, {reinterpret_cast<const u8*>(text.data()), text.size()},
                           &error, ReplaceMode::Replace, 0600)) {
    std::fprintf(stderr, "orb: the output lines' levels were not kept: %s\n", error.c_str());
  }
}

bool ProgramMixer::Describe(u32 line, MixerLineInfo& info) const {
  info.lineId = line;
  info.component = kLineComponents[line];
  info.channels = 2;
  info.connections = line == 0 ? kOutputLineCount - 1 : 0;
  info.controls = 2;
  info.name = kLineNames[line];
  return true;
}

bool ProgramMixer::DestinationLine(u32 destination, MixerLineInfo& line) {
  return destination == 0 && Describe(0, line);
}

bool ProgramMixer::SourceLine(u32 destination, u32 source, MixerLineInfo& line) {
  return destination == 0 && source + 1 < kOutputLineCount && Describe(source + 1, line);
}

bool ProgramMixer::LineControls(const MixerLineInfo& line,
                                std::vector<MixerControlInfo>& controls) {
  if (line.lineId >= kOutputLineCount) return false;
  controls = {{MixerControlType::Volume, VolumeId(line.lineId), true, false, 0},
              {MixerControlType::Mute, MuteId(line.lineId), true, false, 0}};
  return true;
}

bool ProgramMixer::ReadUnsigned(u32 controlId, std::span<u32> values) {
  u32 line = 0;
  bool mute = false;
  if (!ControlLine(controlId, line, mute) || mute || values.empty()) return false;
  std::lock_guard hold(m_lock);
  for (u32& v : values) v = m_lines[line].volume;
  return true;
}

bool ProgramMixer::ReadBoolean(u32 controlId, std::span<u32> values) {
  u32 line = 0;
  bool mute = false;
  if (!ControlLine(controlId, line, mute) || !mute || values.empty()) return false;
  std::lock_guard hold(m_lock);
  for (u32& v : values) v = m_lines[line].mute ? 1 : 0;
  return true;
}

bool ProgramMixer::WriteUnsigned(u32 controlId, std::span<const u32> values) {
  u32 line = 0;
  bool mute = false;
  if (!ControlLine(controlId, line, mute) || mute || values.empty()) return false;
  std::lock_guard hold(m_lock);
  // One channel's value stands for all of them.
  m_lines[line].volume = std::min(values[0], kFullControlValue);
  ApplyLocked(line);
  return true;
}

bool ProgramMixer::WriteBoolean(u32 controlId, std::span<const u32> values) {
  u32 line = 0;
  bool mute = false;
  if (!ControlLine(controlId, line, mute) || !mute || values.empty()) return false;
  std::lock_guard hold(m_lock);
  m_lines[line].mute = values[0] != 0;
  ApplyLocked(line);
  return true;
}

}  // namespace orb
