// Loading from an archive next to loading the same files loose, through ResourceBuffer::Load as a
// game does:
//   Folder:   1,000 small files (0.5 to 4 KiB of text) one by one, loose or as archive members
//             (stored, LZSS-compressed, scrambled tree with every transform)
//   Member:   one member again and again with a warm index cache, and with the cache emptied
//             before every load (the index read and descrambled each time)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "resource/Archive.h"
#include "resource/ArchiveWriter.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 1000;

std::string FileName(int i) {
  return "file" + std::to_string(i) + ".txt";
}

std::vector<u8> FileContent(int i) {
  std::string text;
  const size_t size = 512 + static_cast<size_t>(i * 37) % 3584;
  while (text.size() < size) text += "line " + std::to_string(text.size() % 101) + " of file\n";
  text.resize(size);
  return {text.begin(), text.end()};
}

// One game folder for the whole run: LOOSE\ as files, and an archive per variant beside it.
class GameFolder {
 public:
  GameFolder() {
    char pattern[] = "/tmp/orb-bench-archive-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    m_root = pattern;
    std::vector<ArchiveMemberBytes> members;
    fs::create_directories(m_root / "LOOSE");
    for (int i = 0; i < kFiles; ++i) {
      members.push_back({FileName(i), FileContent(i)});
      std::ofstream(m_root / "LOOSE" / FileName(i), std::ios::binary)
          .write(reinterpret_cast<const char*>(members.back().bytes.data()),
                 static_cast<std::streamsize>(members.back().bytes.size()));
    }
    // A folder changed within the last second is listed anew on every lookup (the listing might
    // have missed a change); games are installed long before they run.
    fs::last_write_time(m_root / "LOOSE", fs::file_time_type::clock::now() - std::chrono::hours(1));
    ArchiveWriteOptions stored;
    stored.compression = MemberCompression::Store;
    Write("STORED", stored, members);
    Write("PACKED", ArchiveWriteOptions{}, members);
    ArchiveWriteOptions scrambled;
    scrambled.layout = ArchiveLayout::Tree;
    scrambled.keyName = "SCRAMBLED";
    scrambled.nibble = scrambled.headXor = true;
    Write("SCRAMBLED", scrambled, members);
    m_files = std::make_unique<FileAccess>(m_root.string());
  }
  ~GameFolder() {
    m_files.reset();
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  FileAccess& Files() { return *m_files; }

 private:
  void Write(const std::string& name, const ArchiveWriteOptions& options,
             const std::vector<ArchiveMemberBytes>& members) {
    const std::vector<u8> bytes = BuildArchive(options, members);
    std::ofstream(m_root / (name + ".OPK"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  fs::path m_root;
  std::unique_ptr<FileAccess> m_files;
};

GameFolder& Game() {
  static GameFolder game;
  return game;
}

const char* kFolders[] = {"LOOSE", "STORED", "PACKED", "SCRAMBLED"};

void BM_LoadFolder(benchmark::State& state) {
  const std::string folder = kFolders[state.range(0)];
  state.SetLabel(folder == "LOOSE" ? "loose files" : folder + ".OPK members");
  FileAccess& files = Game().Files();
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) names.push_back(folder + "\\" + FileName(i));
  u64 bytes = 0;
  for (auto _ : state) {
    for (const std::string& name : names) {
      ResourceBuffer buffer;
      if (buffer.Load(files, name.c_str()) != LoadResult::Loaded) {
        state.SkipWithError("load failed");
        return;
      }
      bytes += buffer.Size();
      benchmark::DoNotOptimize(buffer.Data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_LoadFolder)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

enum class Cache { Warm, Cold };

void BM_LoadMember(benchmark::State& state) {
  const std::string folder = kFolders[state.range(0)];
  const Cache cache = static_cast<Cache>(state.range(1));
  state.SetLabel(folder + (cache == Cache::Warm ? ", warm index cache" : ", cold index cache"));
  FileAccess& files = Game().Files();
  const std::string name = folder + "\\" + FileName(kFiles / 2);
  for (auto _ : state) {
    if (cache == Cache::Cold) files.ArchiveCache().Clear();
    ResourceBuffer buffer;
    if (buffer.Load(files, name.c_str()) != LoadResult::Loaded) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.Data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadMember)
    ->Args({0, 0})
    ->ArgsProduct({{1, 2, 3}, {static_cast<int>(Cache::Warm), static_cast<int>(Cache::Cold)}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
