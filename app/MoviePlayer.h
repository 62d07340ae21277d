#pragma once

// Movies over the game area: MoviePlayer (main thread) opens, stops and skips them; MovieRun
// (script thread) is PlayMovie's side: it asks the main thread for the movie, then runs the
// frames of the run while the movie plays, until its end, a skip or a stop wakes it.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "bindings/RunContext.h"
#include "common/Threads.h"
#include "common/Types.h"
#include "movie/MoviePlayback.h"
#include "movie/MovieSource.h"

namespace orb {

class AudioOutput;
class CommandChannel;
class FileAccess;
class FrameTimer;
class GraphicsSystem;
class InputSource;
class InputState;
struct ShellSettings;

// What the script thread waits on. done is set once, by StopMovie, and never cleared, so an end
// or skip that comes before the wait begins is not lost; event only shortens the wait.
struct MovieWait {
  std::atomic<bool> done{false};
  SyncEvent event;
  std::shared_ptr<MoviePlayback> playback;
};

// Command 32728: the file name in, 0 started (with wait) or 1 not started out.
struct PlayMovieBlock {
  std::string nameSjis;
  u32 result = 1;
  std::shared_ptr<MovieWait> wait;
};

// The skip test's readings: the main window in the foreground, the Enter key and the left button
// down now (asynchronous state), the cursor in game-area coordinates when it is over the game area,
// and the joystick's first button when the player uses a joystick (OptionFlags bit 6).
struct MovieSkipState {
  bool foreground = false;
  bool enterDown = false;
  bool leftDown = false;
  bool cursorInArea = false;
  s32 cursorX = -1;
  s32 cursorY = -1;
  bool joystickInUse = false;
  bool joystickRead = false;
  bool joystickFirstButton = false;
};

bool MovieSkipWanted(const MovieSkipState& state);
// Reads them from a window's (or an input file's) devices; foreground is the caller's.
MovieSkipState ReadMovieSkipState(InputSource* source, ShellSettings& shell, bool foreground);

class MoviePlayer {
 public:
  // output may be null (no sound); window is the shown frame the pictures go to.
  MoviePlayer(FileAccess& files, AudioOutput* output, AnimationWindow& window, MovieOpener opener,
              MovieClockKind clock);
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  // Opens the file from BaseFolder, else AltFolder (never from an archive) and plays it from the
  // start with the skip test running; null when a movie exists already or it cannot be played
  // (one line on standard error says why). Main thread.
  std::shared_ptr<MovieWait> PlayMovieFile(std::string_view nameSjis);
  // Stops and closes the movie and wakes its waiter; nothing when no movie plays. Main thread.
  void StopMovie();
  // The end notice of playback: true when it was the current movie's and it has been stopped.
  bool OnMovieNotify(const MoviePlayback* playback);
  // The skip timer: true when the movie was skipped (stopped) on these readings.
  bool SkipTest(const MovieSkipState& state);
  bool Playing() const { return m_playing; }

 private:
  FileAccess& m_files;
  AudioOutput* m_output;
  AnimationWindow& m_window;
  MovieOpener m_opener;
  MovieClockKind m_clock;
  std::shared_ptr<MovieWait> m_current;
  bool m_playing = false;
  bool m_timerRunning = false;
};

// The frame work a movie keeps doing while the script sleeps in PlayMovie.
class MovieRun final : public MovieServices {
 public:
  // headless: pictures are shown exactly as due at each frame of the virtual clock.
  MovieRun(CommandChannel& channel, FrameServices& frames, GraphicsSystem& graphics,
           FrameTimer& frameTimer, bool headless)
      : m_channel(channel), m_frames(frames), m_graphics(graphics), m_frameTimer(frameTimer),
        m_headless(headless) {}

  u32 PlayMovie(std::string_view nameSjis) override;

 private:
  CommandChannel& m_channel;
  FrameServices& m_frames;
  GraphicsSystem& m_graphics;
  FrameTimer& m_frameTimer;
  bool m_headless;
};

}  // namespace orb
