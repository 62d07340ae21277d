#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/MixerHardware.h"

namespace orb::testing {

// A platform mixer made of plain tables. Each line gets a volume control (id 10 * lineId + 1) and
// a mute control (10 * lineId + 2) unless told otherwise; values live in a map the test reads.
struct FakeLine {
  MixerComponent component = MixerComponent::WaveOut;
  std::string name;
  bool volume = true;
  bool mute = true;
  u32 channels = 2;
  bool uniform = true;
  bool controlsCount = true;  // false: the line reports no controls at all
  bool infoFails = false;     // reading its line information fails
};

struct FakeDestination {
  FakeLine line{MixerComponent::Speakers, "Speakers"};
  std::vector<FakeLine> sources;
};

struct FakeMixerState {
  std::vector<FakeDestination> destinations;
  u32 devices = 1;
  bool openFails = false;
  std::map<u32, u32> values;    // control id -> first value
  std::set<u32> failingReads;   // control ids whose reads fail
  std::set<u32> failingWrites;  // control ids whose writes fail
  std::vector<u32> writeSizes;  // value counts of every write, in order
  bool open = false;
  u32 closes = 0;
};

class FakeMixerHardware final : public MixerHardware {
 public:
  explicit FakeMixerHardware(std::shared_ptr<FakeMixerState> state) : m_state(std::move(state)) {}

  u32 DeviceCount() override { return m_state->devices; }
  bool Open() override { return m_state->open = !m_state->openFails; }
  void Close() override {
    m_state->open = false;
    ++m_state->closes;
  }
  u32 DestinationCount() override { return static_cast<u32>(m_state->destinations.size()); }
  bool DestinationLine(u32 d, MixerLineInfo& info) override {
    if (d >= m_state->destinations.size()) return false;
    const FakeDestination& destination = m_state->destinations[d];
    if (!Describe(destination.line, (d + 1) * 100, info)) return false;
    info.connections = static_cast<u32>(destination.sources.size());
    return true;
  }
  bool SourceLine(u32 d, u32 s, MixerLineInfo& info) override {
    if (d >= m_state->destinations.size() || s >= m_state->destinations[d].sources.size())
      return false;
    return Describe(m_state->destinations[d].sources[s], (d + 1) * 100 + s + 1, info);
  }
  bool LineControls(const MixerLineInfo& info, std::vector<MixerControlInfo>& controls) override {
    const FakeLine* line = Find(info.lineId);
    if (!line) return false;
    controls.clear();
    controls.push_back({MixerControlType::Other, info.lineId * 10 + 9, true, false, 0});
    if (line->volume)
      controls.push_back({MixerControlType::Volume, info.lineId * 10 + 1, line->uniform, false, 0});
    if (line->mute)
      controls.push_back({MixerControlType::Mute, info.lineId * 10 + 2, line->uniform, false, 0});
    return true;
  }
  bool ReadUnsigned(u32 id, std::span<u32> values) override { return Read(id, values); }
  bool ReadBoolean(u32 id, std::span<u32> values) override { return Read(id, values); }
  bool WriteUnsigned(u32 id, std::span<const u32> values) override { return Write(id, values); }
  bool WriteBoolean(u32 id, std::span<const u32> values) override { return Write(id, values); }

 private:
  bool Describe(const FakeLine& line, u32 id, MixerLineInfo& info) {
    if (line.infoFails) return false;
    info.lineId = id;
    info.component = line.component;
    info.channels = line.channels;
    info.controls = line.controlsCount ? 3 : 0;
    info.name = line.name;
    m_lines[id] = &line;
    return true;
  }
  const FakeLine* Find(u32 id) const {
    auto it = m_lines.find(id);
    return it == m_lines.end() ? nullptr : it->second;
  }
  bool Read(u32 id, std::span<u32> values) {
    if (m_state->failingReads.count(id) || values.empty()) return false;
    for (u32& v : values) v = 0;
    values[0] = m_state->values[id];
    return true;
  }
  bool Write(u32 id, std::span<const u32> values) {
    m_state->writeSizes.push_back(static_cast<u32>(values.size()));
    if (m_state->failingWrites.count(id) || values.empty()) return false;
    m_state->values[id] = values[0];
    return true;
  }

  std::shared_ptr<FakeMixerState> m_state;
  std::map<u32, const FakeLine*> m_lines;
};

}  // namespace orb::testing
