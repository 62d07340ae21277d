#pragma once

// The volume mixer: the four channels the player sets (Main, WAVE, MIDI, CD) with a mute each,
// over the lines of a platform mixer. One object serves the whole process: it is made before the
// application starts and, when asked to, puts back the levels it found once the application has
// ended.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/MixerHardware.h"
#include "common/Types.h"

namespace orb {

// A line index, choice or list position that names nothing.
inline constexpr u8 kNoMixerLine = 255;
inline constexpr u32 kMixerChannelCount = 4;

struct MixerLine {
  u32 volumeControlId = 0;
  u32 volumeItemCount = 0;
  // Values the control takes: 1 when uniform, else the line's channels; times the items when it
  // has several. 0 = no volume control.
  u32 volumeValueCount = 0;
  u32 muteControlId = 0;
  u32 muteItemCount = 0;
  u32 muteValueCount = 0;  // as for the volume; 0 = no mute control
  MixerLevel initialLevel = 0;  // read when the mixer was opened
  MixerLevel currentLevel = 0;  // the level last stored for the line
  u8 initialMute = 0;
  u8 currentMute = 0;
  u8 listPosition = 0;  // in the dialog's choice lists; 255 = not listed
  // The platform's full line name, kept only for lines the player can choose.
  std::optional<std::string> name;
};

enum class MixerOpenResult : u32 {
  Opened = 0,
  NoDevice = 1,    // no mixer device, or no usable line
  OpenFailed = 2,  // the device did not open
  NoMemory = 3,    // no memory for the line table
};

// The volume dialog's view of the mixer: what it shows when it opens, and after a change.
struct MixerDialogView {
  std::array<MixerLevel, kMixerChannelCount> levels{};
  std::array<u8, kMixerChannelCount> mutes{};
  std::array<bool, kMixerChannelCount> shown{};  // the channel's line is usable and was read
  // The choice lists after their first item ("標準"): the named lines in table order.
  std::vector<std::string> listNames;
  u8 midiItem = 0;  // the item selected in the MIDI list (0 = "標準")
  u8 cdItem = 0;
};

// Every operation may be called from any thread: one lock keeps the table and the hardware calls
// in order, so a CD fade's steps and the dialog's changes land one after the other in the order
// they were made (the fade's last step, its restore, wins over a change made during the fade).
class VolumeMixer final : public MainLineControl {
 public:
  // Opens the mixer at once and reads every line twice: into its initial and its current values.
  // hardware may be null (no mixer at all).
  explicit VolumeMixer(std::unique_ptr<MixerHardware> hardware);
  // Puts the initial levels back when restore at exit is set.
  ~VolumeMixer();
  VolumeMixer(const VolumeMixer&) = delete;
  VolumeMixer& operator=(const VolumeMixer&) = delete;

  void ResetMixer();
  [[nodiscard]] MixerOpenResult OpenMixer();

  // There is a mixer: the line table exists.
  bool HaveMixer() const;
  u8 LineCount() const;
  // A copy of a line's entry (for tests and the dialog); nullopt for an index at or above the count.
  std::optional<MixerLine> Line(u8 index) const;
  u8 MainLine() const;
  u8 WaveLine() const;
  u8 SynthesizerLine() const;
  u8 CdLine() const;

  [[nodiscard]] bool ReadLine(u8 index, MixerLevel& level, u8& mute);
  [[nodiscard]] bool SetLineLevel(u8 index, MixerLevel level, bool store);
  [[nodiscard]] bool SetLineMute(u8 index, u8 mute);
  // The line of a channel (0 Main, 1 WAVE, 2 MIDI, 3 CD); 255 or any index at or above the count
  // means none.
  u8 ChannelLine(u32 channel) const;
  [[nodiscard]] bool SetChannel(u32 channel, MixerLevel level, u8 mute);
  [[nodiscard]] bool GetChannel(u32 channel, MixerLevel& level, u8& mute) const;

  // The line choices for MIDI and for CD, as the settings store them (255 = "標準").
  u8 MidiChoice() const;
  u8 CdChoice() const;
  void SetMidiChoice(u8 choice);
  void SetCdChoice(u8 choice);

  bool RestoreAtExit() const;
  void SetRestoreAtExit(bool restore);

  // The volume dialog. Opening numbers the listed lines and reads the shown channels from the
  // hardware; each change applies at once, and nothing is undone when the dialog closes.
  [[nodiscard]] MixerDialogView OpenDialogView();
  // The channel's line takes level (stored) or mute.
  void DialogSetLevel(u32 channel, MixerLevel level);
  void DialogSetMute(u32 channel, u8 mute);
  // Item 0 is "標準"; item k the line listed at position k. Choosing the other list's line resets
  // that list to "標準". Gives the view with the MIDI and CD channels read again.
  [[nodiscard]] MixerDialogView DialogChooseMidi(u8 item);
  [[nodiscard]] MixerDialogView DialogChooseCd(u8 item);
  // The dialog's final view, applied whole: how a replayed answer brings the levels the player
  // left.
  void ApplyDialogView(const MixerDialogView& view);

  // MainLineControl, for the CD fades.
  bool FadeableLevel(u32& level) override;
  void SetLevelUnstored(u32 level) override;

 private:
  bool Usable(u8 index) const { return index < m_lines.size(); }
  void ReadLineControls(const MixerLineInfo& info, u8 index);
  bool ReadLineLocked(u8 index, MixerLevel& level, u8& mute);
  bool SetLineLevelLocked(u8 index, MixerLevel level, bool store);
  bool SetLineMuteLocked(u8 index, u8 mute);
  u8 ChannelLineLocked(u32 channel) const;
  // Gives the listed lines positions 1, 2, ... in table order; their names in that order.
  std::vector<std::string> NumberListedLines();
  u8 LineAtListPosition(u8 item) const;
  u8 ListPositionOf(u8 choice) const;
  void RefreshView(MixerDialogView& view, u32 firstChannel);
  MixerDialogView ChooseLocked(u8 item, bool midi);

  mutable std::recursive_mutex m_lock;
  std::unique_ptr<MixerHardware> m_hardware;
  bool m_open = false;    // the mixer handle
  bool m_table = false;   // the line table exists
  std::vector<MixerLine> m_lines;
  u8 m_mainLine = kNoMixerLine;
  u8 m_waveLine = kNoMixerLine;
  u8 m_synthesizerLine = kNoMixerLine;
  u8 m_cdLine = kNoMixerLine;
  u8 m_midiChoice = kNoMixerLine;
  u8 m_cdChoice = kNoMixerLine;
  bool m_restoreAtExit = true;
};

}  // namespace orb
