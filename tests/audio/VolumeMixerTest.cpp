#include "audio/VolumeMixer.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/FakeMixerHardware.h"

namespace orb {
namespace {

using testing::FakeDestination;
using testing::FakeLine;
using testing::FakeMixerHardware;
using testing::FakeMixerState;

// Control ids of the fake: 10 * line id + 1 (volume) or + 2 (mute); destination d is line
// (d + 1) * 100, its source s line (d + 1) * 100 + s + 1.
constexpr u32 Volume(u32 lineId) { return lineId * 10 + 1; }
constexpr u32 Mute(u32 lineId) { return lineId * 10 + 2; }

// A sound card of the kind the table is built for: a speaker output with the usual sources and
// some it skips, a recording destination, and a second speaker output.
std::shared_ptr<FakeMixerState> SoundCard() {
  auto state = std::make_shared<FakeMixerState>();
  FakeDestination speakers;
  FakeLine lineIn{MixerComponent::LineIn, "Line In"};
  lineIn.uniform = false;  // two channels: two values
  FakeLine waveWithoutControls{MixerComponent::WaveOut, "Silent Wave"};
  waveWithoutControls.controlsCount = false;
  FakeLine unreadable{MixerComponent::Microphone, "Broken Mic"};
  unreadable.infoFails = true;
  speakers.sources = {
      {MixerComponent::WaveOut, "Wave"},                // 101 -> line 1
      {MixerComponent::Synthesizer, "SW Synth"},        // 102 -> line 2
      {MixerComponent::CompactDisc, "CD Audio"},        // 103 -> line 3
      {MixerComponent::Telephone, "Phone"},             // skipped
      lineIn,                                           // 105 -> line 4, listed
      {MixerComponent::Synthesizer, "Second Synth"},    // 106 -> line 5, listed
      waveWithoutControls,                              // skipped
      {MixerComponent::PcSpeaker, "PC Speaker"},        // skipped
      unreadable,                                       // skipped
      {MixerComponent::Analog, "Analog"},               // skipped
  };
  FakeDestination recording;
  recording.line = {MixerComponent::WaveIn, "Recording"};
  recording.sources = {{MixerComponent::CompactDisc, "CD In"}};
  FakeDestination second;
  second.line = {MixerComponent::Speakers, "Speakers 2"};  // 300 -> line 6, left empty
  second.sources = {{MixerComponent::CompactDisc, "Second CD"}};  // 301 -> line 7, listed
  state->destinations = {speakers, recording, second};
  return state;
}

std::unique_ptr<VolumeMixer> MakeMixer(const std::shared_ptr<FakeMixerState>& state) {
  return std::make_unique<VolumeMixer>(std::make_unique<FakeMixerHardware>(state));
}

TEST(VolumeMixerTest, OpenBuildsTheTableOfDrivableLines) {
  auto state = SoundCard();
  auto mixer = MakeMixer(state);
  ASSERT_TRUE(mixer->HaveMixer());
  ASSERT_EQ(mixer->LineCount(), 8);
  EXPECT_EQ(mixer->MainLine(), 0);
  EXPECT_EQ(mixer->WaveLine(), 1);
  EXPECT_EQ(mixer->SynthesizerLine(), 2);
  EXPECT_EQ(mixer->CdLine(), 3);

  struct Expected {
    u8 index;
    u32 volumeId;
    u32 volumeValues;
    const char* name;  // null: not kept
  };
  const Expected table[] = {
      {0, Volume(100), 1, nullptr},     {1, Volume(101), 1, nullptr},
      {2, Volume(102), 1, nullptr},     {3, Volume(103), 1, nullptr},
      {4, Volume(105), 2, "Line In"},   {5, Volume(106), 1, "Second Synth"},
      {6, 0, 0, nullptr},               {7, Volume(301), 1, "Second CD"},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(static_cast<int>(e.index));
    std::optional<MixerLine> line = mixer->Line(e.index);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->volumeControlId, e.volumeId);
    EXPECT_EQ(line->volumeValueCount, e.volumeValues);
    EXPECT_EQ(line->muteValueCount, e.volumeValues);
    if (e.name) {
      ASSERT_TRUE(line->name);
      EXPECT_EQ(*line->name, e.name);
    } else {
      EXPECT_FALSE(line->name);
    }
  }
  EXPECT_FALSE(mixer->Line(8));
}

TEST(VolumeMixerTest, OpenResults) {
  struct Case {
    const char* what;
    void (*setUp)(FakeMixerState&);
    MixerOpenResult result;
  };
  const Case cases[] = {
      {"a sound card", [](FakeMixerState&) {}, MixerOpenResult::Opened},
      {"no device", [](FakeMixerState& s) { s.devices = 0; }, MixerOpenResult::NoDevice},
      {"device does not open", [](FakeMixerState& s) { s.openFails = true; },
       MixerOpenResult::OpenFailed},
      {"no speaker output",
       [](FakeMixerState& s) { s.destinations.erase(s.destinations.begin()); s.destinations.pop_back(); },
       MixerOpenResult::NoDevice},
      {"speakers without controls",
       [](FakeMixerState& s) {
         s.destinations = {s.destinations[0]};
         s.destinations[0].line.controlsCount = false;
       },
       MixerOpenResult::NoDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = SoundCard();
    c.setUp(*state);
    auto mixer = MakeMixer(state);
    EXPECT_EQ(mixer->OpenMixer(), c.result);
    bool opened = c.result == MixerOpenResult::Opened;
    EXPECT_EQ(mixer->HaveMixer(), opened);
    mixer->ResetMixer();
    // Whatever happened, the device is closed again and nothing is left of the table.
    EXPECT_FALSE(state->open);
    EXPECT_FALSE(mixer->HaveMixer());
    MixerLevel level = 1;
    u8 mute = 1;
    EXPECT_FALSE(mixer->SetChannel(0, 0, 0));
    EXPECT_FALSE(mixer->GetChannel(0, level, mute));
    EXPECT_FALSE(mixer->FadeableLevel(level));
  }
}

TEST(VolumeMixerTest, LevelsAreTheInvertedControlValue) {
  auto state = SoundCard();
  state->values[Volume(100)] = 40000;
  state->values[Mute(100)] = 1;
  auto mixer = MakeMixer(state);
  std::optional<MixerLine> main = mixer->Line(0);
  EXPECT_EQ(main->initialLevel, 25535u);
  EXPECT_EQ(main->currentLevel, 25535u);
  EXPECT_EQ(main->initialMute, 1);

  EXPECT_TRUE(mixer->SetLineLevel(1, 0, true));
  EXPECT_EQ(state->values[Volume(101)], 65535u);
  EXPECT_TRUE(mixer->SetLineLevel(1, 65535, true));
  EXPECT_EQ(state->values[Volume(101)], 0u);
  EXPECT_EQ(mixer->Line(1)->currentLevel, 65535u);

  // Without store the hardware changes and the player's level stays.
  EXPECT_TRUE(mixer->SetLineLevel(1, 1000, false));
  EXPECT_EQ(state->values[Volume(101)], 64535u);
  EXPECT_EQ(mixer->Line(1)->currentLevel, 65535u);

  // A two-channel control gets a value for each channel, all but the first 0.
  state->writeSizes.clear();
  EXPECT_TRUE(mixer->SetLineLevel(4, 100, true));
  EXPECT_EQ(state->writeSizes, std::vector<u32>{2});

  // A level past the scale is silence, not a wrap to loud.
  EXPECT_TRUE(mixer->SetLineLevel(1, 70000, true));
  EXPECT_EQ(state->values[Volume(101)], 0u);

  // A refused write still stores the level and mute; the result says it was refused.
  state->failingWrites = {Volume(102), Mute(102)};
  EXPECT_FALSE(mixer->SetLineLevel(2, 123, true));
  EXPECT_FALSE(mixer->SetLineMute(2, 1));
  EXPECT_EQ(mixer->Line(2)->currentLevel, 123u);
  EXPECT_EQ(mixer->Line(2)->currentMute, 1);

  // The empty entry of the second speaker output has no controls: false, nothing written.
  state->writeSizes.clear();
  EXPECT_FALSE(mixer->SetLineLevel(6, 0, true));
  EXPECT_FALSE(mixer->SetLineMute(6, 1));
  EXPECT_TRUE(state->writeSizes.empty());
  EXPECT_FALSE(mixer->SetLineLevel(8, 0, true));
  EXPECT_FALSE(mixer->SetLineLevel(kNoMixerLine, 0, true));
}

TEST(VolumeMixerTest, ReadLineNeedsBothControls) {
  auto state = SoundCard();
  state->destinations[0].sources[0].mute = false;  // the wave line has a volume only
  state->values[Volume(101)] = 65535;
  state->values[Volume(102)] = 100;
  auto mixer = MakeMixer(state);
  MixerLevel level = 7;
  u8 mute = 7;
  EXPECT_FALSE(mixer->ReadLine(1, level, mute));
  EXPECT_EQ(level, 7u);
  // A failing mute read keeps the level that was read.
  state->failingReads = {Mute(102)};
  EXPECT_FALSE(mixer->ReadLine(2, level, mute));
  EXPECT_EQ(level, 65435u);
  EXPECT_EQ(mute, 7);
  state->failingReads.clear();
  EXPECT_TRUE(mixer->ReadLine(2, level, mute));
  EXPECT_EQ(mute, 0);
}

TEST(VolumeMixerTest, ChannelsFollowTheChoices) {
  auto state = SoundCard();
  auto mixer = MakeMixer(state);
  struct Case {
    u8 midiChoice;
    u8 cdChoice;
    u8 midiLine;  // 255: the channel has no line
    u8 cdLine;
  };
  const Case cases[] = {
      {255, 255, 2, 3},  // the found lines of their kind
      {5, 7, 5, 7},      // chosen lines
      {8, 200, 255, 255},  // at or above the count: unusable
      {4, 255, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.midiChoice) + "/" + ::testing::PrintToString(c.cdChoice));
    mixer->SetMidiChoice(c.midiChoice);
    mixer->SetCdChoice(c.cdChoice);
    for (u32 channel : {2u, 3u}) {
      u8 expected = channel == 2 ? c.midiLine : c.cdLine;
      MixerLevel level = 0;
      u8 mute = 0;
      bool set = mixer->SetChannel(channel, 1000 + channel, 1);
      EXPECT_EQ(set, expected != 255);
      EXPECT_EQ(mixer->GetChannel(channel, level, mute), expected != 255);
      if (expected == 255) continue;
      EXPECT_EQ(level, 1000 + channel);
      EXPECT_EQ(mute, 1);
      u32 lineId = expected == 7 ? 301 : 100 + expected + (expected >= 4 ? 1 : 0);
      EXPECT_EQ(state->values[Volume(lineId)], 65535 - (1000 + channel));
      EXPECT_EQ(state->values[Mute(lineId)], 1u);
    }
  }
  EXPECT_FALSE(mixer->SetChannel(4, 0, 0));
}

TEST(VolumeMixerTest, RestoreAtExitPutsBackWhatWasFound) {
  for (bool restore : {true, false}) {
    SCOPED_TRACE(restore);
    auto state = SoundCard();
    state->values[Volume(100)] = 50000;
    state->values[Mute(101)] = 1;
    {
      auto mixer = MakeMixer(state);
      mixer->SetRestoreAtExit(restore);
      EXPECT_TRUE(mixer->SetChannel(0, 0, 1));
      EXPECT_TRUE(mixer->SetChannel(1, 30000, 0));
      mixer->DialogSetLevel(3, 0);
    }
    EXPECT_EQ(state->values[Volume(100)], restore ? 50000u : 65535u);
    EXPECT_EQ(state->values[Mute(100)], restore ? 0u : 1u);
    EXPECT_EQ(state->values[Mute(101)], restore ? 1u : 0u);
    EXPECT_EQ(state->values[Volume(103)], restore ? 0u : 65535u);
    EXPECT_FALSE(state->open);
  }
}

TEST(VolumeMixerTest, DialogListsAndTheChoiceRule) {
  auto state = SoundCard();
  state->values[Volume(103)] = 65535;  // the CD line loudest
  state->values[Volume(301)] = 5535;   // the second CD at 60000
  auto mixer = MakeMixer(state);
  mixer->SetCdChoice(7);
  MixerDialogView view = mixer->OpenDialogView();
  EXPECT_EQ(view.listNames, (std::vector<std::string>{"Line In", "Second Synth", "Second CD"}));
  EXPECT_EQ(mixer->Line(4)->listPosition, 1);
  EXPECT_EQ(mixer->Line(7)->listPosition, 3);
  EXPECT_EQ(mixer->Line(0)->listPosition, kNoMixerLine);
  EXPECT_EQ(view.midiItem, 0);
  EXPECT_EQ(view.cdItem, 3);
  EXPECT_TRUE(view.shown[3]);
  EXPECT_EQ(view.levels[3], 60000u);

  // MIDI takes the CD's line: the CD list goes back to "標準", the CD channel to the CD line.
  view = mixer->DialogChooseMidi(3);
  EXPECT_EQ(mixer->MidiChoice(), 7);
  EXPECT_EQ(mixer->CdChoice(), kNoMixerLine);
  EXPECT_EQ(view.midiItem, 3);
  EXPECT_EQ(view.cdItem, 0);
  EXPECT_EQ(view.levels[2], 60000u);
  EXPECT_EQ(view.levels[3], 0u);

  // And the other way round.
  view = mixer->DialogChooseCd(3);
  EXPECT_EQ(mixer->CdChoice(), 7);
  EXPECT_EQ(mixer->MidiChoice(), kNoMixerLine);
  EXPECT_EQ(view.midiItem, 0);

  // An item no line has makes the channel unusable.
  view = mixer->DialogChooseMidi(9);
  EXPECT_EQ(mixer->MidiChoice(), 8);
  EXPECT_FALSE(view.shown[2]);

  // Changes apply at once and are stored.
  mixer->DialogSetLevel(1, 1234);
  mixer->DialogSetMute(1, 1);
  EXPECT_EQ(state->values[Volume(101)], 65535u - 1234);
  EXPECT_EQ(state->values[Mute(101)], 1u);
  MixerLevel level = 0;
  u8 mute = 0;
  EXPECT_TRUE(mixer->GetChannel(1, level, mute));
  EXPECT_EQ(level, 1234u);
}

TEST(VolumeMixerTest, ApplyingAFinalViewReproducesTheDialog) {
  auto state = SoundCard();
  MixerDialogView final;
  {
    auto mixer = MakeMixer(state);
    (void)mixer->OpenDialogView();
    mixer->DialogSetLevel(0, 2000);
    (void)mixer->DialogChooseCd(2);
    mixer->DialogSetLevel(3, 3000);
    mixer->DialogSetMute(3, 1);
    final = mixer->OpenDialogView();
    mixer->SetRestoreAtExit(true);
  }
  auto replayState = SoundCard();
  auto replay = MakeMixer(replayState);
  replay->ApplyDialogView(final);
  EXPECT_EQ(replay->CdChoice(), 5);
  EXPECT_EQ(replayState->values[Volume(100)], 65535u - 2000);
  EXPECT_EQ(replayState->values[Volume(106)], 65535u - 3000);
  EXPECT_EQ(replayState->values[Mute(106)], 1u);
}

TEST(VolumeMixerTest, MainLineFades) {
  auto state = SoundCard();
  state->values[Volume(100)] = 65535 - 500;
  auto mixer = MakeMixer(state);
  MainLineControl& main = *mixer;
  u32 level = 0;
  ASSERT_TRUE(main.FadeableLevel(level));
  EXPECT_EQ(level, 500u);
  main.SetLevelUnstored(65535);
  EXPECT_EQ(state->values[Volume(100)], 0u);
  EXPECT_EQ(mixer->Line(0)->currentLevel, 500u);

  // Fade steps from another thread and the player's changes land in order, never torn.
  std::thread fade([&] {
    for (u32 step = 0; step < 2000; ++step) main.SetLevelUnstored(step % 65536);
    main.SetLevelUnstored(500);
  });
  for (u32 i = 0; i < 2000; ++i) mixer->DialogSetMute(1, static_cast<u8>(i & 1));
  fade.join();
  EXPECT_EQ(state->values[Volume(100)], 65035u);

  EXPECT_TRUE(mixer->SetChannel(0, 500, 1));
  EXPECT_FALSE(main.FadeableLevel(level));  // muted
  EXPECT_TRUE(mixer->SetChannel(0, 65535, 0));
  EXPECT_FALSE(main.FadeableLevel(level));  // silent
}

}  // namespace
}  // namespace orb
