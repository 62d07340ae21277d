#pragma once

// Animations built in the tests: OANM data with its pictures, a window that records what the
// player copies to it, and stand-ins for the sound channels and the steering controls.

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "common/Clock.h"
#include "graphics/AnimationFile.h"
#include "graphics/AnimationPlayer.h"
#include "graphics/ImageFiles.h"
#include "graphics/OlgEncoder.h"

namespace orb::test {

// An 8-bit OLG picture of one index on a grey palette (entry i is grey level i).
inline std::vector<u8> SolidOlg(s32 width, s32 height, u8 index) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.indexed = true;
  picture.paletteCount = 256;
  for (u32 i = 0; i < 256; ++i) picture.palette[i] = 0x010101u * i;
  picture.indices.assign(static_cast<size_t>(width) * static_cast<size_t>(height), index);
  return *EncodeOlg(picture, 8);
}

inline AnimationEntry FrameEntry(s32 file, u32 ms, s32 x = 0, s32 y = 0) {
  return AnimationEntry{file, ms, x, y};
}

// Appends a command and the entry that selects it.
inline void AddCommand(AnimationSequence& sequence, u8 code, std::initializer_list<s16> p = {}) {
  AnimationCommand command;
  command.code = code;
  size_t k = 0;
  for (s16 value : p) command.p[k++] = value;
  sequence.entries.push_back(AnimationEntry{-1, static_cast<u32>(sequence.commands.size()), 0, 0});
  sequence.commands.push_back(command);
}

// What the player copied to the window: when, where and the grey level of the first pixel.
struct WindowCopy {
  u32 time = 0;
  Rect rect;
  s32 x = 0;
  s32 y = 0;
  u32 level = 0;
};

class RecordingWindow final : public AnimationWindow {
 public:
  void CopyToWindow(const Surface& source, const Rect& rect, s32 x, s32 y) override {
    u32 level = 0;
    if (!rect.Empty() && source.bitsPerPixel == 8) {
      u8 index = source.Row(rect.top)[rect.left];
      const Palette* colours =
          source.sectionColours ? source.sectionColours.get() : source.palette.get();
      level = colours ? ((*colours)[index] & 0xFF) : index;
    }
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_copies.push_back(WindowCopy{TickCount(), rect, x, y, level});
    }
    // A slow window: the copy takes this long on the animation thread.
    if (u32 ms = slowCopies.exchange(0)) Sleep(ms);
  }
  std::atomic<u32> slowCopies{0};
  std::vector<WindowCopy> Copies() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_copies;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_copies.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<WindowCopy> m_copies;
};

class FakeChannels final : public AnimationSoundStatus {
 public:
  bool IsChannelPlaying(s32 channel) override { return channel == playing.load(); }
  std::atomic<s32> playing{-100};
};

class FakeControls final : public AnimationControls {
 public:
  SteeringSample ReadSteering() override {
    std::lock_guard<std::mutex> hold(mutex);
    return sample;
  }
  void Set(const SteeringSample& s) {
    std::lock_guard<std::mutex> hold(mutex);
    sample = s;
  }
  std::mutex mutex;
  SteeringSample sample;
};

}  // namespace orb::test
