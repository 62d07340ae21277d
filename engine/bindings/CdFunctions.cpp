#include "bindings/CdFunctions.h"

#include <string>

#include "audio/CdPlayer.h"
#include "bindings/Arguments.h"
#include "settings/ShellSettings.h"

namespace orb {
namespace {

constexpr u8 kOptionMusic = 0x80;  // OptionFlags bit 7: play background music
constexpr u8 kWarningCd = 0x04;    // WarningFlags bit 2: the CD warning is not wanted

// The background music option; a run without settings plays music.
bool MusicWanted(RunContext& run) {
  if (!run.settings) return true;
  ScopedLock hold(run.settings->Lock());
  return (run.settings->settings.OptionFlags & kOptionMusic) != 0;
}

u32 Send(RunContext& run, u32 id, CdCommandBlock& block) {
  if (run.cdCommands) {
    run.cdCommands->SendCdCommand(id, block);
  } else {
    RunCdCommand(*run.cd, id, block);
  }
  return block.result;
}

u32 Send(RunContext& run, u32 id) {
  CdCommandBlock block;
  return Send(run, id, block);
}

// The command of a function without arguments.
u32 Plain(RunContext& run, ScriptEngine& engine, u32 arguments, u32 id) {
  (void)engine;
  (void)arguments;
  return run.cd ? Send(run, id) : 0;
}

u32 PlayTrack(RunContext& run, ScriptEngine& engine, u32 arguments, bool loop) {
  Arguments args(engine, arguments);
  u8 track = args.Byte(0);
  if (args.Failed() || !run.cd) return 0;
  run.cd->SetLoop(loop);
  run.cd->SetCurrentTrack(track);
  if (!MusicWanted(run)) return 0;
  CdCommandBlock block;
  block.track = track;
  return Send(run, kCdCommandPlayTrack, block);
}

}  // namespace

// a0 check file name or 0, a1 find only, a2 make the drive's root the alternative folder (byte).
u32 SysInitCdAudio(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 nameAddress = args.Word(0);
  bool findOnly = args.Word(1) != 0;
  bool setFolder = args.Byte(2) != 0;
  std::optional<std::string_view> name = args.Text(nameAddress);
  if (args.Failed() || !run.cd) return 0;
  run.cd->SetCurrentTrack(0);
  CdCommandBlock block;
  if (name) block.checkNameSjis = std::string(*name);
  block.findOnly = findOnly;
  block.setAltFolder = setFolder;
  const u32 result = Send(run, kCdCommandOpen, block);
  bool warn = false;
  if (run.settings) {
    ScopedLock hold(run.settings->Lock());
    u8& flags = run.settings->RuntimeFlags;
    if (result != 0) {
      flags = static_cast<u8>(flags & ~kRuntimeCdUsable);
      warn = result > 1 && !findOnly && (run.settings->settings.WarningFlags & kWarningCd) == 0;
    } else if (!findOnly) {
      flags = static_cast<u8>(flags | kRuntimeCdUsable);
    }
  }
  // Asked without the application lock: the dialog's answer is written under it.
  if (warn && run.window) run.window->ShowCdWarning();
  return result;
}

// a0 track (byte).
u32 SysPlayCdTrack(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return PlayTrack(run, engine, arguments, false);
}

u32 SysPlayCdTrackLoop(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return PlayTrack(run, engine, arguments, true);
}

u32 SysPauseCd(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return Plain(run, engine, arguments, kCdCommandPause);
}

u32 SysResumeCd(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return Plain(run, engine, arguments, kCdCommandResume);
}

u32 SysStopCd(RunContext& run, ScriptEngine& engine, u32 arguments) {
  (void)engine;
  (void)arguments;
  if (!run.cd) return 0;
  run.cd->SetCurrentTrack(0);
  if (!MusicWanted(run)) return 0;
  return Send(run, kCdCommandStop);
}

// a0 track, a1 minutes (bytes), a2 seconds, a3 frames, a4 fade duration ms (low 16 bits), a5 loop.
u32 SysPlayCdFrom(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 track = args.Byte(0);
  u8 minutes = args.Byte(1);
  u32 seconds = args.Word(2);
  u32 frames = args.Word(3);
  u16 duration = args.Half(4);
  bool loop = args.Word(5) != 0;
  if (args.Failed() || !run.cd) return 0;
  run.cd->SetLoop(loop);
  run.cd->SetCurrentTrack(track);
  if (!MusicWanted(run)) return 0;
  CdCommandBlock block;
  block.position = PackTmsf(track, minutes, seconds, frames);
  block.durationMs = duration;
  return Send(run, kCdCommandPlayFrom, block);
}

// a0 fade duration ms (low 16 bits), a1 loop.
u32 SysResumeCdWithFade(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 duration = args.Half(0);
  bool loop = args.Word(1) != 0;
  if (args.Failed() || !run.cd) return 0;
  run.cd->SetLoop(loop);
  if (!MusicWanted(run)) {
    // The music to come back when the option is turned on.
    run.cd->SetCurrentTrack(TmsfTrack(run.cd->SavedPosition()));
    return 0;
  }
  CdCommandBlock block;
  block.durationMs = duration;
  return Send(run, kCdCommandResumeWithFade, block);
}

// a0 fade duration ms (low 16 bits).
u32 SysFadeOutCd(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 duration = args.Half(0);
  if (args.Failed() || !run.cd) return 0;
  run.cd->SetCurrentTrack(0);
  if (!MusicWanted(run)) return 0;
  CdCommandBlock block;
  block.durationMs = duration;
  return Send(run, kCdCommandFadeOut, block);
}

u32 SysGetCdPosition(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return Plain(run, engine, arguments, kCdCommandPosition);
}

u32 SysToggleCdDoor(RunContext& run, ScriptEngine& engine, u32 arguments) {
  if (run.cd) run.cd->SetCurrentTrack(0);
  return Plain(run, engine, arguments, kCdCommandToggleDoor);
}

u32 SysIsCdReady(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return Plain(run, engine, arguments, kCdCommandIsReady);
}

u32 SysGetCdState(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return Plain(run, engine, arguments, kCdCommandState);
}

u32 SysGetCdTrackCount(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return Plain(run, engine, arguments, kCdCommandTrackCount);
}

// a0 track (byte).
u32 SysGetCdTrackLength(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 track = args.Byte(0);
  if (args.Failed() || !run.cd) return 0;
  CdCommandBlock block;
  block.track = track;
  return Send(run, kCdCommandTrackLength, block);
}

u32 SysReadCdToc(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return Plain(run, engine, arguments, kCdCommandReadToc);
}

}  // namespace orb
