#include "app/MoviePlayer.h"

#include <algorithm>
#include <cstdio>

#include "app/CommandChannel.h"
#include "audio/AudioDevice.h"
#include "common/Clock.h"
#include "common/Encoding.h"
#include "common/Timing.h"
#include "graphics/SurfaceTable.h"
#include "input/InputSource.h"
#include "resource/FileAccess.h"
#include "settings/ShellSettings.h"

namespace orb {
namespace {

constexpr u8 kEnterKey = 0x0D;
constexpr u32 kSkipTimerMs = 100;

void ReportUnplayable(std::string_view nameSjis, const std::string& reason) {
  std::fprintf(stderr, "orb: the movie %s cannot be played: %s\n",
               Cp932ToUtf8Lossy(nameSjis).c_str(), reason.c_str());
}

}  // namespace

bool MovieSkipWanted(const MovieSkipState& state) {
  if (!state.foreground) return false;
  if (state.joystickInUse && state.joystickRead && state.joystickFirstButton) return true;
  if (state.enterDown) return true;
  return state.leftDown && state.cursorInArea && state.cursorX >= 0 &&
         state.cursorX < kMovieAreaWidth && state.cursorY >= 0 && state.cursorY < kMovieAreaHeight;
}

MovieSkipState ReadMovieSkipState(InputSource* source, ShellSettings& shell, bool foreground) {
  MovieSkipState state;
  state.foreground = foreground;
  if (!source) return state;
  {
    ScopedLock hold(shell.Lock());
    state.joystickInUse = (shell.settings.OptionFlags & 0x40) != 0;
  }
  state.enterDown = (source->VirtualKeyState(kEnterKey) & 0x80) != 0;
  state.leftDown = (source->ButtonState(0) & 0x80) != 0;
  // Over the menu bar or outside the window the cursor is not over the game area.
  state.cursorInArea = source->CursorPosition(state.cursorX, state.cursorY);
  if (state.joystickInUse) {
    JoystickPosition position;
    state.joystickRead = source->ReadJoystickPosition(0, false, position);
    state.joystickFirstButton = (position.buttons & 1) != 0;
  }
  return state;
}

MoviePlayer::MoviePlayer(FileAccess& files, AudioOutput* output, AnimationWindow& window,
                         MovieOpener opener, MovieClockKind clock)
    : m_files(files), m_output(output), m_window(window), m_opener(std::move(opener)),
      m_clock(clock) {}

MoviePlayer::~MoviePlayer() {
  StopMovie();
}

std::shared_ptr<MovieWait> MoviePlayer::PlayMovieFile(std::string_view nameSjis) {
  if (m_current) return nullptr;
  // BaseFolder when the file is there, else AltFolder without a further test; archives are never
  // looked into.
  std::string full;
  if (m_files.MakeFullPath(full, nameSjis, FolderChoice::Base) == FullPathResult::Refused ||
      m_files.FileExists(full) != 1) {
    full.clear();
    if (m_files.MakeFullPath(full, nameSjis, FolderChoice::Alt) == FullPathResult::Refused)
      full.clear();
  }
  std::optional<std::string> host = full.empty() ? std::nullopt : m_files.FindHostPath(full);
  if (nameSjis.empty() || !host) {
    ReportUnplayable(nameSjis, "it is in neither the game's folder nor its alternative folder");
    return nullptr;
  }
  std::unique_ptr<AudioDevice> device = m_output ? m_output->OpenDevice() : nullptr;
  MovieSoundFormat format;
  if (device && device->PrimaryBuffer()) {
    PcmFormat primary = device->PrimaryBuffer()->Format();
    if (primary.samplesPerSecond >= 8000 && primary.samplesPerSecond <= 192000)
      format.rate = primary.samplesPerSecond;
  }
  MovieOpenResult opened =
      m_opener ? m_opener(*host, format) : MovieOpenResult{nullptr, "no movie decoder"};
  if (!opened.source) {
    ReportUnplayable(nameSjis, opened.reason);
    return nullptr;
  }
  auto wait = std::make_shared<MovieWait>();
  wait->playback = std::make_shared<MoviePlayback>(std::move(opened.source), std::move(device),
                                                   format, m_window, m_clock);
  if (!wait->playback->Begin()) {
    ReportUnplayable(nameSjis, "its player could not be started");
    return nullptr;
  }
  m_current = wait;
  m_playing = true;
  m_timerRunning = true;
  return wait;
}

void MoviePlayer::StopMovie() {
  m_timerRunning = false;
  m_playing = false;
  if (!m_current) return;
  std::shared_ptr<MovieWait> wait = std::move(m_current);
  m_current.reset();
  wait->playback->Halt();
  wait->done.store(true, std::memory_order_release);
  wait->event.Set();
}

bool MoviePlayer::OnMovieNotify(const MoviePlayback* playback) {
  if (!m_current || m_current->playback.get() != playback || !m_playing) return false;
  StopMovie();
  return true;
}

bool MoviePlayer::SkipTest(const MovieSkipState& state) {
  if (!m_playing || !m_timerRunning || !MovieSkipWanted(state)) return false;
  StopMovie();
  return true;
}

u32 MovieRun::PlayMovie(std::string_view nameSjis) {
  PlayMovieBlock block;
  block.nameSjis = std::string(nameSjis);
  if (m_channel.Send(kCommandPlayMovie, &block) != CommandResult::Done || block.result != 0 ||
      !block.wait) {
    return 1;
  }
  std::shared_ptr<MovieWait> wait = std::move(block.wait);
  MoviePlayback& playback = *wait->playback;
  // The movie's presentation counts the frames of the run while the script sleeps: one at each
  // frame interval, with its input sample, screenshots and frame limit, as the script's own.
  const u32 interval = std::max<u32>(1, m_frameTimer.Interval());
  u32 nextFrame = TickCount() + interval;
  u32 nextTimer = TickCount() + kSkipTimerMs;
  bool endSent = false;
  while (!wait->done.load(std::memory_order_acquire)) {
    if (m_frames.StopRequested()) {
      // The run is ending (a frame limit, or a close the main thread has not seen yet).
      (void)m_channel.Send(kCommandStopMovie, nullptr);
      playback.Halt();
      break;
    }
    u32 now = TickCount();
    // The frames and the skip timer keep their own schedules and are taken in the order they fall
    // due, however late this thread gets to them: a window then counts the frames around a skip
    // exactly as a headless run does. Far behind (the window was held), the schedule starts over.
    if (TickDifference(now, nextFrame) > 1000) nextFrame = now;
    if (TickDifference(now, nextTimer) > 1000) nextTimer = now;
    s32 toFrame = TickDifference(nextFrame, now), toTimer = TickDifference(nextTimer, now);
    if (toFrame > 0 && toTimer > 0) {
      s32 until = std::min(toFrame, toTimer);
      if (!m_headless) {
        // In a window each picture is shown when it is due, not at the next frame.
        if (std::optional<u32> due = playback.NextDueMs()) {
          s32 toPicture = static_cast<s32>(*due) - static_cast<s32>(playback.ElapsedMs());
          if (toPicture <= 0) {
            (void)playback.ShowDue(false);
            continue;
          }
          until = std::min(until, toPicture);
        }
      }
      if (until > 0) (void)wait->event.Wait(static_cast<u32>(until));
      continue;
    }
    if (toTimer <= 0 && toTimer < toFrame + 1) {
      // The timer first when it fell due before the frame (or with it).
      nextTimer += kSkipTimerMs;
      (void)m_channel.Send(kCommandMovieTimer, nullptr);
      continue;
    }
    nextFrame += interval;
    m_frames.SampleFrame();
    bool over = playback.ShowDue(m_headless);
    m_frames.PresentScreen();
    if (over && !endSent) {
      endSent = true;
      if (m_channel.Send(kCommandMovieEnded, &playback) != CommandResult::Done) {
        playback.Halt();
        break;
      }
    }
  }
  // The graphics system is the script thread's: the area is given back here, once the movie is
  // over, and the next frame paints the whole screen again.
  m_graphics.ClearAnimationArea();
  m_frameTimer.Restart();
  return 0;
}

}  // namespace orb
