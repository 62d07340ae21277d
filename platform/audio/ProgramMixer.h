#pragma once

// The program's own mixer hardware for the volume mixer: one speaker destination standing for
// the Main line, with the WAVE, MIDI and CD lines as its sources, each with a volume and a mute
// control. The levels are gains of the program's own output lines (AudioOutput::SetLineGain);
// the desktop's and the sound card's volume are never touched. So that the levels behave as a
// sound card's would (what a run leaves stays for the next one, unless the volume mixer puts back
// what it found), the lines' state is kept in a small file between runs.

#include <array>
#include <mutex>
#include <string>

#include "audio/AudioDevice.h"
#include "audio/MixerHardware.h"

namespace orb {

// The file in the settings folder that keeps the lines' state.
inline constexpr const char* kOutputLinesFileName = "output-lines.txt";
// A volume control's full value: the line's full gain.
inline constexpr u32 kFullControlValue = 65535;

// The gain of a volume control value: a cube, so that the slider's travel sounds even (half way
// is about -18 dB, a tenth of the way about -60 dB) rather than crowding the audible change
// into its last part as a straight line would. 0 is silent, 65535 full.
u32 LineGainOfControlValue(u32 value);

class ProgramMixer final : public MixerHardware {
 public:
  // stateFile: the file that keeps the lines' state between runs; empty keeps nothing.
  explicit ProgramMixer(std::string stateFile);

  // The output the lines' gains go to from now on: it gets every line's gain at once. Null
  // detaches it (before it goes away). Any thread.
  void Attach(AudioOutput* output);

  u32 DeviceCount() override { return 1; }
  // Reads the state file: full levels without one; a damaged one also gives full levels, with a
  // line on standard error.
  bool Open() override;
  // Writes the state file when the lines differ from what Open found (a failure is said on
  // standard error).
  void Close() override;
  u32 DestinationCount() override { return 1; }
  bool DestinationLine(u32 destination, MixerLineInfo& line) override;
  bool SourceLine(u32 destination, u32 source, MixerLineInfo& line) override;
  bool LineControls(const MixerLineInfo& line, std::vector<MixerControlInfo>& controls) override;
  bool ReadUnsigned(u32 controlId, std::span<u32> values) override;
  bool ReadBoolean(u32 controlId, std::span<u32> values) override;
  bool WriteUnsigned(u32 controlId, std::span<const u32> values) override;
  bool WriteBoolean(u32 controlId, std::span<const u32> values) override;

  // The state file's text for these lines, and its reading: false for a damaged text.
  struct LineState {
    u32 volume = kFullControlValue;
    bool mute = false;
    bool operator==(const LineState&) const = default;
  };
  using Lines = std::array<LineState, kOutputLineCount>;
  static std::string FormatState(const Lines& lines);
  [[nodiscard]] static bool ParseState(const std::string& text, Lines& lines);

 private:
  bool Describe(u32 line, MixerLineInfo& info) const;
  void ApplyLocked(u32 line);

  std::mutex m_lock;
  std::string m_stateFile;
  Lines m_lines{};
  Lines m_found{};  // as Open read them
  AudioOutput* m_output = nullptr;
};

}  // namespace orb
