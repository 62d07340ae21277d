// The player's open-ended commands: track plays (9, 10) and the pan view (1).

#include <cstdlib>
#include <initializer_list>

#include "graphics/AnimationPlayer.h"
#include "graphics/AnimationState.h"
#include "graphics/Blit.h"
#include "graphics/ImageFiles.h"

namespace orb {
namespace {

using Track = AnimationPlayer::Track;

// Draws the track's frame number into target; false when the frame list is empty.
void DrawTrackFrame(const Track& track, s32 frame, Surface& target) {
  const TrackFrame& f = track.set->frames[static_cast<size_t>(frame)];
  (void)Copy(target, (*track.surfaces)[f.surface], Placement{f.x, f.y, std::nullopt});
}

// A track's timers after a start: at the start of a play, or when the script triggers it again.
template <class RandomPause>
void StartTrack(Track& track, u8 trigger, bool playStart, RandomPause randomPause) {
  switch (track.Mode()) {
    case 0:
      track.cycles = track.Parameter() != 0 ? track.Parameter() : trigger;
      track.wait = 0;
      break;
    case 1:
      track.wait = track.Parameter();
      break;
    case 2:
      track.wait = playStart && track.Parameter() == 0 ? randomPause() : track.Parameter();
      break;
    default:
      track.wait = 0;
      break;
  }
}

}  // namespace

AnimationPlayer::Outcome AnimationPlayer::PlayTracks(const AnimationSequence& sequence,
                                                     SequenceState& state) {
  size_t& i = state.i;
  Track tracks[2];
  const AnimationCommand* first = CommandAt(sequence, i);
  u32 lead = first->code == 9 ? 0 : 1;
  tracks[lead].spec = first;
  ++i;
  if (const AnimationCommand* c = CommandAt(sequence, i); c && c->code == (lead == 0 ? 10 : 9)) {
    tracks[1 - lead].spec = c;
    ++i;
  }
  Fade fade;
  if (const AnimationCommand* c = CommandAt(sequence, i); c && c->code >= 2 && c->code <= 5) {
    fade.mode = c->code - 1u;
    fade.duration = c->P(1);
    ++i;
  }
  for (u32 k = 0; k < 2; ++k) {
    if (!tracks[k].spec) continue;
    const auto& sets = k == 0 ? m_data.imageSets1 : m_data.imageSets2;
    // A track without its pictures, or with an empty cycle, has nothing to draw.
    if (m_currentSet[k] < 0 || sets[static_cast<size_t>(m_currentSet[k])].frames.empty()) {
      return Outcome::Failed;
    }
    tracks[k].set = &sets[static_cast<size_t>(m_currentSet[k])];
    tracks[k].surfaces = &m_trackSurfaces[k];
  }
  auto random = [this] { return RandomPause(); };
  u32 now = TickCount();
  for (u32 k = 0; k < 2; ++k) {
    if (!tracks[k].spec) continue;
    u8 trigger = m_trigger[k].load();
    tracks[k].active = trigger != 0;
    StartTrack(tracks[k], trigger, true, random);
    tracks[k].savedTrigger = trigger;
    tracks[k].last = now;
  }
  m_inLoop = 1;
  m_stopRequested = 0;
  m_trigger[0] = 0;
  m_trigger[1] = 0;
  fade.start = now;
  bool fadingOut = false;
  bool stopAcknowledged = false;

  for (;;) {
    now = TickCount();
    if (fade.mode == 1 || fade.mode == 3 || fadingOut) {
      bool done = false;
      ScopedLock lock(m_frameLock);
      (void)Brightness(m_frame, fade.Level(now, done), std::nullopt);
      PresentChangedLocked();
      if (done) {
        if (fadingOut) break;
        fade.mode = 0;
      }
    }
    for (Track& track : tracks) {
      if (track.active && track.wait > 0) {
        track.wait -= TickDifference(now, track.last);
        track.last = now;
      }
    }
    bool end = false;
    for (u32 k = 0; k < 2 && !end; ++k) {
      Track& track = tracks[k];
      Track& other = tracks[1 - k];
      if (!track.active) continue;
      if (track.wait <= 0) {
        ScopedLock lock(m_frameLock);
        const TrackFrame& f = track.set->frames[static_cast<size_t>(track.frame)];
        DrawTrackFrame(track, track.frame, m_frame);
        PresentChangedLocked();
        track.wait = static_cast<s32>(f.duration);
        ++track.frame;
        if (track.frame >= track.CycleLength()) {
          if (m_soundChannel[k].load() == -1) {
            if (track.Mode() == 0) {
              if (--track.cycles == 0) {
                track.active = false;
                if (!other.active) end = true;
              }
            } else if (track.Mode() == 1) {
              track.wait += track.Parameter();
            } else if (track.Mode() == 2) {
              track.wait = RandomPause();
            }
          }
          if (stopAcknowledged) {
            if (!other.active || other.frame == 0) {
              end = true;
            } else {
              track.active = false;
            }
          }
          track.frame = 0;
        }
      }
      s32 channel = m_soundChannel[k].load();
      if (track.active && channel != -1 &&
          !(m_services.sound && m_services.sound->IsChannelPlaying(channel))) {
        // The voice has ended: the track rests on its cycle's last picture.
        ScopedLock lock(m_frameLock);
        DrawTrackFrame(track, track.CycleLength() - 1, m_frame);
        PresentChangedLocked();
        m_soundChannel[k] = -1;
        track.active = false;
        track.frame = 0;
      }
    }
    if (end) break;
    if (!fadingOut && !stopAcknowledged && m_stopRequested.load()) {
      if (fade.mode == 2 || fade.mode == 4) {
        // The request is answered by the fade; left set, it would end the next loop at once.
        m_stopRequested = 0;
        fadingOut = true;
        fade.start = now;
      } else {
        m_stopRequested = 0;
        stopAcknowledged = true;
        if (tracks[0].frame == 0 && tracks[1].frame == 0) break;
      }
    }
    if (!Nap(10) || !WaitWhilePaused(nullptr)) return Outcome::Stopped;
    now = TickCount();
    for (u32 k = 0; k < 2; ++k) {
      Track& track = tracks[k];
      if (!track.spec || track.active) continue;
      if (u8 trigger = m_trigger[k].load(); trigger != 0) {
        StartTrack(track, trigger, false, random);
        track.active = true;
        track.last = now;
        track.savedTrigger = trigger;
        m_trigger[k] = 0;
        continue;
      }
      s32 channel = m_soundChannel[k].load();
      if (channel != -1 && m_services.sound && m_services.sound->IsChannelPlaying(channel)) {
        track.active = true;
        track.wait = 0;
        track.last = now;
      }
    }
  }
  m_soundChannel[0] = -1;
  m_soundChannel[1] = -1;
  for (u32 k = 0; k < 2; ++k) {
    if (tracks[k].spec && m_trigger[k].load() == 0) m_trigger[k] = tracks[k].savedTrigger;
  }
  m_inLoop = 0;
  state.ResetClock(TickCount());
  return Outcome::Go;
}

AnimationPlayer::Outcome AnimationPlayer::PanView(const AnimationSequence& sequence, u16 base,
                                                  SequenceState& state) {
  size_t& i = state.i;
  const size_t count = sequence.entries.size();
  const AnimationCommand& view = *CommandAt(sequence, i);
  ++i;
  // The options that follow the command, each only when present, in this order.
  auto option = [&](std::initializer_list<u8> codes) -> const AnimationCommand* {
    const AnimationCommand* c = CommandAt(sequence, i);
    if (!c) return nullptr;
    for (u8 code : codes) {
      if (c->code == code) {
        ++i;
        return c;
      }
    }
    return nullptr;
  };
  Track tracks[2];
  Fade fadeIn;
  Fade fadeOut;
  if (i >= count) return Outcome::Failed;
  bool hold = option({6}) != nullptr;
  if (i >= count) return Outcome::Failed;
  tracks[0].spec = option({9});
  if (i >= count) return Outcome::Failed;
  tracks[1].spec = option({10});
  if (i >= count) return Outcome::Failed;
  if (const AnimationCommand* c = option({2, 4})) fadeIn = Fade{c->code - 1u, 0, c->P(1)};
  if (i >= count) return Outcome::Failed;
  if (const AnimationCommand* c = option({3, 5})) fadeOut = Fade{c->code - 1u, 0, c->P(1)};
  if (i >= count || sequence.entries[i].IsCommand()) return Outcome::Failed;
  for (u32 k = 0; k < 2; ++k) {
    if (!tracks[k].spec) continue;
    const auto& sets = k == 0 ? m_data.imageSets1 : m_data.imageSets2;
    if (m_currentSet[k] < 0 || sets[static_cast<size_t>(m_currentSet[k])].frames.empty()) {
      return Outcome::Failed;
    }
    tracks[k].set = &sets[static_cast<size_t>(m_currentSet[k])];
    tracks[k].surfaces = &m_trackSurfaces[k];
  }
  if (hold) m_inLoop = 1;

  const size_t firstBase = i;
  const s32 baseFrames = view.P(1) > 1 ? view.P(1) : 1;
  const s32 stepX = view.P(2), stepY = view.P(3);
  const s32 startX = view.P(4), startY = view.P(5), endX = view.P(6), endY = view.P(7);
  const s32 placeX = view.P(8), placeY = view.P(9), width = view.P(10), height = view.P(11);
  auto stage = std::make_unique<Surface>();
  if (LoadImage8(*stage, SlotBytes(static_cast<u16>(base + sequence.entries[firstBase].file)),
                 SurfaceStorage::Section) != ImageLoadResult::Ok) {
    return Outcome::Failed;
  }
  s32 vx = startX, vy = startY;
  u32 now = TickCount();
  if (fadeIn.Running()) {
    (void)Brightness(*stage, fadeIn.mode == 1 ? 0 : 510, std::nullopt);
    fadeIn.start = now;
  }
  auto random = [this] { return RandomPause(); };
  m_stopRequested = 0;
  for (u32 k = 0; k < 2; ++k) {
    u8 trigger = m_trigger[k].load();
    m_trigger[k] = 0;
    if (!tracks[k].spec) continue;
    tracks[k].active = trigger != 0;
    tracks[k].savedTrigger = trigger;
    StartTrack(tracks[k], trigger, true, random);
    tracks[k].last = now;
    m_inLoop = 1;
  }
  m_viewState = 1;

  // The view's region of the stage to the window, kept inside the animation area.
  auto windowCopy = [&] {
    ScopedLock lock(m_frameLock);
    Rect source{vx, vy, vx + width, vy + height};
    s32 x = placeX, y = placeY;
    if (x < 0) source.left -= x, x = 0;
    if (y < 0) source.top -= y, y = 0;
    source.right = std::min(source.right, source.left + (m_frame.width - x));
    source.bottom = std::min(source.bottom, source.top + (m_frame.height - y));
    m_viewBlit = ViewBlit{stage.get(),     m_areaLeft + x, m_areaTop + y, source.Width(),
                          source.Height(), source.left,    source.top};
    if (m_paused.load() || !m_services.window || source.Empty()) return;
    m_services.window->CopyToWindow(*stage, source, m_areaLeft + x, m_areaTop + y);
  };
  auto finish = [&](bool afterFadeOut) {
    if (afterFadeOut) windowCopy();
    for (u32 k = 0; k < 2; ++k) {
      if (tracks[k].spec && m_trigger[k].load() == 0) m_trigger[k] = tracks[k].savedTrigger;
    }
    i = firstBase + static_cast<size_t>(baseFrames);
    state.ResetClock(TickCount());
    ScopedLock lock(m_frameLock);
    m_viewState = 0;
    m_inLoop = 0;
    m_viewBlit = ViewBlit{};
    stage.reset();
  };
  auto abandon = [&](Outcome outcome) {
    ScopedLock lock(m_frameLock);
    m_viewState = 0;
    m_viewBlit = ViewBlit{};
    stage.reset();
    return outcome;
  };

  s32 baseAt = 0;
  u32 baseShown = now;
  bool steering = false;
  bool leaving = false;
  bool fadingOut = false;
  bool haveCursor = false;
  s32 cursorX = 0, cursorY = 0;
  for (;;) {
    now = TickCount();
    bool end = false;
    {
      ScopedLock lock(m_frameLock);
      for (Track& track : tracks) {
        if (track.active && track.wait > 0) {
          track.wait -= TickDifference(now, track.last);
          track.last = now;
        }
      }
      for (u32 k = 0; k < 2 && !end; ++k) {
        Track& track = tracks[k];
        Track& other = tracks[1 - k];
        if (!track.active || track.wait > 0) continue;
        const TrackFrame& f = track.set->frames[static_cast<size_t>(track.frame)];
        DrawTrackFrame(track, track.frame, *stage);
        track.wait = static_cast<s32>(f.duration);
        if (++track.frame < track.CycleLength()) continue;
        if (track.Mode() == 0) {
          if (--track.cycles == 0) track.active = false;
        } else if (track.Mode() == 1) {
          track.wait = track.Parameter();
        } else if (track.Mode() == 2) {
          track.wait = RandomPause();
        }
        if (leaving) {
          if (!other.active || other.frame == 0) {
            end = true;
          } else {
            track.active = false;
          }
        }
        track.frame = 0;
      }
      if (!end && fadingOut) {
        bool done = false;
        u32 level = fadeOut.Level(now, done);
        (void)Brightness(*stage, level, std::nullopt);
        if (done) {
          lock.UnlockOnce();
          finish(true);
          return Outcome::Go;
        }
      }
    }
    if (end) {
      finish(false);
      return Outcome::Go;
    }
    windowCopy();

    s32 stepTime = 15;
    if (view.P(1) < 2) {
      s32 d = static_cast<s32>(sequence.entries[firstBase].value);
      stepTime = d < 1 ? 15 : d;
    } else {
      const AnimationEntry& current = sequence.entries[firstBase + static_cast<size_t>(baseAt)];
      s32 d = static_cast<s32>(current.value);
      if (d <= 0 || TickDifference(now, baseShown) >= d) {
        baseAt = (baseAt + 1) % baseFrames;
        if (firstBase + static_cast<size_t>(baseAt) >= count) baseAt = 0;
        const AnimationEntry& next = sequence.entries[firstBase + static_cast<size_t>(baseAt)];
        if (next.IsCommand()) return abandon(Outcome::Failed);
        ScopedLock lock(m_frameLock);
        if (DrawImageFile(*stage, SlotBytes(static_cast<u16>(base + next.file)), next.x, next.y,
                          1) != DrawImageResult::Ok) {
          lock.UnlockOnce();
          return abandon(Outcome::Failed);
        }
        baseShown = now;
      }
    }

    u32 began = TickCount();
    bool endNow = false;
    do {
      if (!Nap(15)) return abandon(Outcome::Stopped);
      if (fadeIn.Running()) {
        bool done = false;
        ScopedLock lock(m_frameLock);
        (void)Brightness(*stage, fadeIn.Level(TickCount(), done), std::nullopt);
        if (done) fadeIn = Fade{};
      }
      if (!steering) continue;
      if (!fadingOut && m_stopRequested.load()) {
        m_stopRequested = 0;
        if (fadeOut.Running()) {
          fadingOut = true;
          fadeOut.start = TickCount();
        } else if (tracks[0].frame == 0 && tracks[1].frame == 0) {
          endNow = true;
          break;
        } else {
          leaving = true;
        }
      }
      SteeringSample controls;
      if (m_services.controls) controls = m_services.controls->ReadSteering();
      if (controls.foreground) {
        if (controls.up) {
          vy -= std::abs(stepY);
        } else if (controls.down) {
          vy += std::abs(stepY);
        } else if (controls.left) {
          vx -= std::abs(stepX);
        } else if (controls.right) {
          vx += std::abs(stepX);
        }
      }
      if (controls.rightButton) {
        if (haveCursor) {
          vx += controls.cursorX - cursorX;
          vy += controls.cursorY - cursorY;
        }
        cursorX = controls.cursorX;
        cursorY = controls.cursorY;
        haveCursor = true;
      } else {
        haveCursor = false;
      }
      vx = std::clamp(vx, std::min(startX, endX), std::max(startX, endX));
      vy = std::clamp(vy, std::min(startY, endY), std::max(startY, endY));
    } while (stepTime != 15 && TickDifference(TickCount(), began) < stepTime);
    if (endNow) {
      finish(false);
      return Outcome::Go;
    }

    if (!steering) {
      if (vx == endX && vy == endY) {
        {
          ScopedLock lock(m_frameLock);
          for (const Track& track : tracks) {
            if (track.spec && track.frame != 0) {
              DrawTrackFrame(track, track.CycleLength() - 1, *stage);
            }
          }
          (void)Copy(m_frame, *stage,
                     Placement{placeX, placeY, Rect{vx, vy, vx + width, vy + height}});
          (void)Surface::CopyPalette(m_frame, *stage);
          m_hasFrame = 1;
        }
        if (!m_inLoop.load()) {
          finish(false);
          return Outcome::Go;
        }
        steering = true;
        m_viewState = 2;
      } else {
        // Toward the end position by the step, never past it.
        auto toward = [](s32 at, s32 step, s32 target) {
          s32 size = std::abs(step);
          return at < target ? std::min(at + size, target) : std::max(at - size, target);
        };
        vx = toward(vx, stepX, endX);
        vy = toward(vy, stepY, endY);
      }
    }
    if (!WaitWhilePaused(nullptr)) return abandon(Outcome::Stopped);
    now = TickCount();
    for (u32 k = 0; k < 2; ++k) {
      Track& track = tracks[k];
      if (!track.spec || track.active) continue;
      if (u8 trigger = m_trigger[k].load(); trigger != 0) {
        StartTrack(track, trigger, false, random);
        track.active = true;
        track.last = now;
        track.savedTrigger = trigger;
        m_trigger[k] = 0;
      }
    }
  }
}

}  // namespace orb
