#include "platform/audio/cd/DiscImage.h"

#include <libcue.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

namespace orb {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The 1-99 number of one or two digits at text[at], and where it ends.
std::optional<u32> NumberAt(std::string_view text, size_t at, size_t& end) {
  size_t i = at;
  u32 value = 0;
  while (i < text.size() && IsDigit(text[i]) && i - at < 3) value = value * 10 + (text[i++] - '0');
  if (i == at || i - at > 2 || (i < text.size() && IsDigit(text[i])) || value == 0) {
    return std::nullopt;
  }
  end = i;
  return value;
}

u32 FramesForSamples(u64 samples) {
  u64 frames = (samples + kSamplesPerCdFrame - 1) / kSamplesPerCdFrame;
  return static_cast<u32>(std::min<u64>(frames, kMaxDiscFrames));
}

// The sector size of a cue track mode, for byte offsets in a BIN.
u32 SectorBytes(int mode) {
  switch (mode) {
    case MODE_MODE1:
    case MODE_MODE2_FORM1:
      return 2048;
    case MODE_MODE2:
      return 2336;
    case MODE_MODE2_FORM2:
      return 2324;
    case MODE_MODE2_FORM_MIX:
      return 2332;
    default:
      return 2352;
  }
}

void Report(const std::string& line) {
  std::fprintf(stderr, "orb: cd: %s\n", line.c_str());
}

constexpr const char* kAudioExtensions[] = {".flac", ".wav", ".ogg", ".mp3"};
constexpr const char* kTrackSubfolders[] = {"cd", "audio", "music", "tracks"};

bool IsAudioExtension(const std::string& lowerExtension) {
  return std::find_if(std::begin(kAudioExtensions), std::end(kAudioExtensions), [&](const char* e) {
           return lowerExtension == e;
         }) != std::end(kAudioExtensions);
}

// Files of a folder in name order (the order directory listings give is not fixed).
std::vector<fs::path> SortedFiles(const fs::path& folder, bool wantFolders) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    bool isFolder = it->is_directory(typeError);
    if (typeError) continue;
    if (isFolder == wantFolders && (isFolder || it->is_regular_file(typeError))) {
      out.push_back(it->path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A track from a whole sound file, silent (with a line on standard error) when the file cannot be
// used.
DiscTrack TrackOfFile(const std::string& path) {
  DiscTrack track;
  track.path = path;
  std::optional<SoundFileFacts> facts = ProbeSoundFile(path);
  if (!facts) {
    Report(path + ": the rip cannot be read; its track is silent");
    track.frames = kUnknownTrackFrames;
    return track;
  }
  const bool rateReadable = facts->rate >= kMinRipRate && facts->rate <= kMaxRipRate;
  // Its length at the disc's rate: what the track table and every position count in.
  const u64 samples = facts->rate == 0 ? 0 : facts->frames * kCdSampleRate / facts->rate;
  if (!rateReadable || facts->channels < 1 || facts->channels > 2) {
    Report(path + ": the rip is not mono or stereo at " + std::to_string(kMinRipRate) + "-" +
           std::to_string(kMaxRipRate) + " Hz; its track is silent");
    track.frames = FramesForSamples(samples);
    if (track.frames == 0) track.frames = kUnknownTrackFrames;
    return track;
  }
  track.source = TrackSource::Decoded;
  track.rate = facts->rate;
  track.samples = samples;
  track.frames = std::max<u32>(FramesForSamples(samples), 1);
  return track;
}

std::optional<DiscImage> LayOut(std::vector<DiscTrack> tracks, std::string& error) {
  DiscImage disc;
  u32 at = kFirstTrackFrame;
  for (DiscTrack& track : tracks) {
    track.startFrame = at;
    if (track.frames > kMaxDiscFrames - at) {
      error = "the disc is longer than 255 minutes";
      return std::nullopt;
    }
    at += track.frames;
    disc.tracks.push_back(std::move(track));
  }
  return disc;
}

// Splits a cue line into its words; a quoted word keeps its spaces. False on an unclosed quote.
bool CueWords(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      word = std::string(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return true;
}

// mm:ss:ff with seconds below 60, frames below 75 and at most 255 minutes.
bool CueTime(const std::string& text) {
  unsigned m = 0, s = 0, f = 0;
  char tail = 0;
  if (text.size() > 9 || std::sscanf(text.c_str(), "%3u:%2u:%2u%c", &m, &s, &f, &tail) != 3) {
    return false;
  }
  for (char c : text) {
    if (!IsDigit(c) && c != ':') return false;
  }
  return m <= 255 && s < 60 && f < 75;
}

bool AllDigits(const std::string& text, size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c); });
}

// libcue's parser leaks what it has read and prints to standard error when a sheet does not
// parse, so it is handed only the lines the table needs (FILE, TRACK, INDEX, PREGAP, POSTGAP),
// each checked and written anew; every other line (REM, TITLE, FLAGS, ...) is metadata and left
// out. nullopt (with error) for a line of those kinds that is malformed or out of place.
std::optional<std::string> CleanCueSheet(std::string_view text, std::string& error) {
  std::string out;
  std::vector<std::string> words;
  bool haveFile = false;
  bool haveTrack = false;
  bool fileHasTrack = true;   // the last FILE has a TRACK
  bool trackHasStart = true;  // the last TRACK has its INDEX 01
  int tracks = 0;
  u32 number = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!CueWords(line, words)) {
      error = where + "a quote is not closed";
      return std::nullopt;
    }
    if (words.empty()) continue;
    const std::string keyword = Lower(words[0]);
    if (keyword == "file") {
      if (words.size() != 3 || words[1].empty()) {
        error = where + "FILE needs a name and a type";
        return std::nullopt;
      }
      std::string name = words[1];
      for (char& c : name) {
        if (static_cast<u8>(c) < 0x20) {
          error = where + "the file name holds a control character";
          return std::nullopt;
        }
        // libcue reads a backslash in quotes as an escape; the name is looked up by its last
        // component anyway.
        if (c == '\\') c = '/';
      }
      if (!fileHasTrack || !trackHasStart) {
        error = where + (fileHasTrack ? "the track before has no INDEX 01"
                                      : "the FILE before has no TRACK");
        return std::nullopt;
      }
      const std::string type = Lower(words[2]);
      const char* kind = type == "binary" ? "BINARY" : type == "motorola" ? "MOTOROLA" : "WAVE";
      out += "FILE \"" + name + "\" " + kind + "\n";
      haveFile = true;
      haveTrack = false;
      fileHasTrack = false;
    } else if (keyword == "track") {
      static constexpr const char* kModes[] = {"AUDIO",      "CDG",        "MODE1/2048",
                                               "MODE1/2352", "MODE2/2336", "MODE2/2352",
                                               "CDI/2336",   "CDI/2352"};
      std::string mode = words.size() == 3 ? words[2] : std::string();
      for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (words.size() != 3 || !AllDigits(words[1], 2) ||
          std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes)) {
        error = where + "TRACK needs a number and a mode";
        return std::nullopt;
      }
      if (!haveFile) {
        error = where + "TRACK comes before any FILE";
        return std::nullopt;
      }
      if (!trackHasStart) {
        error = where + "the track before has no INDEX 01";
        return std::nullopt;
      }
      if (++tracks > 99) {
        error = "the cue sheet has more than 99 tracks";
        return std::nullopt;
      }
      out += "  TRACK " + words[1] + " " + mode + "\n";
      haveTrack = true;
      fileHasTrack = true;
      trackHasStart = false;
    } else if (keyword == "index" || keyword == "pregap" || keyword == "postgap") {
      const bool index = keyword == "index";
      const size_t count = index ? 3 : 2;
      if (words.size() != count || (index && !AllDigits(words[1], 2)) || !CueTime(words.back())) {
        error = where + (index ? "INDEX needs a number and a time" : "a gap needs a time");
        return std::nullopt;
      }
      if (!haveTrack) {
        error = where + words[0] + " comes before any TRACK";
        return std::nullopt;
      }
      std::string upper = keyword;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += "    " + upper + (index ? " " + words[1] : std::string()) + " " + words.back() + "\n";
      if (index && std::stoi(words[1]) == 1) trackHasStart = true;
    }
  }
  if (tracks == 0) {
    error = "the cue sheet has no track";
    return std::nullopt;
  }
  if (!fileHasTrack || !trackHasStart) {
    error = fileHasTrack ? "the last track has no INDEX 01" : "the last FILE has no TRACK";
    return std::nullopt;
  }
  return out;
}

// The file a relative path names inside folder, each component matched case-insensitively; nullopt
// when there is none or the path would leave the folder.
std::optional<fs::path> FindBelow(const fs::path& folder, const std::string& relative) {
  fs::path at = folder;
  const fs::path path(relative);
  if (path.is_absolute() || relative.empty()) return std::nullopt;
  for (const fs::path& part : path) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    std::error_code ec;
    if (fs::exists(at / part, ec)) {
      at /= part;
      continue;
    }
    const std::string wanted = Lower(name);
    std::optional<fs::path> match;
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
      if (Lower(it->path().filename().string()) == wanted) {
        match = it->path();
        break;
      }
    }
    if (!match) return std::nullopt;
    at = *match;
  }
  std::error_code ec;
  if (!fs::is_regular_file(at, ec)) return std::nullopt;
  return at;
}

std::mutex& CueParserLock() {
  // libcue's parser keeps its state in globals.
  static std::mutex lock;
  return lock;
}

}  // namespace

std::optional<u32> TrackNumberOfName(std::string_view fileName) {
  std::string name = Lower(fileName);
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  size_t end = 0;
  // "Game (Track 2)", "Game [Track 02]"
  if (!stem.empty() && (stem.back() == ')' || stem.back() == ']')) {
    size_t open = stem.find_last_of("([");
    if (open != std::string::npos && stem.compare(open + 1, 5, "track") == 0) {
      size_t at = open + 6;
      while (at < stem.size() && (stem[at] == ' ' || stem[at] == '_')) ++at;
      std::optional<u32> n = NumberAt(stem, at, end);
      if (n && end + 1 == stem.size()) return n;
    }
    return std::nullopt;
  }
  // "Track02", "track 2", "track_02", "Game - Track 02": "track" and the number end the name.
  size_t word = stem.rfind("track");
  if (word != std::string::npos) {
    size_t at = word + 5;
    while (at < stem.size() && (stem[at] == ' ' || stem[at] == '_' || stem[at] == '-')) ++at;
    std::optional<u32> n = NumberAt(stem, at, end);
    if (n && end == stem.size()) return n;
  }
  // "02", "2", "02 - Title", "02. Title", "02_title"
  std::optional<u32> n = NumberAt(stem, 0, end);
  if (n && (end == stem.size() || stem[end] == ' ' || stem[end] == '.' || stem[end] == '_' ||
            stem[end] == '-')) {
    return n;
  }
  return std::nullopt;
}

std::optional<SoundFileFacts> ProbeSoundFile(const std::string& hostPath) {
  SF_INFO info{};
  SNDFILE* file = sf_open(hostPath.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  sf_close(file);
  if (info.frames < 0 || info.samplerate <= 0 || info.channels <= 0) return std::nullopt;
  return SoundFileFacts{static_cast<u64>(info.frames), static_cast<u32>(info.samplerate),
                        static_cast<u32>(info.channels)};
}

std::optional<DiscImage> ReadCueSheet(std::string_view text, const CueFileProbe& probe,
                                      std::string& error, std::vector<std::string>& warnings) {
  struct SheetTrack {
    std::string file;
    long start = 0;
    int mode = MODE_AUDIO;
  };
  std::vector<SheetTrack> sheet;
  {
    if (text.find('\0') != std::string_view::npos) {
      error = "the cue sheet holds a zero byte";
      return std::nullopt;
    }
    std::optional<std::string> clean = CleanCueSheet(text, error);
    if (!clean) return std::nullopt;
    std::lock_guard<std::mutex> hold(CueParserLock());
    Cd* cd = cue_parse_string(clean->c_str());
    if (!cd) {
      error = "the cue sheet cannot be parsed";
      return std::nullopt;
    }
    int count = cd_get_ntrack(cd);
    if (count < 1 || count > 99) {
      cd_delete(cd);
      error = count < 1 ? "the cue sheet has no track" : "the cue sheet has more than 99 tracks";
      return std::nullopt;
    }
    for (int i = 1; i <= count; ++i) {
      Track* track = cd_get_track(cd, i);
      const char* name = track ? track_get_filename(track) : nullptr;
      if (!track || !name || track_get_start(track) < 0) {
        cd_delete(cd);
        error = "track " + std::to_string(i) + " has no file or no start";
        return std::nullopt;
      }
      sheet.push_back({name, track_get_start(track), static_cast<int>(track_get_mode(track))});
    }
    cd_delete(cd);
  }

  std::map<std::string, CueFileFacts> files;
  std::vector<DiscTrack> tracks;
  for (size_t i = 0; i < sheet.size(); ++i) {
    const SheetTrack& entry = sheet[i];
    const std::string number = std::to_string(i + 1);
    auto found = files.find(entry.file);
    if (found == files.end()) {
      found = files.emplace(entry.file, probe(entry.file)).first;
      if (!found->second.size) {
        warnings.push_back(entry.file + ": the file of track " + number +
                           " cannot be read; the track is silent");
      }
    }
    const CueFileFacts& facts = found->second;
    const bool sameFileNext = i + 1 < sheet.size() && sheet[i + 1].file == entry.file;
    if (i > 0 && sheet[i - 1].file == entry.file && entry.start <= sheet[i - 1].start) {
      error = "track " + number + " starts before the end of track " + std::to_string(i);
      return std::nullopt;
    }
    if (entry.start > static_cast<long>(kMaxDiscFrames)) {
      error = "track " + number + " starts past any disc's end";
      return std::nullopt;
    }
    DiscTrack track;
    track.audio = entry.mode == MODE_AUDIO;
    track.path = facts.path;
    const u64 start = static_cast<u64>(entry.start);
    // The file's length in frames, when it is known.
    std::optional<u64> fileFrames;
    u64 byteOffset = 0;
    if (facts.size) {
      if (facts.raw) {
        // Sectors of the tracks before this one in the file may differ in size.
        u64 bytes = 0;
        long previousStart = 0;
        u32 previousSector = 2352;
        for (size_t k = 0; k < i; ++k) {
          if (sheet[k].file != entry.file) continue;
          bytes += static_cast<u64>(sheet[k].start - previousStart) * previousSector;
          previousStart = sheet[k].start;
          previousSector = SectorBytes(sheet[k].mode);
        }
        bytes += static_cast<u64>(entry.start - previousStart) * previousSector;
        byteOffset = bytes;
        const u32 sector = SectorBytes(entry.mode);
        fileFrames = *facts.size > bytes ? start + (*facts.size - bytes) / sector : start;
      } else {
        fileFrames = FramesForSamples(*facts.size);
      }
      if (start >= *fileFrames) {
        error = "track " + number + " starts past the end of " + entry.file;
        return std::nullopt;
      }
    }
    u64 end = 0;
    if (sameFileNext) {
      end = static_cast<u64>(sheet[i + 1].start);
      if (fileFrames) end = std::min(end, *fileFrames);
    } else {
      end = fileFrames.value_or(start + kUnknownTrackFrames);
    }
    if (end <= start) end = start + 1;
    if (end - start > kMaxDiscFrames) {
      error = "track " + number + " is longer than any disc";
      return std::nullopt;
    }
    track.frames = static_cast<u32>(end - start);
    if (facts.size && track.audio) {
      track.source = facts.raw ? TrackSource::Raw : TrackSource::Decoded;
      if (facts.raw) {
        track.offset = byteOffset;
        track.samples = std::min<u64>(static_cast<u64>(track.frames) * kSamplesPerCdFrame,
                                      (*facts.size - byteOffset) / 4);
      } else {
        track.offset = start * kSamplesPerCdFrame;
        track.samples = std::min<u64>(static_cast<u64>(track.frames) * kSamplesPerCdFrame,
                                      *facts.size - std::min(*facts.size, track.offset));
      }
    }
    tracks.push_back(std::move(track));
  }
  return LayOut(std::move(tracks), error);
}

std::optional<DiscImage> LoadDiscFolder(const std::string& hostFolder) {
  const fs::path folder(hostFolder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  std::vector<fs::path> top = SortedFiles(folder, false);

  for (const fs::path& file : top) {
    if (Lower(file.extension().string()) != ".cue") continue;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    std::string text;
    if (in) {
      char chunk[4096];
      size_t got = 0;
      while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0 && text.size() < (1u << 20)) {
        text.append(chunk, got);
      }
      std::fclose(in);
    }
    // The names in a sheet are matched case-insensitively beside it, as on the disc's own system.
    std::map<std::string, fs::path> beside;
    for (const fs::path& other : top) beside.emplace(Lower(other.filename().string()), other);
    CueFileProbe probe = [&](std::string_view name) {
      CueFileFacts facts;
      std::string relative(name);
      std::replace(relative.begin(), relative.end(), '\\', '/');
      std::optional<fs::path> found = FindBelow(folder, relative);
      if (!found) {
        auto it = beside.find(Lower(fs::path(relative).filename().string()));
        if (it != beside.end()) found = it->second;
      }
      if (!found) {
        facts.path = (folder / relative).string();
        return facts;
      }
      facts.path = found->string();
      std::string extension = Lower(found->extension().string());
      facts.raw = !IsAudioExtension(extension);
      if (facts.raw) {
        std::error_code sizeError;
        u64 size = fs::file_size(*found, sizeError);
        if (!sizeError) facts.size = size;
      } else if (std::optional<SoundFileFacts> sound = ProbeSoundFile(facts.path)) {
        if (sound->rate == kCdSampleRate && sound->channels <= 2) facts.size = sound->frames;
      }
      return facts;
    };
    std::string error;
    std::vector<std::string> warnings;
    std::optional<DiscImage> disc = ReadCueSheet(text, probe, error, warnings);
    for (const std::string& warning : warnings) Report(warning);
    if (disc) return disc;
    Report(file.string() + ": " + error + "; the sheet is not used");
  }

  // Loose rips: the first file of each number wins, the top of the folder before its subfolders
  // and FLAC before WAVE, Ogg Vorbis and MP3.
  std::map<u32, std::pair<int, std::string>> numbered;  // number -> (rank, path)
  u64 dataBytes = 0;
  auto consider = [&](const fs::path& file, int depth) {
    std::string extension = Lower(file.extension().string());
    if (!IsAudioExtension(extension)) {
      std::error_code sizeError;
      u64 size = fs::file_size(file, sizeError);
      if (!sizeError) dataBytes += size;
      return;
    }
    std::optional<u32> number = TrackNumberOfName(file.filename().string());
    if (!number) return;
    int rank = depth * 10;
    for (int e = 0; e < 4; ++e) {
      if (extension == kAudioExtensions[e]) rank += e;
    }
    auto it = numbered.find(*number);
    if (it == numbered.end() || rank < it->second.first) numbered[*number] = {rank, file.string()};
  };
  for (const fs::path& file : top) consider(file, 0);
  for (const fs::path& sub : SortedFiles(folder, true)) {
    std::string name = Lower(sub.filename().string());
    bool trackFolder =
        std::find_if(std::begin(kTrackSubfolders), std::end(kTrackSubfolders),
                     [&](const char* f) { return name == f; }) != std::end(kTrackSubfolders);
    for (const fs::path& file : SortedFiles(sub, false)) {
      if (trackFolder) {
        consider(file, 1);
      } else {
        std::error_code sizeError;
        u64 size = fs::file_size(file, sizeError);
        if (!sizeError) dataBytes += size;
      }
    }
  }

  std::vector<DiscTrack> tracks;
  // Rips of a disc with data number their audio from 2: a missing track 1 is the data track.
  if (numbered.empty() || numbered.begin()->first > 1) {
    DiscTrack data;
    data.audio = false;
    data.frames = static_cast<u32>(
        std::clamp<u64>((dataBytes + 2047) / 2048, kUnknownTrackFrames, 74ull * 60 * 75));
    tracks.push_back(data);
  }
  u32 expected = tracks.empty() ? 1 : 2;
  for (const auto& [number, entry] : numbered) {
    if (number != expected) {
      Report(entry.second + ": track " + std::to_string(expected) +
             " has no rip; the tracks after it move up");
    }
    tracks.push_back(TrackOfFile(entry.second));
    expected = static_cast<u32>(tracks.size()) + 1;
  }
  std::string error;
  std::optional<DiscImage> disc = LayOut(std::move(tracks), error);
  if (!disc) Report(hostFolder + ": " + error);
  return disc;
}

}  // namespace orb
