#include "app/GameIdentity.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/Types.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

constexpr u64 kFnvOffset = 0xCBF29CE484222325ull;
constexpr u64 kFnvPrime = 0x100000001B3ull;
constexpr std::string_view kIdentityTag = "scripts ";

void Mix(u64& hash, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<u8>(data[i]);
    hash *= kFnvPrime;
  }
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Names and contents; the name's length goes first so no two file sets hash alike by shifting
// bytes between a name and a content.
bool MixFile(u64& hash, const fs::path& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  u64 length = name.size();
  Mix(hash, reinterpret_cast<const char*>(&length), sizeof length);
  Mix(hash, name.data(), name.size());
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    Mix(hash, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  return !in.bad();
}

}  // namespace

std::string GameScriptsIdentity(const std::string& gameFolder) {
  std::error_code ec;
  // Every file of the script folder and the archive, by their upper-case relative names: the
  // games' own files name them in any case.
  std::vector<std::pair<std::string, fs::path>> files;
  for (fs::directory_iterator it(gameFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = Upper(it->path().filename().string());
    if (name == "SCRIPT.OPK" && it->is_regular_file(ec)) {
      files.emplace_back(name, it->path());
    } else if (name == "SCRIPT" && it->is_directory(ec)) {
      for (fs::recursive_directory_iterator inner(it->path(), ec), innerEnd;
           !ec && inner != innerEnd; inner.increment(ec)) {
        if (!inner->is_regular_file(ec)) continue;
        files.emplace_back(Upper(fs::relative(inner->path(), gameFolder, ec).generic_string()),
                           inner->path());
      }
    }
  }
  if (ec || files.empty()) return {};
  std::sort(files.begin(), files.end());
  u64 hash = kFnvOffset;
  for (const auto& [name, path] : files) {
    if (!MixFile(hash, path, name)) return {};
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = kHex[hash & 15];
  return text;
}

std::string IdentityFileOf(const std::string& inputFile) { return inputFile + ".game"; }

bool WriteIdentityFile(const std::string& inputFile, const std::string& identity,
                       std::string& error) {
  std::string path = IdentityFileOf(inputFile);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "# the game this input was recorded with\n" << kIdentityTag << identity << '\n';
  out.flush();
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

std::optional<std::string> ReadIdentityFile(const std::string& inputFile) {
  std::ifstream in(IdentityFileOf(inputFile), std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(kIdentityTag, 0) == 0) return line.substr(kIdentityTag.size());
  }
  return std::nullopt;
}

}  // namespace orb
