#include "audio/VolumeMixer.h"

#include <algorithm>
#include <new>

namespace orb {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Values a control takes for one channel.
u32 ValueCount(const MixerControlInfo& control, u32 channels) {
  u32 perItem = control.uniform ? 1 : channels;
  return perItem * (control.multiple ? control.items : 1);
}

}  // namespace

VolumeMixer::VolumeMixer(std::unique_ptr<MixerHardware> hardware)
    : m_hardware(std::move(hardware)) {
  ResetMixer();
  if (OpenMixer() != MixerOpenResult::Opened) {
    ResetMixer();
    return;
  }
  for (u8 i = 0; i < m_lines.size(); ++i) {
    MixerLine& line = m_lines[i];
    (void)ReadLineLocked(i, line.initialLevel, line.initialMute);
    (void)ReadLineLocked(i, line.currentLevel, line.currentMute);
  }
}

VolumeMixer::~VolumeMixer() {
  Lock hold(m_lock);
  if (m_restoreAtExit) {
    for (u8 i = 0; i < m_lines.size(); ++i) {
      (void)SetLineLevelLocked(i, m_lines[i].initialLevel, true);
      (void)SetLineMuteLocked(i, m_lines[i].initialMute);
    }
  }
  ResetMixer();
}

void VolumeMixer::ResetMixer() {
  Lock hold(m_lock);
  m_lines.clear();
  m_lines.shrink_to_fit();
  m_table = false;
  m_mainLine = m_waveLine = m_synthesizerLine = m_cdLine = kNoMixerLine;
  m_midiChoice = m_cdChoice = kNoMixerLine;
  if (m_open && m_hardware) m_hardware->Close();
  m_open = false;
}

MixerOpenResult VolumeMixer::OpenMixer() {
  Lock hold(m_lock);
  ResetMixer();
  if (!m_hardware || m_hardware->DeviceCount() == 0) return MixerOpenResult::NoDevice;
  if (!m_hardware->Open()) return MixerOpenResult::OpenFailed;
  m_open = true;
  u32 destinations = m_hardware->DestinationCount();

  u32 counter = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      if (counter == 0) return MixerOpenResult::NoDevice;
      // The table holds at most 255 lines: 255 itself means "none".
      if (counter > kNoMixerLine) counter = kNoMixerLine;
      try {
        m_lines.assign(counter, MixerLine{});
      } catch (const std::bad_alloc&) {
        return MixerOpenResult::NoMemory;
      }
      m_table = true;
      counter = 0;
    }
    bool fill = pass == 1;
    // Pass 1 stops filling once the table is full; pass 0 counted no more than fits.
    auto room = [&] { return !fill || counter < m_lines.size(); };
    for (u32 d = 0; d < destinations && room(); ++d) {
      MixerLineInfo destination;
      if (!m_hardware->DestinationLine(d, destination) || destination.controls == 0 ||
          destination.component != MixerComponent::Speakers) {
        continue;
      }
      if (fill && m_mainLine == kNoMixerLine) {
        ReadLineControls(destination, static_cast<u8>(counter));
        m_mainLine = static_cast<u8>(counter);
      }
      ++counter;
      for (u32 s = 0; s < destination.connections && room(); ++s) {
        MixerLineInfo source;
        if (!m_hardware->SourceLine(d, s, source) || source.controls == 0) continue;
        u8* found = nullptr;
        switch (source.component) {
          case MixerComponent::Digital:
          case MixerComponent::LineIn:
          case MixerComponent::Microphone:
          case MixerComponent::Auxiliary:
            break;
          case MixerComponent::Synthesizer:
            found = &m_synthesizerLine;
            break;
          case MixerComponent::CompactDisc:
            found = &m_cdLine;
            break;
          case MixerComponent::WaveOut:
            found = &m_waveLine;
            break;
          default:
            continue;  // not a line the player sets
        }
        if (fill) {
          u8 index = static_cast<u8>(counter);
          ReadLineControls(source, index);
          // The first line of a kind is its channel's own; further ones are offered by name.
          if (found && *found == kNoMixerLine) {
            *found = index;
          } else {
            m_lines[index].name = source.name;
          }
        }
        ++counter;
      }
    }
  }
  return MixerOpenResult::Opened;
}

void VolumeMixer::ReadLineControls(const MixerLineInfo& info, u8 index) {
  MixerLine& line = m_lines[index];
  std::vector<MixerControlInfo> controls;
  if (!m_hardware->LineControls(info, controls)) return;
  bool volumeFound = false, muteFound = false;
  for (const MixerControlInfo& control : controls) {
    if (control.type == MixerControlType::Volume && !volumeFound) {
      volumeFound = true;
      line.volumeControlId = control.id;
      line.volumeItemCount = control.items;
      line.volumeValueCount = ValueCount(control, info.channels);
    } else if (control.type == MixerControlType::Mute && !muteFound) {
      muteFound = true;
      line.muteControlId = control.id;
      line.muteItemCount = control.items;
      line.muteValueCount = ValueCount(control, info.channels);
    }
  }
}

bool VolumeMixer::HaveMixer() const {
  Lock hold(m_lock);
  return m_table;
}

u8 VolumeMixer::LineCount() const {
  Lock hold(m_lock);
  return static_cast<u8>(m_lines.size());
}

std::optional<MixerLine> VolumeMixer::Line(u8 index) const {
  Lock hold(m_lock);
  if (!Usable(index)) return std::nullopt;
  return m_lines[index];
}

u8 VolumeMixer::MainLine() const {
  Lock hold(m_lock);
  return m_mainLine;
}
u8 VolumeMixer::WaveLine() const {
  Lock hold(m_lock);
  return m_waveLine;
}
u8 VolumeMixer::SynthesizerLine() const {
  Lock hold(m_lock);
  return m_synthesizerLine;
}
u8 VolumeMixer::CdLine() const {
  Lock hold(m_lock);
  return m_cdLine;
}

bool VolumeMixer::ReadLine(u8 index, MixerLevel& level, u8& mute) {
  Lock hold(m_lock);
  return ReadLineLocked(index, level, mute);
}

bool VolumeMixer::ReadLineLocked(u8 index, MixerLevel& level, u8& mute) {
  if (!m_open || !m_table || !Usable(index)) return false;
  const MixerLine& line = m_lines[index];
  if (line.volumeValueCount == 0 || line.muteValueCount == 0) return false;
  std::vector<u32> volume(line.volumeValueCount);
  bool volumeRead = m_hardware->ReadUnsigned(line.volumeControlId, volume);
  // The control's bounds are taken as 0..65535; a value beyond them reads as the loudest.
  if (volumeRead) level = kSilentMixerLevel - std::min<u32>(volume[0], kSilentMixerLevel);
  std::vector<u32> muted(line.muteValueCount);
  bool muteRead = m_hardware->ReadBoolean(line.muteControlId, muted);
  if (muteRead) mute = muted[0] != 0 ? 1 : 0;
  return volumeRead && muteRead;
}

bool VolumeMixer::SetLineLevel(u8 index, MixerLevel level, bool store) {
  Lock hold(m_lock);
  return SetLineLevelLocked(index, level, store);
}

bool VolumeMixer::SetLineLevelLocked(u8 index, MixerLevel level, bool store) {
  if (!m_open || !m_table || !Usable(index)) return false;
  MixerLine& line = m_lines[index];
  if (line.volumeValueCount == 0) return false;
  // A level beyond the scale (a damaged store) is taken as silent rather than wrapping round to
  // loud.
  if (level > kSilentMixerLevel) level = kSilentMixerLevel;
  std::vector<u32> values(line.volumeValueCount, 0);
  values[0] = kSilentMixerLevel - level;
  bool accepted = m_hardware->WriteUnsigned(line.volumeControlId, values);
  if (store) line.currentLevel = level;
  return accepted;
}

bool VolumeMixer::SetLineMute(u8 index, u8 mute) {
  Lock hold(m_lock);
  return SetLineMuteLocked(index, mute);
}

bool VolumeMixer::SetLineMuteLocked(u8 index, u8 mute) {
  if (!m_open || !m_table || !Usable(index)) return false;
  MixerLine& line = m_lines[index];
  if (line.muteValueCount == 0) return false;
  std::vector<u32> values(line.muteValueCount, 0);
  values[0] = mute != 0 ? 1 : 0;
  bool accepted = m_hardware->WriteBoolean(line.muteControlId, values);
  line.currentMute = mute;
  return accepted;
}

u8 VolumeMixer::ChannelLine(u32 channel) const {
  Lock hold(m_lock);
  return ChannelLineLocked(channel);
}

u8 VolumeMixer::ChannelLineLocked(u32 channel) const {
  switch (channel) {
    case 0:
      return m_mainLine;
    case 1:
      return m_waveLine;
    case 2:
      return m_midiChoice != kNoMixerLine ? m_midiChoice : m_synthesizerLine;
    case 3:
      return m_cdChoice != kNoMixerLine ? m_cdChoice : m_cdLine;
    default:
      return kNoMixerLine;
  }
}

bool VolumeMixer::SetChannel(u32 channel, MixerLevel level, u8 mute) {
  Lock hold(m_lock);
  u8 line = ChannelLineLocked(channel);
  if (!m_table || !Usable(line)) return false;
  (void)SetLineLevelLocked(line, level, true);
  (void)SetLineMuteLocked(line, mute);
  return true;
}

bool VolumeMixer::GetChannel(u32 channel, MixerLevel& level, u8& mute) const {
  Lock hold(m_lock);
  u8 line = ChannelLineLocked(channel);
  if (!m_table || !Usable(line)) return false;
  level = m_lines[line].currentLevel;
  mute = m_lines[line].currentMute;
  return true;
}

u8 VolumeMixer::MidiChoice() const {
  Lock hold(m_lock);
  return m_midiChoice;
}
u8 VolumeMixer::CdChoice() const {
  Lock hold(m_lock);
  return m_cdChoice;
}
void VolumeMixer::SetMidiChoice(u8 choice) {
  Lock hold(m_lock);
  m_midiChoice = choice;
}
void VolumeMixer::SetCdChoice(u8 choice) {
  Lock hold(m_lock);
  m_cdChoice = choice;
}

bool VolumeMixer::RestoreAtExit() const {
  Lock hold(m_lock);
  return m_restoreAtExit;
}
void VolumeMixer::SetRestoreAtExit(bool restore) {
  Lock hold(m_lock);
  m_restoreAtExit = restore;
}

u8 VolumeMixer::LineAtListPosition(u8 item) const {
  for (u8 i = 0; i < m_lines.size(); ++i) {
    if (m_lines[i].listPosition == item) return i;
  }
  // No line has it: the count, which makes the choice unusable.
  return static_cast<u8>(m_lines.size());
}

u8 VolumeMixer::ListPositionOf(u8 choice) const {
  if (!Usable(choice)) return 0;
  u8 position = m_lines[choice].listPosition;
  return position == kNoMixerLine ? 0 : position;
}

void VolumeMixer::RefreshView(MixerDialogView& view, u32 firstChannel) {
  for (u32 channel = firstChannel; channel < kMixerChannelCount; ++channel) {
    u8 line = ChannelLineLocked(channel);
    view.shown[channel] = false;
    if (!Usable(line)) continue;
    MixerLine& entry = m_lines[line];
    if (ReadLineLocked(line, entry.currentLevel, entry.currentMute)) {
      view.shown[channel] = true;
      view.levels[channel] = entry.currentLevel;
      view.mutes[channel] = entry.currentMute;
    }
  }
}

std::vector<std::string> VolumeMixer::NumberListedLines() {
  std::vector<std::string> names;
  u8 position = 1;
  for (MixerLine& line : m_lines) {
    if (line.name && position < kNoMixerLine) {
      line.listPosition = position++;
      names.push_back(*line.name);
    } else {
      line.listPosition = kNoMixerLine;
    }
  }
  return names;
}

MixerDialogView VolumeMixer::OpenDialogView() {
  Lock hold(m_lock);
  MixerDialogView view;
  if (!m_table) return view;
  view.listNames = NumberListedLines();
  view.midiItem = ListPositionOf(m_midiChoice);
  view.cdItem = ListPositionOf(m_cdChoice);
  RefreshView(view, 0);
  return view;
}

void VolumeMixer::DialogSetLevel(u32 channel, MixerLevel level) {
  Lock hold(m_lock);
  u8 line = ChannelLineLocked(channel);
  if (!Usable(line)) return;
  m_lines[line].currentLevel = level;
  (void)SetLineLevelLocked(line, level, true);
}

void VolumeMixer::DialogSetMute(u32 channel, u8 mute) {
  Lock hold(m_lock);
  u8 line = ChannelLineLocked(channel);
  if (!Usable(line)) return;
  (void)SetLineMuteLocked(line, mute);
}

MixerDialogView VolumeMixer::ChooseLocked(u8 item, bool midi) {
  // The list positions are those the dialog showed; a replayed answer has not opened it.
  std::vector<std::string> names = NumberListedLines();
  u8& choice = midi ? m_midiChoice : m_cdChoice;
  u8& other = midi ? m_cdChoice : m_midiChoice;
  choice = item == 0 ? kNoMixerLine : LineAtListPosition(item);
  if (choice == other) other = kNoMixerLine;
  MixerDialogView view;
  view.listNames = std::move(names);
  view.midiItem = midi ? item : ListPositionOf(m_midiChoice);
  view.cdItem = midi ? ListPositionOf(m_cdChoice) : item;
  RefreshView(view, 0);
  return view;
}

MixerDialogView VolumeMixer::DialogChooseMidi(u8 item) {
  Lock hold(m_lock);
  return ChooseLocked(item, true);
}

MixerDialogView VolumeMixer::DialogChooseCd(u8 item) {
  Lock hold(m_lock);
  return ChooseLocked(item, false);
}

void VolumeMixer::ApplyDialogView(const MixerDialogView& view) {
  Lock hold(m_lock);
  if (!m_table) return;
  // Only what differs is set: a CD fade running on the Main line is left alone.
  NumberListedLines();
  if (view.midiItem != ListPositionOf(m_midiChoice)) (void)ChooseLocked(view.midiItem, true);
  if (view.cdItem != ListPositionOf(m_cdChoice)) (void)ChooseLocked(view.cdItem, false);
  for (u32 channel = 0; channel < kMixerChannelCount; ++channel) {
    u8 line = ChannelLineLocked(channel);
    if (!view.shown[channel] || !Usable(line)) continue;
    const MixerLine& entry = m_lines[line];
    if (entry.currentLevel != view.levels[channel]) DialogSetLevel(channel, view.levels[channel]);
    if (entry.currentMute != view.mutes[channel]) DialogSetMute(channel, view.mutes[channel]);
  }
}

bool VolumeMixer::FadeableLevel(u32& level) {
  Lock hold(m_lock);
  if (!m_table || !Usable(m_mainLine)) return false;
  const MixerLine& line = m_lines[m_mainLine];
  if (line.currentLevel >= kSilentMixerLevel || line.currentMute != 0) return false;
  level = line.currentLevel;
  return true;
}

void VolumeMixer::SetLevelUnstored(u32 level) {
  Lock hold(m_lock);
  (void)SetLineLevelLocked(m_mainLine, level, false);
}

}  // namespace orb
