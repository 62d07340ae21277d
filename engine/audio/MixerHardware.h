#pragma once

// What the volume mixer needs of a platform mixer: one device of destinations (outputs) with
// source lines connected to them, each line carrying controls whose values can be read and set.
// The program's own mixer (platform/audio/ProgramMixer) is one; tests drive the mixer with fakes.

#include <span>
#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

// What a line is for, as the platform tells it.
enum class MixerComponent : u8 {
  Undefined,
  Speakers,  // a destination: the speakers' output
  Headphones,
  WaveIn,  // a recording destination
  Digital,
  LineIn,
  Microphone,
  Synthesizer,
  CompactDisc,
  Telephone,
  PcSpeaker,
  WaveOut,
  Auxiliary,
  Analog,
};

enum class MixerControlType : u8 { Other, Volume, Mute };

struct MixerLineInfo {
  u32 lineId = 0;  // names the line to LineControls
  MixerComponent component = MixerComponent::Undefined;
  u32 channels = 1;
  u32 connections = 0;  // sources of a destination
  u32 controls = 0;
  std::string name;  // the full line name
};

struct MixerControlInfo {
  MixerControlType type = MixerControlType::Other;
  u32 id = 0;
  bool uniform = false;   // one value for all channels
  bool multiple = false;  // the control has several items
  u32 items = 0;          // its item count when multiple
};

// Every call is made under the volume mixer's lock, so an implementation need not be safe for
// calls from several threads at once.
class MixerHardware {
 public:
  virtual ~MixerHardware() = default;
  virtual u32 DeviceCount() = 0;
  // Opens device 0; false when it cannot be opened.
  [[nodiscard]] virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual u32 DestinationCount() = 0;
  [[nodiscard]] virtual bool DestinationLine(u32 destination, MixerLineInfo& line) = 0;
  [[nodiscard]] virtual bool SourceLine(u32 destination, u32 source, MixerLineInfo& line) = 0;
  [[nodiscard]] virtual bool LineControls(const MixerLineInfo& line,
                                          std::vector<MixerControlInfo>& controls) = 0;
  // Values of one channel: unsigned for volume controls, booleans (0 or 1) for mutes.
  [[nodiscard]] virtual bool ReadUnsigned(u32 controlId, std::span<u32> values) = 0;
  [[nodiscard]] virtual bool ReadBoolean(u32 controlId, std::span<u32> values) = 0;
  [[nodiscard]] virtual bool WriteUnsigned(u32 controlId, std::span<const u32> values) = 0;
  [[nodiscard]] virtual bool WriteBoolean(u32 controlId, std::span<const u32> values) = 0;
};

}  // namespace orb
