#pragma once

#include <memory>
#include <string>

#include "audio/VolumeMixer.h"
#include "platform/audio/ProgramMixer.h"
#include "settings/Settings.h"

namespace orb {

// The volume mixer as the settings store reads and writes it: the two line choices and the four
// channels.
class VolumeMixerSettings final : public MixerSettings {
 public:
  explicit VolumeMixerSettings(VolumeMixer& mixer) : m_mixer(mixer) {}
  u8 LineChoice(u32 line) const override {
    return line == 0 ? m_mixer.MidiChoice() : m_mixer.CdChoice();
  }
  void SetLineChoice(u32 line, u8 choice) override {
    if (line == 0) {
      m_mixer.SetMidiChoice(choice);
    } else {
      m_mixer.SetCdChoice(choice);
    }
  }
  // A channel without a line is saved as full level, not muted; loading it back changes nothing.
  u32 Volume(u32 channel) const override {
    MixerLevel level = 0;
    u8 mute = 0;
    return m_mixer.GetChannel(channel, level, mute) ? level : 0;
  }
  u8 Mute(u32 channel) const override {
    MixerLevel level = 0;
    u8 mute = 0;
    return m_mixer.GetChannel(channel, level, mute) ? mute : 0;
  }
  void RestoreLevel(u32 channel, u32 volume, u8 mute) override {
    (void)m_mixer.SetChannel(channel, volume, mute);
  }

 private:
  VolumeMixer& m_mixer;
};

// The process's volume mixer over the program's own output lines, whose state is kept in
// settingsFolder (nothing is kept when it is empty). Made before the application starts; lines
// points to its hardware, for the run's audio output to attach to.
struct ProcessMixer {
  ProgramMixer* lines = nullptr;
  std::unique_ptr<VolumeMixer> mixer;
};
ProcessMixer MakeProcessMixer(const std::string& settingsFolder);

}  // namespace orb
