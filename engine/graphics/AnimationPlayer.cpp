#include "graphics/AnimationPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/Clock.h"
#include "graphics/AnimationState.h"
#include "graphics/Blit.h"
#include "graphics/ImageFiles.h"
#include "memory/ScriptMemory.h"
#include "resource/FileAccess.h"
#include "resource/Preload.h"

namespace orb {

namespace {

void FillZero(Surface& surface) {
  if (surface.IsEmpty()) return;
  for (s32 y = 0; y < surface.height; ++y) std::memset(surface.Row(y), 0, surface.pitch);
  surface.MarkChanged(std::nullopt);
}

u32 ClampLevel(s32 level) {
  return static_cast<u32>(std::clamp(level, 0, 510));
}

}  // namespace

AnimationPlayer::AnimationPlayer(const AnimationServices& services)
    : m_services(services), m_thread(std::make_unique<Thread>(*this)) {
  m_random.Seed(static_cast<s32>(TickCount()));
}

AnimationPlayer::~AnimationPlayer() {
  Reset();
  m_thread.reset();
  m_preload.reset();
}

u32 AnimationPlayer::Create(s32 width, s32 height, s32 left, s32 top) {
  Reset();
  ScopedLock lock(m_frameLock);
  m_hasSurface = false;
  if (m_frame.Create(width, height, 8, SurfaceStorage::Section) != SurfaceCreateResult::Ok) {
    return 1;
  }
  FillZero(m_frame);
  m_frame.dirty = 0;
  m_hasSurface = true;
  m_areaLeft = left;
  m_areaTop = top;
  return 0;
}

AnimationLoadResult AnimationPlayer::Load(const char* name, const char* folder) {
  if (name == nullptr) return AnimationLoadResult::NoName;
  if (m_services.files == nullptr) return AnimationLoadResult::NotLoaded;
  ResourceBuffer buffer;
  if (buffer.Load(*m_services.files, name) != LoadResult::Loaded)
    return AnimationLoadResult::NotLoaded;
  return LoadImage(std::span<const u8>(buffer.Data(), buffer.Size()), folder);
}

AnimationLoadResult AnimationPlayer::LoadImage(std::span<const u8> file, const char* folder) {
  AnimationData data;
  // A file that is not an animation, or one whose counts lie, leaves the loaded one as it was.
  if (ParseAnimation(file, data) != AnimationParseResult::Ok) return AnimationLoadResult::BadFile;
  Reset();
  m_data = std::move(data);
  if (m_services.memory && m_services.files) {
    m_preload = std::make_unique<PreloadSet>(*m_services.memory, *m_services.files);
    (void)m_preload->Create(static_cast<u16>(2 * m_data.slotsPerHalf));
  }
  m_trackSurfaces[0] = std::vector<Surface>(m_data.trackSurfaces1);
  m_trackSurfaces[1] = std::vector<Surface>(m_data.trackSurfaces2);
  m_prefix = folder ? folder : "";
  if (!m_prefix.empty() && m_prefix.back() != '\\') m_prefix += '\\';
  return AnimationLoadResult::Ok;
}

void AnimationPlayer::Reset() {
  (void)Halt();
  {
    ScopedLock lock(m_frameLock);
    if (m_hasSurface) {
      (void)Brightness(m_frame, 255, std::nullopt);
      FillZero(m_frame);
    }
  }
  m_preload.reset();
  for (auto& surfaces : m_trackSurfaces) surfaces.clear();
  m_data = AnimationData{};
  m_currentSet[0] = m_currentSet[1] = -1;
  m_currentSequence = 0;
  m_running = 0;
  m_paused = 0;
  m_inLoop = 0;
  m_viewState = 0;
  m_hasFrame = 0;
}

void AnimationPlayer::Start(s32 sequence) {
  if (m_running.load()) (void)Halt();
  m_currentSequence = sequence;
  m_running = 1;
  if (m_thread->Start(0, nullptr) != StartResult::Started) m_running = 0;
}

u32 AnimationPlayer::Halt() {
  if (!m_thread->IsRunning()) {
    (void)m_thread->Join();
    return 0;
  }
  m_paused = 0;
  m_running = 0;
  // Every wait of the thread is an interruptible sleep, so the stop ends it at once.
  m_thread->RequestStop();
  (void)m_thread->Join();
  return 1;
}

u32 AnimationPlayer::Pause() {
  if (!m_running.load() || m_paused.load()) return 1;
  m_paused = 1;
  return 0;
}

u32 AnimationPlayer::Resume() {
  if (!m_paused.load()) return 1;
  m_paused = 0;
  return 0;
}

u32 AnimationPlayer::Continue() {
  m_sequenceWaiting = 0;
  return m_currentSequence.load() < SequenceCount() ? 1 : 0;
}

u32 AnimationPlayer::EndLoop() {
  if (!m_inLoop.load()) return 0;
  m_stopRequested = 1;
  return 1;
}

u32 AnimationPlayer::SetRandomRange(s32 minimum, s32 maximum) {
  if (minimum >= maximum) return 0;
  m_randomMin = minimum;
  m_randomRange = static_cast<s32>(static_cast<s64>(maximum) - minimum + 1);
  return 1;
}

void AnimationPlayer::SetTrigger(u32 track, u8 value) {
  if (track < 2) m_trigger[track] = value;
}

void AnimationPlayer::SetTrackSound(u32 track, s32 channel) {
  if (track < 2) m_soundChannel[track] = channel;
}

u32 AnimationPlayer::PaintPart(AnimationWindow& window, s32 x, s32 y, const Rect& rect) {
  ScopedLock lock(m_frameLock);
  if (!m_hasSurface || !m_hasFrame.load()) return 1;
  window.CopyToWindow(m_frame, rect, x, y);
  return 0;
}

u32 AnimationPlayer::DrawFrameTo(Surface* surface) {
  ScopedLock lock(m_frameLock);
  if (surface == nullptr || !m_hasSurface) return 1;
  if (m_viewState.load() == 0 || m_viewBlit.source == nullptr) {
    (void)Copy(*surface, m_frame, Placement{m_areaLeft, m_areaTop, std::nullopt});
  } else {
    const ViewBlit& v = m_viewBlit;
    Rect source{v.sourceX, v.sourceY, v.sourceX + v.width, v.sourceY + v.height};
    (void)Copy(*surface, *v.source, Placement{v.x, v.y, source});
  }
  return 0;
}

// ---- The thread ----

bool AnimationPlayer::Nap(s32 ms) {
  if (ms > 0) (void)m_thread->SleepFor(static_cast<u32>(ms));
  return m_running.load() != 0 && m_thread->ShouldContinue();
}

bool AnimationPlayer::WaitWhilePaused(u32* pausedFor) {
  u32 start = TickCount();
  while (m_paused.load()) {
    if (!Nap(50)) return false;
  }
  if (pausedFor) *pausedFor = static_cast<u32>(TickDifference(TickCount(), start));
  return m_running.load() != 0;
}

void AnimationPlayer::StopPlaying() {
  if (m_preload) (void)m_preload->WaitPreload();
  m_running = 0;
}

s32 AnimationPlayer::RandomPause() {
  s32 range = std::max(1, m_randomRange.load());
  s32 value = m_random.Next() % range;
  // The generator may answer a negative value for some seeds; a pause never is.
  if (value < 0) value += range;
  return value + m_randomMin.load();
}

void AnimationPlayer::PresentChangedLocked() {
  if (!m_services.window || !m_hasSurface || m_paused.load() || !m_frame.dirty) return;
  Rect r = m_frame.dirtyRect;
  m_services.window->CopyToWindow(m_frame, r, m_areaLeft + r.left, m_areaTop + r.top);
  m_frame.dirty = 0;
}

void AnimationPlayer::PresentChanged() {
  ScopedLock lock(m_frameLock);
  PresentChangedLocked();
}

const AnimationCommand* AnimationPlayer::CommandAt(const AnimationSequence& sequence,
                                                   size_t entry) const {
  if (entry >= sequence.entries.size() || !sequence.entries[entry].IsCommand()) return nullptr;
  u32 number = sequence.entries[entry].value;
  return number < sequence.commands.size() ? &sequence.commands[number] : nullptr;
}

std::span<const u8> AnimationPlayer::SlotBytes(u16 slot) const {
  if (!m_preload || !m_services.memory) return {};
  u32 address = m_preload->SlotData(slot);
  u32 size = m_preload->SlotSize(slot);
  if (address == 0 || !m_services.memory->Contains(address, size)) return {};
  return std::span<const u8>(m_services.memory->Host(address), size);
}

void AnimationPlayer::Play() {
  s32 first = m_currentSequence.load();
  if (first < 0 || first >= SequenceCount() || !m_preload) {
    m_running = 0;
    return;
  }
  auto names = [this](const AnimationSequence& sequence) {
    std::vector<std::string> out;
    out.reserve(sequence.files.size());
    for (const std::string& name : sequence.files) out.push_back(m_prefix + name);
    return out;
  };
  const u16 half = static_cast<u16>(m_data.slotsPerHalf);
  m_preloadHalf = 0;
  (void)m_preload->StartPreload(0, names(m_data.sequences[static_cast<size_t>(first)]));
  m_preloadHalf = 1;
  (void)m_preload->WaitPreload();
  if (!m_running.load()) return;

  while (m_currentSequence.load() < SequenceCount()) {
    s32 current = m_currentSequence.load();
    if (current < 0) break;
    if (current + 1 < SequenceCount()) {
      (void)m_preload->StartPreload(static_cast<u16>(m_preloadHalf * half),
                                    names(m_data.sequences[static_cast<size_t>(current + 1)]));
    }
    u16 base = m_preloadHalf == 0 ? half : 0;
    m_preloadHalf ^= 1;
    Outcome outcome = PlaySequence(m_data.sequences[static_cast<size_t>(current)], base);
    if (outcome != Outcome::Go) {
      StopPlaying();
      return;
    }
    m_currentSequence = current + 1;
    m_sequenceWaiting = 1;
    while (m_sequenceWaiting.load()) {
      if (!Nap(50)) {
        m_sequenceWaiting = 0;
        StopPlaying();
        return;
      }
    }
    (void)m_preload->WaitPreload();
  }
  {
    ScopedLock lock(m_frameLock);
    m_hasFrame = 0;
    FillZero(m_frame);
    m_frame.dirty = 0;  // cleared without presenting
  }
  m_running = 0;
}

AnimationPlayer::Outcome AnimationPlayer::PlaySequence(const AnimationSequence& sequence,
                                                       u16 base) {
  SequenceState state;
  state.ResetClock(TickCount());
  m_inLoop = 0;
  m_stopRequested = 0;
  while (state.i < sequence.entries.size()) {
    const AnimationEntry& entry = sequence.entries[state.i];
    if (!entry.IsCommand()) {
      if (Outcome o = FrameEntry(sequence, base, state); o != Outcome::Go) return o;
      continue;
    }
    const AnimationCommand& command = sequence.commands[entry.value];
    switch (command.code) {
      case 1:
        if (Outcome o = PanView(sequence, base, state); o != Outcome::Go) return o;
        break;
      case 2:
      case 3:
      case 4:
      case 5:
        state.fade = Fade{static_cast<u32>(command.code - 1), TickCount(), command.P(1)};
        state.loopEndFadeRunning = false;
        ++state.i;
        break;
      case 6:
        if (Outcome o = LoopEnd(sequence, command, state); o != Outcome::Go) return o;
        break;
      case 7:
      case 8:
        if (Outcome o = LoadTrackSet(command.code - 7u, command.P(1)); o != Outcome::Go) return o;
        ++state.i;
        break;
      case 9:
      case 10:
        if (Outcome o = PlayTracks(sequence, state); o != Outcome::Go) return o;
        break;
      case 15:
        state.pendingBrightness = static_cast<s32>(ClampLevel(command.P(1)));
        ++state.i;
        break;
      default:
        ++state.i;
        break;
    }
  }
  return Outcome::Go;
}

AnimationPlayer::Outcome AnimationPlayer::FrameEntry(const AnimationSequence& sequence, u16 base,
                                                     SequenceState& state) {
  const AnimationEntry& entry = sequence.entries[state.i];
  {
    ScopedLock lock(m_frameLock);
    std::span<const u8> picture = SlotBytes(static_cast<u16>(base + entry.file));
    if (DrawImageFile(m_frame, picture, entry.x, entry.y, 1) != DrawImageResult::Ok) {
      return Outcome::Failed;
    }
    if (state.pendingBrightness >= 0) {
      (void)Brightness(m_frame, static_cast<u32>(state.pendingBrightness), std::nullopt);
      state.pendingBrightness = -1;
    } else if (state.fade.Running()) {
      bool done = false;
      (void)Brightness(m_frame, state.fade.Level(TickCount(), done), std::nullopt);
      if (done) {
        state.loopFadeFinished = state.loopEndFadeRunning;
        state.fade = Fade{};
      }
    }
    m_hasFrame = 1;
    PresentChangedLocked();
  }
  ++state.framesShown;

  state.A += entry.value;
  auto elapsed = [&] { return static_cast<s64>(TickDifference(TickCount(), state.T)); };
  s64 w = state.A - elapsed();
  size_t next = state.i + 1;
  if (w < 0) {
    // Late: pass over the following frames whose end has already gone by, so the picture
    // catches up with the clock; the frame where that stops is shown next, its time counted once.
    while (next < sequence.entries.size() && !sequence.entries[next].IsCommand() &&
           state.A + sequence.entries[next].value - elapsed() < 0) {
      state.A += sequence.entries[next].value;
      ++next;
    }
    w = 5;
  }
  bool lastEntry = next >= sequence.entries.size();
  if (!state.fade.Running()) {
    if (!Nap(static_cast<s32>(std::min<s64>(w, 0x7FFFFFFF)))) return Outcome::Stopped;
  } else {
    if (lastEntry) w = state.fade.Remaining(TickCount());
    if (w > 5) {
      u32 began = TickCount();
      for (;;) {
        if (!Nap(5)) return Outcome::Stopped;
        bool done = false;
        {
          ScopedLock lock(m_frameLock);
          (void)Brightness(m_frame, state.fade.Level(TickCount(), done), std::nullopt);
          PresentChangedLocked();
        }
        s64 waited = TickDifference(TickCount(), began);
        if (done) {
          state.loopFadeFinished = state.loopEndFadeRunning;
          state.fade = Fade{};
          if (!Nap(static_cast<s32>(std::max<s64>(0, w - waited)))) return Outcome::Stopped;
          break;
        }
        if (waited >= w) break;
      }
    } else if (!Nap(static_cast<s32>(w))) {
      return Outcome::Stopped;
    }
  }

  if (state.loopFadeFinished) {
    state.loopFadeFinished = false;
    state.i = state.continuation;
    state.ResetClock(TickCount());
    m_inLoop = 0;
    return Outcome::Go;
  }
  if (m_inLoop.load() && m_stopRequested.load()) {
    m_stopRequested = 0;
    if (state.loopEndMode == 0) {
      state.leaveLoop = true;
    } else if (!state.loopEndFadeRunning) {
      state.fade = Fade{state.loopEndMode, TickCount(), state.loopEndDuration};
      state.loopEndFadeRunning = true;
    }
  }
  u32 paused = 0;
  if (!WaitWhilePaused(&paused)) return Outcome::Stopped;
  // Frames after a pause keep their spacing: the clock and a running fade move on with it.
  state.T += paused;
  state.fade.start += paused;
  if (!m_running.load()) return Outcome::Stopped;
  state.i = next;
  return Outcome::Go;
}

AnimationPlayer::Outcome AnimationPlayer::LoopEnd(const AnimationSequence& sequence,
                                                  const AnimationCommand& command,
                                                  SequenceState& state) {
  state.T = TickCount();
  state.A = 0;
  // A loop whose body shows no frame would spin without ever waiting, and no Halt could reach
  // it: each pass that shows nothing waits a little and looks at the flags.
  if (state.framesShown == state.framesAtLoopEnd) {
    if (!Nap(5)) return Outcome::Stopped;
  }
  state.framesAtLoopEnd = state.framesShown;
  size_t at = state.i;
  if (state.leaveLoop && m_inLoop.load()) {
    state.leaveLoop = false;
    m_inLoop = 0;
    ++state.i;
    return Outcome::Go;
  }
  state.continuation = at + 1;
  s64 back = command.P(1);
  state.i = static_cast<size_t>(
      std::clamp<s64>(static_cast<s64>(at) - back, 0, static_cast<s64>(sequence.entries.size())));
  m_inLoop = 1;
  if (const AnimationCommand* fade = CommandAt(sequence, at + 1);
      fade && (fade->code == 3 || fade->code == 5)) {
    if (state.loopEndMode == 0) {
      state.loopEndMode = fade->code == 3 ? 2 : 4;
      state.loopEndDuration = fade->P(1);
    }
    // Play goes on after the fade that was declared.
    state.continuation = at + 2;
  }
  return Outcome::Go;
}

AnimationPlayer::Outcome AnimationPlayer::LoadTrackSet(u32 track, s32 set) {
  const auto& sets = track == 0 ? m_data.imageSets1 : m_data.imageSets2;
  if (set < 0 || static_cast<size_t>(set) >= sets.size()) return Outcome::Failed;
  m_currentSet[track] = set;
  std::vector<Surface>& surfaces = m_trackSurfaces[track];
  for (Surface& surface : surfaces) surface.Release();
  const AnimationImageSet& chosen = sets[static_cast<size_t>(set)];
  if (!m_services.files) return Outcome::Failed;
  for (size_t j = 0; j < chosen.files.size() && j < surfaces.size(); ++j) {
    std::string name = m_prefix + chosen.files[j];
    if (LoadImageFile(surfaces[j], *m_services.files, name.c_str(), 8, SurfaceStorage::Memory) !=
        ImageLoadResult::Ok) {
      return Outcome::Failed;
    }
    if (chosen.keyX[j] > 0) surfaces[j].SetColourKeyFromPixel(chosen.keyX[j], chosen.keyY[j]);
  }
  return Outcome::Go;
}

}  // namespace orb
