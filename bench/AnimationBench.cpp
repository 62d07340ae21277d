// The animation thread's cost per second of animation in a 640 x 400 area at 30 frames per second,
// next to what the same frames cost a script that copies one full-area picture per frame.
//
// The player runs on a virtual clock, so an iteration plays one second of animation in exactly the
// time its work takes: the frame decoding (DrawImageFile from the preload slots), the palette
// fades, the tracks' copies and each frame's copy into the shown frame. The real time per
// iteration is therefore the thread's share of one core: 20 ms per iteration is 2 %.
//
// BM_PlayerFrames: a loop of full 640 x 400 pictures, 33 ms each.
// BM_PlayerTwoTracks: a pan view whose base picture changes every 33 ms under two tracks of
//   64 x 64 pictures (the densest thing the player does: base frames, tracks and a 640 x 400 window
//   copy every 15 ms step).
// BM_FullAreaCopyPerFrame: 30 Copy calls of a 640 x 400 8-bit picture onto the 32-bit screen and
//   their presentation, the script's way of showing the same frames.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "common/Clock.h"
#include "graphics/AnimationPlayer.h"
#include "graphics/Blit.h"
#include "graphics/ImageFiles.h"
#include "graphics/OlgEncoder.h"
#include "graphics/SurfaceTable.h"
#include "memory/ScriptMemory.h"
#include "platform/Display.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

constexpr s32 kWidth = 640;
constexpr s32 kHeight = 400;

// A game-like 8-bit picture: flat sky, a gradient and some noise, shifted by seed.
Picture ScenePicture(s32 width, s32 height, u32 seed) {
  std::mt19937 random(seed);
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.indexed = true;
  picture.paletteCount = 256;
  for (u32 i = 0; i < 256; ++i) picture.palette[i] = PackColour(i, 255 - i, (i * 7) & 0xFF);
  picture.indices.resize(static_cast<size_t>(width) * height);
  for (s32 y = 0; y < height; ++y) {
    for (s32 x = 0; x < width; ++x) {
      u8 value = y < height / 3 ? 12 : static_cast<u8>((x + y + seed * 9) / 4);
      if (x > width * 3 / 4) value = static_cast<u8>(random());
      picture.indices[static_cast<size_t>(y) * width + x] = value;
    }
  }
  return picture;
}

// The shown frame, counting the pictures the player sends it.
class CountingWindow final : public AnimationWindow {
 public:
  explicit CountingWindow(PresentedFrame& frame) : m_frame(frame) {}
  void CopyToWindow(const Surface& source, const Rect& rect, s32 x, s32 y) override {
    m_frame.CopyToWindow(source, rect, x, y);
    copies.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<u64> copies{0};

 private:
  PresentedFrame& m_frame;
};

class AnimationFixture {
 public:
  AnimationFixture() {
    m_root = std::filesystem::temp_directory_path() / "orb-bench-anim";
    std::filesystem::create_directories(m_root / "ANIM");
    for (u32 k = 0; k < 4; ++k) {
      Write("ANIM/F" + std::to_string(k) + ".OLG", *EncodeOlg(ScenePicture(kWidth, kHeight, k), 8));
      Write("ANIM/T" + std::to_string(k) + ".OLG", *EncodeOlg(ScenePicture(64, 64, k + 10), 8));
    }
    m_files = std::make_unique<FileAccess>(m_root.string());
    // The shown frame takes its size from a first presentation of the screen.
    (void)m_graphics.CreateScreen(640, 480);
    m_graphics.Screen()->MarkChanged(std::nullopt);
    (void)PresentScreen(m_graphics, m_frame);
  }
  ~AnimationFixture() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  void Write(const std::string& name, const std::vector<u8>& bytes) {
    std::ofstream out(m_root / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::unique_ptr<AnimationPlayer> Player(const AnimationData& data) {
    Write("ANIM/A.OANM", WriteAnimation(data));
    auto player = std::make_unique<AnimationPlayer>(
        AnimationServices{&m_memory, m_files.get(), &m_window, nullptr, nullptr});
    (void)player->Create(kWidth, kHeight, 0, 0);
    (void)player->Load("ANIM/A.OANM", "ANIM");
    return player;
  }
  GraphicsSystem& Graphics() { return m_graphics; }
  PresentedFrame& Frame() { return m_frame; }
  u64 Copies() const { return m_window.copies.load(); }

 private:
  std::filesystem::path m_root;
  ScriptMemory m_memory;
  std::unique_ptr<FileAccess> m_files;
  GraphicsSystem m_graphics;
  PresentedFrame m_frame;
  CountingWindow m_window{m_frame};
};

void AddCommand(AnimationSequence& sequence, u8 code, std::initializer_list<s16> p) {
  AnimationCommand command;
  command.code = code;
  size_t k = 0;
  for (s16 value : p) command.p[k++] = value;
  sequence.entries.push_back(AnimationEntry{-1, static_cast<u32>(sequence.commands.size()), 0, 0});
  sequence.commands.push_back(command);
}

// The real time an iteration took as a share of the second it stands for.
void ReportShare(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["core_percent"] = 100.0 * seconds / static_cast<double>(state.iterations());
}

// Plays one second of the animation per iteration.
void PlaySeconds(benchmark::State& state, const AnimationData& data) {
  std::unique_ptr<ProcessClock> clock = CreateVirtualClock();
  ScopedProcessClock installed(*clock);
  AnimationFixture fixture;
  std::unique_ptr<AnimationPlayer> player = fixture.Player(data);
  player->Start(0);
  Sleep(100);  // past the first preload
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) Sleep(1000);
  ReportShare(state, start);
  state.counters["copies_per_second"] =
      static_cast<double>(fixture.Copies()) / static_cast<double>(state.iterations());
  if (!player->Running()) state.SkipWithError("the player stopped");
  (void)player->Halt();
}

void BM_PlayerFrames(benchmark::State& state) {
  AnimationData data;
  data.slotsPerHalf = 4;
  AnimationSequence s;
  s.files = {"F0.OLG", "F1.OLG", "F2.OLG", "F3.OLG"};
  for (s32 k = 0; k < 4; ++k) s.entries.push_back(AnimationEntry{k, 33, 0, 0});
  AddCommand(s, 6, {4});
  data.sequences = {s};
  PlaySeconds(state, data);
}
BENCHMARK(BM_PlayerFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlayerTwoTracks(benchmark::State& state) {
  AnimationData data;
  data.slotsPerHalf = 4;
  data.trackSurfaces1 = 2;
  data.trackSurfaces2 = 2;
  for (auto* sets : {&data.imageSets1, &data.imageSets2}) {
    AnimationImageSet set;
    set.files = {"T0.OLG", "T1.OLG"};
    set.keyX = {1, 1};
    set.keyY = {0, 0};
    set.frames = {TrackFrame{0, 33, 100, 100}, TrackFrame{1, 33, 300, 200}};
    sets->push_back(set);
  }
  AnimationSequence s;
  s.files = {"F0.OLG", "F1.OLG", "F2.OLG", "F3.OLG"};
  AddCommand(s, 7, {0});
  AddCommand(s, 8, {0});
  AddCommand(s, 1, {4, 0, 0, 0, 0, 0, 0, 0, 0, kWidth, kHeight});
  AddCommand(s, 6, {});  // held: the view stays until the script ends it
  AddCommand(s, 9, {1, 0});
  AddCommand(s, 10, {1, 0});
  for (s32 k = 0; k < 4; ++k) s.entries.push_back(AnimationEntry{k, 33, 0, 0});
  data.sequences = {s};
  PlaySeconds(state, data);
}
BENCHMARK(BM_PlayerTwoTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullAreaCopyPerFrame(benchmark::State& state) {
  AnimationFixture fixture;
  Surface pictures[2];
  for (u32 k = 0; k < 2; ++k) {
    (void)LoadImage8(pictures[k], *EncodeOlg(ScenePicture(kWidth, kHeight, k), 8),
                     SurfaceStorage::Memory);
  }
  Surface& screen = *fixture.Graphics().Screen();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int frame = 0; frame < 30; ++frame) {
      (void)Copy(screen, pictures[frame & 1], Placement{});
      benchmark::DoNotOptimize(PresentScreen(fixture.Graphics(), fixture.Frame()));
    }
  }
  ReportShare(state, start);
}
BENCHMARK(BM_FullAreaCopyPerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
