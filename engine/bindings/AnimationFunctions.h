#pragma once

#include "common/Threads.h"
#include "common/Types.h"
#include "graphics/AnimationPlayer.h"

namespace orb {

class InputState;
class ScriptEngine;
struct RunContext;

// Whether a sound channel plays, for the animation tracks tied to a voice (192, 193). The run has
// no sound channels yet, so every channel counts as silent; once they exist this answers what
// GetChannelPlayStatus (266) answers for the channel.
class RunChannelStatus final : public AnimationSoundStatus {
 public:
  explicit RunChannelStatus(RunContext& run) : m_run(run) {}
  bool IsChannelPlaying(s32 channel) override;

 private:
  RunContext& m_run;
};

// The arrow keys, the right button and the cursor for steering a held pan view, as the script
// thread's latest input sample has them: the run hands each sample over (Take), the animation
// thread reads the copy, so neither touches the other's input state.
class InputSteering final : public AnimationControls {
 public:
  void Take(const InputState& input);
  SteeringSample ReadSteering() override;

 private:
  CriticalSection m_lock;
  SteeringSample m_sample;
};

// The animation area (177, 178, 184, 195) and the player (179-183, 185-194).
u32 SysCreateAnimationArea(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDeleteAnimationArea(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadAnimation(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStartAnimation(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPauseAnimation(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysResumeAnimation(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysHaltAnimation(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetAnimationVisible(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsAnimationWaiting(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysContinueAnimation(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsAnimationLooping(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysEndAnimationLoop(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetAnimationRandomRange(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysTriggerAnimationTrack1(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysTriggerAnimationTrack2(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetAnimationTrackSound1(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetAnimationTrackSound2(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetAnimationViewState(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDrawAnimationFrame(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
