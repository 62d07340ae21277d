#include "bindings/AnimationFunctions.h"

#include <string>

#include "audio/SoundSystem.h"
#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "graphics/SurfaceTable.h"
#include "input/InputState.h"

namespace orb {

bool RunChannelStatus::IsChannelPlaying(s32 channel) {
  // Asked on the animation player's thread: the sound system answers that one question under
  // its table lock. Without sound a tied track rests.
  return m_run.sound && m_run.sound->IsVoicePlaying(channel);
}

void InputSteering::Take(const InputState& input) {
  SteeringSample sample;
  sample.foreground = input.Active();
  sample.up = input.KeyDown(scan::kUp);
  sample.down = input.KeyDown(scan::kDown);
  sample.left = input.KeyDown(scan::kLeft);
  sample.right = input.KeyDown(scan::kRight);
  sample.rightButton = input.ButtonDown(1);
  sample.cursorX = input.CursorX();
  sample.cursorY = input.CursorY();
  ScopedLock hold(m_lock);
  m_sample = sample;
}

SteeringSample InputSteering::ReadSteering() {
  ScopedLock hold(m_lock);
  return m_sample;
}

namespace {

AnimationPlayer* Player(RunContext& run) {
  return run.graphics ? run.graphics->Animation() : nullptr;
}

}  // namespace

u32 SysCreateAnimationArea(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 left = args.Signed(0);
  s32 top = args.Signed(1);
  s32 right = args.Signed(2);
  s32 bottom = args.Signed(3);
  if (args.Failed() || !run.graphics) return 1;
  // A left of 65535 asks for the usual area above the message window.
  if (left == 65535) {
    left = 0;
    top = 0;
    right = 640;
    bottom = 400;
  }
  return run.graphics->SetAnimationArea(left, top, right, bottom, false);
}

u32 SysDeleteAnimationArea(RunContext& run, ScriptEngine&, u32) {
  if (run.graphics) run.graphics->ClearAnimationArea();
  return 0;
}

u32 SysLoadAnimation(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 nameAddress = args.Word(0);
  u32 folderAddress = args.Word(1);
  if (args.Failed()) return 0;
  AnimationPlayer* player = Player(run);
  if (!player) return 4;
  std::optional<std::string_view> name = args.Text(nameAddress);
  std::optional<std::string_view> folder = args.Text(folderAddress);
  if (args.Failed()) return 0;
  if (!name) return static_cast<u32>(AnimationLoadResult::NoName);
  std::string nameText(*name);
  std::string folderText = folder ? std::string(*folder) : std::string();
  return static_cast<u32>(player->Load(nameText.c_str(), folder ? folderText.c_str() : nullptr));
}

u32 SysStartAnimation(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 sequence = args.Signed(0);
  AnimationPlayer* player = Player(run);
  if (args.Failed() || !player) return 0;
  player->Start(sequence);
  return 1;
}

u32 SysPauseAnimation(RunContext& run, ScriptEngine&, u32) {
  AnimationPlayer* player = Player(run);
  return player ? player->Pause() : 2;
}

u32 SysResumeAnimation(RunContext& run, ScriptEngine&, u32) {
  AnimationPlayer* player = Player(run);
  return player ? player->Resume() : 2;
}

u32 SysHaltAnimation(RunContext& run, ScriptEngine&, u32) {
  AnimationPlayer* player = Player(run);
  return player ? player->Halt() : 0;
}

u32 SysSetAnimationVisible(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 state = args.Byte(0);
  u8 repaint = args.Byte(1);
  if (args.Failed() || !run.graphics) return 0;
  return run.graphics->ShowAnimationArea(state, repaint != 0);
}

u32 SysIsAnimationWaiting(RunContext& run, ScriptEngine&, u32) {
  AnimationPlayer* player = Player(run);
  return player && player->IsWaiting() ? 1 : 0;
}

u32 SysContinueAnimation(RunContext& run, ScriptEngine&, u32) {
  AnimationPlayer* player = Player(run);
  return player ? player->Continue() : 0;
}

u32 SysIsAnimationLooping(RunContext& run, ScriptEngine&, u32) {
  AnimationPlayer* player = Player(run);
  return player && player->IsLooping() ? 1 : 0;
}

u32 SysEndAnimationLoop(RunContext& run, ScriptEngine&, u32) {
  AnimationPlayer* player = Player(run);
  return player ? player->EndLoop() : 0;
}

u32 SysSetAnimationRandomRange(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 minimum = args.Signed(0);
  s32 maximum = args.Signed(1);
  AnimationPlayer* player = Player(run);
  if (args.Failed() || !player) return 0;
  return player->SetRandomRange(minimum, maximum);
}

namespace {

u32 Trigger(RunContext& run, ScriptEngine& engine, u32 arguments, u32 track) {
  Arguments args(engine, arguments);
  u8 value = args.Byte(0);
  if (AnimationPlayer* player = Player(run); player && !args.Failed()) {
    player->SetTrigger(track, value);
  }
  return 0;
}

u32 TrackSound(RunContext& run, ScriptEngine& engine, u32 arguments, u32 track) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  if (AnimationPlayer* player = Player(run); player && !args.Failed()) {
    player->SetTrackSound(track, channel);
  }
  return 0;
}

}  // namespace

u32 SysTriggerAnimationTrack1(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return Trigger(run, engine, arguments, 0);
}
u32 SysTriggerAnimationTrack2(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return Trigger(run, engine, arguments, 1);
}
u32 SysSetAnimationTrackSound1(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return TrackSound(run, engine, arguments, 0);
}
u32 SysSetAnimationTrackSound2(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return TrackSound(run, engine, arguments, 1);
}

u32 SysGetAnimationViewState(RunContext& run, ScriptEngine&, u32) {
  AnimationPlayer* player = Player(run);
  return player ? player->ViewState() : 0;
}

u32 SysDrawAnimationFrame(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 slot = args.Signed(0);
  if (args.Failed() || !run.graphics) return 1;
  return run.graphics->DrawAnimationFrame(slot);
}

}  // namespace orb
