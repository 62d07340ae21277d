// Movie playback: ten seconds of a 640 x 480 MPEG-1 movie at 30 pictures a second with MP2 sound
// (made by the ffmpeg command at start), played whole, two ways:
//   Orb/0:      the FFmpeg movie source as a window uses it: every picture decoded, converted into
//               the game area and copied into the shown frame, every sound frame decoded and
//               resampled to 44.1 kHz
//   Orb/1:      the same with the exact pictures of headless runs (bit-exact decoding and
//               conversion, the same pixels on every processor)
//   FfmpegNull: `ffmpeg -threads 1 -i FILE -f null -` (decode only), its processor time, process
//               start included
// Each reports core_share: the processor time per second of movie (0.10 is a tenth of one core).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Spawn.h"
#include "graphics/Surface.h"
#include "platform/Display.h"
#include "platform/movie/FfmpegMovie.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 10;

int Run(const std::vector<std::string>& arguments) {
  return RunProgramToEnd(arguments, ProgramLookup::SearchPath, ChildStreams::Discarded);
}

// The test movie, made once; empty when ffmpeg cannot make it.
class MovieFile {
 public:
  MovieFile() {
    char pattern[] = "/tmp/orb-bench-movie-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_folder = pattern;
    std::string path = (m_folder / "movie.mpg").string();
    if (Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=640x480:rate=30:duration=10", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=10", "-c:v", "mpeg1video", "-b:v", "2500k", "-c:a", "mp2",
             "-b:a", "192k", "-f", "mpeg", path}) == 0) {
      m_path = path;
    }
  }
  ~MovieFile() {
    std::error_code ignored;
    if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  fs::path m_folder;
  std::string m_path;
};

const MovieFile& File() {
  static const MovieFile file;
  return file;
}

void Report(benchmark::State& state, double cpuSeconds) {
  state.counters["core_share"] =
      cpuSeconds / (kSeconds * static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())));
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_Movie_Orb(benchmark::State& state) {
  if (File().Path().empty()) return state.SkipWithError("ffmpeg could not make the movie");
  PresentedFrame frame;
  Surface screen;
  if (screen.Create(640, 480, 32, SurfaceStorage::Memory) != SurfaceCreateResult::Ok) {
    return state.SkipWithError("no screen");
  }
  screen.MarkChanged(std::nullopt);
  (void)frame.Present(screen);
  Surface picture;
  (void)picture.Create(kMovieAreaWidth, kMovieAreaHeight, 32, SurfaceStorage::Memory);
  double cpu = 0;
  for (auto _ : state) {
    double start = ThreadCpuSeconds();
    MovieOpenResult opened = OpenFfmpegMovie(File().Path(), MovieSoundFormat{}, state.range(0) != 0);
    if (!opened.source) return state.SkipWithError(opened.reason.c_str());
    MoviePicture shown;
    std::vector<s16> sound;
    bool pictures = true, soundLeft = true;
    while (pictures || soundLeft) {
      if (pictures) {
        pictures = opened.source->NextPicture(shown) == MovieRead::Ok;
        if (pictures) {
          std::memcpy(picture.pixels, shown.pixels.data(), shown.pixels.size() * 4);
          frame.CopyToWindow(picture, Rect{0, 0, kMovieAreaWidth, kMovieAreaHeight}, 0, 0);
          (void)frame.TakeChanges([](const u32*, s32, const Rect&) {});
        }
      }
      // The sound keeps pace with the pictures, as the playback thread feeds it.
      for (int i = 0; i < 2 && soundLeft; ++i) {
        sound.clear();
        soundLeft = opened.source->NextSound(sound) == MovieRead::Ok;
      }
    }
    cpu += ThreadCpuSeconds() - start;
    benchmark::DoNotOptimize(shown.pixels.data());
  }
  Report(state, cpu);
}
BENCHMARK(BM_Movie_Orb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_Movie_FfmpegNull(benchmark::State& state) {
  if (File().Path().empty()) return state.SkipWithError("ffmpeg could not make the movie");
  double cpu = 0;
  for (auto _ : state) {
    double start = ChildCpuSeconds();
    if (Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", File().Path(),
             "-f", "null", "-"}) != 0) {
      return state.SkipWithError("ffmpeg -f null failed");
    }
    double used = ChildCpuSeconds() - start;
    cpu += used;
    state.SetIterationTime(used);
  }
  Report(state, cpu);
}
BENCHMARK(BM_Movie_FfmpegNull)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
