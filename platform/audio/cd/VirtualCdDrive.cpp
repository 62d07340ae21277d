#include "platform/audio/cd/VirtualCdDrive.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio/AudioRing.h"
#include "audio/CdPlayer.h"
#include "common/Encoding.h"

namespace orb {

namespace fs = std::filesystem;

namespace {

constexpr u32 kRingFrames = kCdSampleRate;       // one second
constexpr u32 kAheadFrames = kCdSampleRate / 2;  // what the worker keeps written ahead
constexpr u32 kPrimeFrames = kCdSampleRate / 5;  // what a play decodes before it starts
constexpr u32 kGuardFrames = 2048;               // never written: the mixer's read-ahead
constexpr u32 kPlayingPassMs = 20;
constexpr u32 kIdlePassMs = 50;
constexpr u32 kBytesPerFrame = 4;

}  // namespace

// One track's audio from a sample on: a sound file through libsndfile or raw BIN samples.
class TrackReader {
 public:
  static std::unique_ptr<TrackReader> Open(const DiscTrack& track, u64 sample) {
    if (sample >= track.samples) return nullptr;
    auto reader = std::unique_ptr<TrackReader>(new TrackReader);
    reader->m_remaining = track.samples - sample;
    if (track.source == TrackSource::Decoded) {
      SF_INFO info{};
      reader->m_file = sf_open(track.path.c_str(), SFM_READ, &info);
      if (!reader->m_file || info.channels < 1 || info.channels > 2 ||
          info.samplerate != static_cast<int>(track.rate) || track.rate == 0) {
        return nullptr;
      }
      reader->m_channels = static_cast<u32>(info.channels);
      // The frame of the file's own rate where the disc's sample falls, and how far into it.
      const u64 at = track.offset + sample;
      const u64 scaled = at * track.rate;
      u64 first = scaled / kCdSampleRate;
      if (track.rate != kCdSampleRate) {
        reader->m_step = (u64{track.rate} << 32) / kCdSampleRate;
        reader->m_phase = ((scaled % kCdSampleRate) << 32) / kCdSampleRate;
      }
      if (sf_seek(reader->m_file, static_cast<sf_count_t>(first), SEEK_SET) < 0) return nullptr;
      return reader;
    }
    if (track.source == TrackSource::Raw) {
      reader->m_raw = std::fopen(track.path.c_str(), "rb");
      if (!reader->m_raw ||
          fseeko(reader->m_raw, static_cast<off_t>(track.offset + sample * kBytesPerFrame),
                 SEEK_SET) != 0) {
        return nullptr;
      }
      return reader;
    }
    return nullptr;
  }

  ~TrackReader() {
    if (m_file) sf_close(m_file);
    if (m_raw) std::fclose(m_raw);
  }

  // Up to frames stereo frames into out; fewer when the audio ends early or cannot be read.
  u32 Read(s16* out, u32 frames) {
    frames = static_cast<u32>(std::min<u64>(frames, m_remaining));
    u32 got = 0;
    if (m_file && m_step != 0) {
      got = ReadResampled(out, frames);
    } else if (m_file) {
      if (m_channels == 2) {
        sf_count_t n = sf_readf_short(m_file, out, frames);
        got = n > 0 ? static_cast<u32>(n) : 0;
      } else {
        sf_count_t n = sf_readf_short(m_file, out, frames);
        got = n > 0 ? static_cast<u32>(n) : 0;
        for (u32 i = got; i-- > 0;) out[2 * i] = out[2 * i + 1] = out[i];
      }
    } else if (m_raw) {
      auto* bytes = reinterpret_cast<u8*>(out);
      size_t n = std::fread(bytes, kBytesPerFrame, frames, m_raw);
      got = static_cast<u32>(n);
      for (u32 i = 0; i < 2 * got; ++i) {
        out[i] = static_cast<s16>(bytes[2 * i] | bytes[2 * i + 1] << 8);
      }
    }
    m_remaining -= got;
    return got;
  }

 private:
  TrackReader() = default;

  // Frames of the file's own rate as stereo, into m_source after what it holds; false at its end.
  bool Refill() {
    constexpr u32 kChunk = 4096;
    const size_t held = m_source.size();
    m_source.resize(held + 2 * kChunk);
    sf_count_t n = sf_readf_short(m_file, m_source.data() + held, kChunk);
    u32 got = n > 0 ? static_cast<u32>(n) : 0;
    if (m_channels == 1) {
      s16* mono = m_source.data() + held;
      for (u32 i = got; i-- > 0;) mono[2 * i] = mono[2 * i + 1] = mono[i];
    }
    m_source.resize(held + 2 * got);
    return got > 0;
  }

  // Linear interpolation between the file's frames, a 32.32 step a disc sample: enough for music
  // ripped at 48 or 22.05 kHz, and exact on the file's own samples where they fall.
  u32 ReadResampled(s16* out, u32 frames) {
    u32 got = 0;
    while (got < frames) {
      u64 index = m_phase >> 32;
      while (2 * (index + 1) + 1 >= m_source.size() && !m_ended) m_ended = !Refill();
      if (2 * index + 1 >= m_source.size()) break;
      const bool last = 2 * (index + 1) + 1 >= m_source.size();
      const s64 frac = static_cast<s64>(m_phase & 0xFFFFFFFFu);
      for (u32 side = 0; side < 2; ++side) {
        s64 a = m_source[2 * index + side];
        s64 b = last ? a : m_source[2 * (index + 1) + side];
        out[2 * got + side] = static_cast<s16>(a + (((b - a) * frac) >> 32));
      }
      ++got;
      m_phase += m_step;
      // Drop the frames passed, keeping the one the next sample starts from.
      u64 passed = m_phase >> 32;
      if (passed >= 8192) {
        m_source.erase(m_source.begin(),
                       m_source.begin() + static_cast<std::ptrdiff_t>(2 * passed));
        m_phase -= passed << 32;
      }
    }
    return got;
  }

  SNDFILE* m_file = nullptr;
  std::FILE* m_raw = nullptr;
  u32 m_channels = 2;
  u64 m_remaining = 0;
  // Resampling (m_step 0: the file is at the disc's rate): the file's frames read so far and not
  // passed, as stereo; where the next disc sample falls among them, 32.32.
  std::vector<s16> m_source;
  u64 m_step = 0;
  u64 m_phase = 0;
  bool m_ended = false;
};

class VirtualCdDrive::Worker final : public WorkerThread {
 public:
  explicit Worker(VirtualCdDrive& drive) : m_drive(drive) {}
  ~Worker() override {
    RequestStop();
    Join();
  }

 protected:
  void Run() override {
    while (ShouldContinue()) {
      m_drive.Pass();
      bool busy = false;
      {
        ScopedLock hold(m_drive.m_lock);
        busy = m_drive.m_mode == Mode::Playing;
      }
      (void)SleepFor(busy ? kPlayingPassMs : kIdlePassMs);
    }
  }

 private:
  VirtualCdDrive& m_drive;
};

std::optional<std::string> GameRootOfFolder(const std::string& hostFolder) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(hostFolder, ec), ec);
  if (ec) return std::nullopt;
  std::string path = absolute.string();
  std::optional<std::string> sjis = Utf8ToCp932(path);
  if (!sjis) return std::nullopt;
  std::string root = "Z:";
  for (char c : *sjis) root += c == '/' ? '\\' : c;
  if (root.back() != '\\') root += '\\';
  return root;
}

std::vector<std::string> FindDiscFolders(const std::string& gameFolder,
                                         const std::string& commandLineFolder,
                                         const std::string& storedFolder) {
  std::vector<std::string> found;
  std::vector<fs::path> seen;
  auto add = [&](const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    fs::path canonical = fs::canonical(folder, ec);
    if (ec || std::find(seen.begin(), seen.end(), canonical) != seen.end()) return;
    seen.push_back(canonical);
    found.push_back(canonical.string());
  };
  if (!commandLineFolder.empty()) add(commandLineFolder);
  if (!storedFolder.empty()) add(storedFolder);
  if (!gameFolder.empty()) {
    std::error_code ec;
    fs::path game = fs::weakly_canonical(fs::absolute(gameFolder, ec), ec);
    for (const char* sub : {"CD", "cd", "Disc", "disc"}) add(game / sub);
    const std::string name = game.filename().string();
    for (const char* suffix : {" CD", "-cd", "_cd", ".cd"})
      add(game.parent_path() / (name + suffix));
  }
  return found;
}

VirtualCdDrive::VirtualCdDrive(AudioOutput* output, std::vector<std::string> discFolders)
    : m_output(output) {
  for (std::string& folder : discFolders) {
    std::optional<std::string> root = GameRootOfFolder(folder);
    if (!root) {
      std::fprintf(stderr, "orb: cd: %s: the folder's name cannot be given to the game\n",
                   folder.c_str());
      continue;
    }
    m_drives.push_back({std::move(folder), std::move(*root)});
  }
}

VirtualCdDrive::~VirtualCdDrive() {
  m_worker.reset();
  ScopedLock hold(m_lock);
  m_ring.reset();
  m_device.reset();
}

std::vector<std::string> VirtualCdDrive::DriveRoots() {
  std::vector<std::string> roots;
  for (const Drive& drive : m_drives) roots.push_back(drive.root);
  return roots;
}

std::optional<u32> VirtualCdDrive::Open(const std::string& root) {
  ScopedLock hold(m_lock);
  auto drive = std::find_if(m_drives.begin(), m_drives.end(),
                            [&](const Drive& d) { return d.root == root; });
  if (drive == m_drives.end() || !m_output) return std::nullopt;
  if (m_id != 0) Close(m_id);
  std::optional<DiscImage> disc = LoadDiscFolder(drive->hostFolder);
  if (!disc) {
    std::fprintf(stderr, "orb: cd: %s: the disc folder cannot be read\n",
                 drive->hostFolder.c_str());
    return std::nullopt;
  }
  std::unique_ptr<AudioDevice> device = m_output->OpenLineDevice(OutputLine::Cd);
  if (!device) return std::nullopt;
  AudioBufferDesc desc;
  desc.flags = audio_buffer::kGlobalFocus | audio_buffer::kControlVolume;
  desc.bytes = kRingFrames * kBytesPerFrame;
  desc.format = PcmFormat{1, 2, kCdSampleRate, kCdSampleRate * kBytesPerFrame, 4, 16};
  std::unique_ptr<AudioBuffer> ring = device->CreateBuffer(desc);
  if (!ring) return std::nullopt;
  m_device = std::move(device);
  m_ring = std::move(ring);
  m_ringBytes = desc.bytes;
  m_disc = std::move(disc);
  m_hostFolder = drive->hostFolder;
  m_mode = Mode::Stopped;
  m_position = static_cast<u64>(kFirstTrackFrame) * kSamplesPerCdFrame;
  m_rangeEnded = false;
  m_reader.reset();
  m_id = m_nextId++;
  if (!m_worker) {
    m_worker = std::make_unique<Worker>(*this);
    if (m_worker->Start(0, nullptr) != StartResult::Started) {
      std::fprintf(stderr, "orb: cd: the drive's thread cannot be started\n");
      m_worker.reset();
    }
  }
  return m_id;
}

void VirtualCdDrive::Close(u32 id) {
  ScopedLock hold(m_lock);
  if (!OpenFor(id)) return;
  StopRing(Mode::Stopped);
  m_reader.reset();
  m_ring.reset();
  m_device.reset();
  m_disc.reset();
  m_id = 0;
}

std::optional<u32> VirtualCdDrive::TrackCount(u32 id) {
  ScopedLock hold(m_lock);
  if (!OpenFor(id)) return std::nullopt;
  return static_cast<u32>(m_disc->tracks.size());
}

std::optional<bool> VirtualCdDrive::TrackIsAudio(u32 id, u32 track) {
  ScopedLock hold(m_lock);
  if (!OpenFor(id) || track == 0 || track > m_disc->tracks.size()) {
    return std::nullopt;
  }
  return m_disc->tracks[track - 1].audio;
}

std::optional<u32> VirtualCdDrive::DiscLength(u32 id) {
  ScopedLock hold(m_lock);
  if (!OpenFor(id) || m_disc->tracks.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(m_hostFolder, ec)) return std::nullopt;
  return FramesToMsf(m_disc->EndFrame() - m_disc->tracks.front().startFrame);
}

std::optional<u32> VirtualCdDrive::TrackPosition(u32 id, u32 track) {
  ScopedLock hold(m_lock);
  if (!OpenFor(id) || track == 0 || track > m_disc->tracks.size()) {
    return std::nullopt;
  }
  return FramesToMsf(m_disc->tracks[track - 1].startFrame);
}

std::optional<u32> VirtualCdDrive::Position(u32 id) {
  ScopedLock hold(m_lock);
  if (!OpenFor(id) || m_disc->tracks.empty()) return std::nullopt;
  if (m_mode == Mode::Playing) UpdatePlayed();
  return TmsfOf(CurrentSample());
}

bool VirtualCdDrive::Ready(u32 id) {
  ScopedLock hold(m_lock);
  std::error_code ec;
  return OpenFor(id) && fs::is_directory(m_hostFolder, ec);
}

size_t VirtualCdDrive::TrackAt(u32 frame) const {
  const std::vector<DiscTrack>& tracks = m_disc->tracks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (frame < tracks[i].startFrame + tracks[i].frames) return i;
  }
  return tracks.size() - 1;
}

std::optional<u64> VirtualCdDrive::SampleOf(u32 tmsf) const {
  const u32 track = TmsfTrack(tmsf);
  if (track == 0 || track > m_disc->tracks.size()) return std::nullopt;
  const u64 frame = static_cast<u64>(m_disc->tracks[track - 1].startFrame) + TmsfFrames(tmsf);
  if (frame >= m_disc->EndFrame()) return std::nullopt;
  return frame * kSamplesPerCdFrame;
}

u32 VirtualCdDrive::TmsfOf(u64 sample) const {
  const u32 frame = static_cast<u32>(sample / kSamplesPerCdFrame);
  if (frame < m_disc->tracks.front().startFrame) return PackTmsf(1, 0, 0, 0);
  const size_t index = TrackAt(frame);
  const u32 start = m_disc->tracks[index].startFrame;
  return FramesToTmsf(static_cast<u32>(index + 1), std::min(frame, m_disc->EndFrame() - 1) - start);
}

void VirtualCdDrive::UpdatePlayed() {
  if (m_ring) m_played += AdvanceRingCursor(*m_ring, kRingFrames, kBytesPerFrame, m_lastCursor);
}

u64 VirtualCdDrive::CurrentSample() const {
  if (m_mode != Mode::Playing) return m_position;
  const u64 at = m_playStart + m_played;
  return m_rangeEnd > 0 ? std::min(at, m_rangeEnd - 1) : at;
}

void VirtualCdDrive::StopRing(Mode mode) {
  if (m_mode == Mode::Playing) {
    UpdatePlayed();
    m_position = CurrentSample();
    if (m_ring) (void)m_ring->Stop();
  }
  if (m_mode != Mode::Stopped || mode == Mode::Stopped) m_mode = mode;
  m_rangeEnded = false;
}

bool VirtualCdDrive::Play(u32 id, std::optional<u32> from, u32 to) {
  ScopedLock hold(m_lock);
  if (!OpenFor(id) || !m_ring || m_disc->tracks.empty()) return false;
  if (m_mode == Mode::Playing) UpdatePlayed();
  std::optional<u64> start = from ? SampleOf(*from) : std::optional<u64>(CurrentSample());
  std::optional<u64> last = SampleOf(to);
  if (!start || !last) return false;
  const u64 end = std::min<u64>(*last + kSamplesPerCdFrame,
                                static_cast<u64>(m_disc->EndFrame()) * kSamplesPerCdFrame);
  if (*start >= end) return false;
  const size_t index = TrackAt(static_cast<u32>(*start / kSamplesPerCdFrame));
  const DiscTrack& track = m_disc->tracks[index];
  if (!track.audio) return false;
  // The audio must be there when the play begins: a rip that has gone (the folder was taken
  // away) refuses the play rather than playing silence.
  const u64 offset = *start - static_cast<u64>(track.startFrame) * kSamplesPerCdFrame;
  std::unique_ptr<TrackReader> reader;
  if (track.source != TrackSource::Silent && offset < track.samples) {
    reader = TrackReader::Open(track, offset);
    if (!reader) {
      std::fprintf(stderr, "orb: cd: %s: the rip cannot be read\n", track.path.c_str());
      return false;
    }
  }
  StopRing(Mode::Stopped);
  m_reader = std::move(reader);
  m_readerTrack = index;
  m_readerAt = *start;
  m_playStart = *start;
  m_rangeEnd = end;
  m_written = 0;
  m_played = 0;
  m_lastCursor = 0;
  (void)m_ring->SetCurrentPosition(0);
  Fill(kPrimeFrames);
  if (m_ring->Play(true) != AudioResult::Ok) return false;
  m_mode = Mode::Playing;
  m_rangeEnded = false;
  return true;
}

void VirtualCdDrive::Pause(u32 id) {
  ScopedLock hold(m_lock);
  if (OpenFor(id) && m_mode == Mode::Playing) StopRing(Mode::Paused);
}

void VirtualCdDrive::Stop(u32 id) {
  ScopedLock hold(m_lock);
  if (OpenFor(id)) StopRing(Mode::Stopped);
}

bool VirtualCdDrive::PlayRangeEnded(u32 id) {
  ScopedLock hold(m_lock);
  return OpenFor(id) && m_rangeEnded;
}

void VirtualCdDrive::SetTrayOpen(u32 id, bool open) {
  ScopedLock hold(m_lock);
  // A folder has no tray: opening it changes nothing (the player has already stopped). Closing
  // it, which the player asks for when the disc was not ready, reads the folder again, so a disc
  // folder that has come back (or holds other rips now) is played from then on.
  if (!OpenFor(id) || open) return;
  if (std::optional<DiscImage> disc = LoadDiscFolder(m_hostFolder)) {
    StopRing(Mode::Stopped);
    m_disc = std::move(disc);
    m_reader.reset();
    m_position = static_cast<u64>(kFirstTrackFrame) * kSamplesPerCdFrame;
  }
}

void VirtualCdDrive::SetNoticeTarget(CdNoticeTarget* target) {
  ScopedLock hold(m_noticeLock);
  m_target = target;
}

void VirtualCdDrive::ReportOnce(const std::string& path, const std::string& problem) {
  if (m_reported.insert(path + problem).second) {
    std::fprintf(stderr, "orb: cd: %s: %s\n", path.c_str(), problem.c_str());
  }
}

void VirtualCdDrive::Produce(u64 at, s16* out, u32 count) {
  const std::vector<DiscTrack>& tracks = m_disc->tracks;
  const u64 discEnd = static_cast<u64>(m_disc->EndFrame()) * kSamplesPerCdFrame;
  while (count > 0) {
    if (at >= discEnd || tracks.empty()) {
      std::memset(out, 0, static_cast<size_t>(count) * kBytesPerFrame);
      return;
    }
    const size_t index = TrackAt(static_cast<u32>(at / kSamplesPerCdFrame));
    const DiscTrack& track = tracks[index];
    const u64 trackStart = static_cast<u64>(track.startFrame) * kSamplesPerCdFrame;
    const u64 trackEnd = trackStart + static_cast<u64>(track.frames) * kSamplesPerCdFrame;
    const u32 n = static_cast<u32>(std::min<u64>(count, trackEnd - at));
    const u64 offset = at - trackStart;
    u32 audio = 0;
    if (track.audio && track.source != TrackSource::Silent && offset < track.samples) {
      const u32 wanted = static_cast<u32>(std::min<u64>(n, track.samples - offset));
      if (!m_reader || m_readerTrack != index || m_readerAt != at) {
        m_reader = TrackReader::Open(track, offset);
        m_readerTrack = index;
        m_readerAt = at;
        if (!m_reader) ReportOnce(track.path, "the rip cannot be read; it plays as silence");
      }
      if (m_reader) {
        audio = m_reader->Read(out, wanted);
        m_readerAt += audio;
        if (audio < wanted) {
          ReportOnce(track.path,
                     "the rip ends early or cannot be read further; the rest of its "
                     "track is silent");
          m_reader.reset();
          // Silence to the track's end, not a new attempt on every pass.
          audio = n;
          std::memset(out, 0, static_cast<size_t>(n) * kBytesPerFrame);
        }
      }
    }
    if (audio < n) {
      std::memset(out + 2 * audio, 0, static_cast<size_t>(n - audio) * kBytesPerFrame);
    }
    at += n;
    out += 2 * static_cast<size_t>(n);
    count -= n;
  }
}

void VirtualCdDrive::Fill(u32 count) {
  if (!m_ring) return;
  // A ring that ran dry (the worker was held up) goes on from where the sound is now.
  if (m_played > m_written) m_written = m_played;
  const u64 pending = m_written - m_played;
  const u64 room = kRingFrames - kGuardFrames > pending ? kRingFrames - kGuardFrames - pending : 0;
  count = static_cast<u32>(std::min<u64>(count, room));
  while (count > 0) {
    const u32 at = static_cast<u32>(m_written % kRingFrames);
    const u32 chunk = std::min(count, kRingFrames - at);
    m_scratch.resize(static_cast<size_t>(chunk) * 2);
    const u64 sample = m_playStart + m_written;
    const u32 inRange =
        sample < m_rangeEnd ? static_cast<u32>(std::min<u64>(chunk, m_rangeEnd - sample)) : 0;
    if (inRange > 0) Produce(sample, m_scratch.data(), inRange);
    std::memset(m_scratch.data() + 2 * static_cast<size_t>(inRange), 0,
                static_cast<size_t>(chunk - inRange) * kBytesPerFrame);
    if (!WriteToBuffer(*m_ring, at * kBytesPerFrame, m_scratch.data(), chunk * kBytesPerFrame)) {
      return;
    }
    m_written += chunk;
    count -= chunk;
  }
}

void VirtualCdDrive::Pass() {
  u32 ended = 0;
  {
    ScopedLock hold(m_lock);
    if (!m_disc || m_mode != Mode::Playing) return;
    UpdatePlayed();
    if (m_played >= m_rangeEnd - m_playStart) {
      (void)m_ring->Stop();
      m_mode = Mode::Stopped;
      m_position = m_rangeEnd - 1;
      m_rangeEnded = true;
      ended = m_id;
    } else if (m_written < m_played + kAheadFrames) {
      Fill(static_cast<u32>(m_played + kAheadFrames - m_written));
    }
  }
  if (ended != 0) {
    ScopedLock hold(m_noticeLock);
    if (m_target) (void)m_target->CdOnNotify(static_cast<u32>(CdNoticeCode::Successful), ended);
  }
}

}  // namespace orb
