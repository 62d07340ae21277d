#pragma once

#include "audio/SoundTimers.h"
#include "common/Types.h"

namespace orb {

class ScriptEngine;
class ScriptThread;
struct RunContext;

// The music fades' timers on the script thread's timer list (each call takes the list's lock).
class ScriptThreadSoundTimers final : public SoundTimers {
 public:
  explicit ScriptThreadSoundTimers(ScriptThread& thread) : m_thread(thread) {}
  void AddTimer(std::uintptr_t owner, u32 interval,
                std::unique_ptr<TimerCallback> callback) override;
  void RemoveTimers(std::uintptr_t owner) override;

 private:
  ScriptThread& m_thread;
};

// The sound device, the effect channels and the music stream (247-271). A negative channel is the
// music stream; the volume, pan and settings functions take -2 for the primary buffer.
u32 SysInitSound(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysCreateChannels(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadChannel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysCopyChannel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadMusic(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadMusicWithLoop(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFreeChannel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPlayChannel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPlayChannelLoop(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPauseChannel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysResumeChannel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStopChannel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFadeChannelIn(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFadeChannelOut(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPauseAllChannels(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysResumeAllChannels(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStopAllChannels(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetChannelLength(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetChannelPosition(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetChannelPlayStatus(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetChannelVolume(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetChannelPan(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetChannelFrequency(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysAdjustChannel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetChannelSettings(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
