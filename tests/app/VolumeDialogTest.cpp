#include <gtest/gtest.h>

#include "../audio/FakeMixerHardware.h"
#include "audio/VolumeMixer.h"
#include "common/Encoding.h"
#include "platform/Dialogs.h"

namespace orb {
namespace {

using testing::FakeDestination;
using testing::FakeMixerHardware;
using testing::FakeMixerState;

// A speaker output with the three lines of their kinds and a second CD source, listed by name.
std::unique_ptr<VolumeMixer> MixerWithASecondCd(std::shared_ptr<FakeMixerState>& state) {
  state = std::make_shared<FakeMixerState>();
  FakeDestination speakers;
  speakers.sources = {{MixerComponent::WaveOut, "Wave"},
                      {MixerComponent::Synthesizer, "Synth"},
                      {MixerComponent::CompactDisc, "CD"},
                      {MixerComponent::CompactDisc, "DVD Audio"}};
  state->destinations = {speakers};
  for (u32 id : {1001u, 1011u, 1021u, 1031u, 1041u}) state->values[id] = 65535;  // all loudest
  return std::make_unique<VolumeMixer>(std::make_unique<FakeMixerHardware>(state));
}

// The app's side of the dialog: every change goes to the mixer, a choice gives its new view.
VolumeDialogFields Fields(VolumeMixer& mixer) {
  VolumeDialogFields fields;
  fields.view = mixer.OpenDialogView();
  fields.changed = [&mixer](const VolumeChange& change) -> std::optional<MixerDialogView> {
    switch (change.what) {
      case VolumeChange::What::Level:
        mixer.DialogSetLevel(change.channel, change.value);
        return std::nullopt;
      case VolumeChange::What::Mute:
        mixer.DialogSetMute(change.channel, static_cast<u8>(change.value));
        return std::nullopt;
      case VolumeChange::What::MidiChoice:
        return mixer.DialogChooseMidi(static_cast<u8>(change.value));
      case VolumeChange::What::CdChoice:
        return mixer.DialogChooseCd(static_cast<u8>(change.value));
    }
    return std::nullopt;
  };
  return fields;
}

TEST(VolumeDialogModelTest, ChangesReachTheMixerAtOnce) {
  std::shared_ptr<FakeMixerState> state;
  auto mixer = MixerWithASecondCd(state);
  VolumeDialogModel model(Fields(*mixer));
  model.StepLevel(1, 255);
  EXPECT_EQ(state->values[1011], 65535u - 255);  // WAVE's volume control
  model.StepLevel(1, -8191);  // past the top: stays at 0, the loudest
  EXPECT_EQ(model.View().levels[1], 0u);
  EXPECT_EQ(state->values[1011], 65535u);
  model.SetLevel(0, 1 << 20);
  EXPECT_EQ(model.View().levels[0], 65535u);
  model.SetMute(3, true);
  EXPECT_EQ(state->values[1032], 1u);  // the CD line's mute
  MixerLevel level = 0;
  u8 mute = 0;
  EXPECT_TRUE(mixer->GetChannel(0, level, mute));
  EXPECT_EQ(level, 65535u);
}

TEST(VolumeDialogModelTest, ChoosingTheOtherListsLineResetsIt) {
  std::shared_ptr<FakeMixerState> state;
  auto mixer = MixerWithASecondCd(state);
  state->values[1041] = 1000;  // the second CD source at level 64535
  VolumeDialogModel model(Fields(*mixer));
  ASSERT_EQ(model.ItemCount(), 2u);
  model.ChooseCd(1);
  EXPECT_EQ(model.View().cdItem, 1);
  EXPECT_EQ(model.View().levels[3], 64535u);
  model.ChooseMidi(1);
  EXPECT_EQ(model.View().midiItem, 1);
  EXPECT_EQ(model.View().cdItem, 0);
  EXPECT_EQ(model.View().levels[2], 64535u);
  EXPECT_EQ(model.View().levels[3], 0u);  // back on the CD line
  EXPECT_EQ(mixer->CdChoice(), kNoMixerLine);
  model.ChooseMidi(5);  // no such item: nothing happens
  EXPECT_EQ(model.View().midiItem, 1);

  // Without an app behind it the model keeps the same rule on its own view.
  VolumeDialogFields alone;
  alone.view.listNames = {"A", "B"};
  alone.view.midiItem = 2;
  VolumeDialogModel own(alone);
  own.ChooseCd(2);
  EXPECT_EQ(own.View().midiItem, 0);
  own.ChooseCd(0);
  own.ChooseMidi(0);
  EXPECT_EQ(own.View().cdItem, 0);
}

TEST(VolumeDialogModelTest, AChannelWithoutALineIsNotChanged) {
  VolumeDialogFields fields;
  fields.view.shown = {true, false, true, true};
  int reported = 0;
  fields.changed = [&reported](const VolumeChange&) -> std::optional<MixerDialogView> {
    ++reported;
    return std::nullopt;
  };
  VolumeDialogModel model(fields);
  model.SetLevel(1, 100);
  model.SetMute(1, true);
  model.SetLevel(4, 100);
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(model.View().levels[1], 0u);
  model.SetLevel(0, 0);  // no move, no report
  EXPECT_EQ(reported, 0);
}

TEST(VolumeDialogTest, TheHeadlessLineShowsTheStateItClosedWith) {
  DialogRequest request;
  request.kind = DialogKind::Volume;
  request.captionSjis = *Utf8ToCp932(kVolumeDialogCaption);
  request.volume.view.shown = {true, true, false, true};
  request.volume.view.levels = {0, 1200, 0, 65535};
  request.volume.view.mutes = {0, 1, 0, 0};
  request.volume.view.listNames = {"Line In"};
  request.volume.view.cdItem = 1;
  DialogAnswer answer = HeadlessAnswer(request, HeadlessAnswers{});
  EXPECT_TRUE(answer.accepted);
  EXPECT_EQ(HeadlessDialogLine(request, answer),
            "[dialog] ﾎﾞﾘｭｰﾑ設定: Main 0, WAVE 1200 mute, MIDI -, CD 65535; MIDI 標準, CD Line In "
            "-> 設定終了");
}

}  // namespace
}  // namespace orb
