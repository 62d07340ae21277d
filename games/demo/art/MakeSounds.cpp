// Makes the demo's sounds and writes them as PCM WAVE files, which the build packs into
// SOUND.OPK:
//
//   MakeSounds OUT_DIR [CD_DIR]
//
// BGM_IN.WAV is the music's intro, BGM_LP.WAV the part that loops after it, CLICK.WAV the effect
// of a click. With CD_DIR, also the demo's disc folder: a rip of its audio track 2 (Track02.wav,
// 44.1 kHz 16-bit stereo, as rips are; track 1 is the disc's data) and the disc's marker file
// DEMOCD.ID, which the demo looks for. Everything is integer arithmetic (triangle waves from a phase accumulator, linear
// envelopes), so every build writes the same bytes. Each note starts and ends at zero, so the
// intro runs into the loop and the loop into itself without a click.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 22050;

// A triangle wave of amplitude 32767 at the phase's top 16 bits.
int32_t Triangle(uint32_t phase) {
  const int32_t p = static_cast<int32_t>(phase >> 16);  // 0..65535
  return p < 32768 ? p * 2 - 32767 : (65535 - p) * 2 - 32767;
}

// Notes in tenths of a hertz, so the scale can be given exactly.
struct Note {
  uint32_t decihertz;  // 0: a rest
  uint32_t ms;
  int32_t level;  // 0..256
};

// Adds the notes one after the other from the start of samples: a short attack, a long decay to
// zero, a rest as silence.
void AddNotes(std::vector<int32_t>& samples, const std::vector<Note>& notes) {
  size_t at = 0;
  for (const Note& note : notes) {
    const size_t count = static_cast<size_t>(kRate) * note.ms / 1000;
    const uint64_t step = (static_cast<uint64_t>(note.decihertz) << 32) / (kRate * 10ull);
    const size_t attack = count / 20 + 1;
    uint32_t phase = 0;
    for (size_t i = 0; i < count && at + i < samples.size(); ++i) {
      int64_t envelope = i < attack ? static_cast<int64_t>(i) * 256 / attack
                                    : static_cast<int64_t>(count - i) * 256 / (count - attack);
      if (note.decihertz != 0) {
        samples[at + i] += static_cast<int32_t>(Triangle(phase) * envelope / 256 * note.level / 256);
      }
      phase += static_cast<uint32_t>(step);
    }
    at += count;
  }
}

std::vector<int32_t> Silence(uint32_t ms) {
  return std::vector<int32_t>(static_cast<size_t>(kRate) * ms / 1000, 0);
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// 16-bit PCM, mono at kRate unless told otherwise; stereo samples are interleaved.
bool WriteWave(const std::string& path, const std::vector<int32_t>& samples,
               uint16_t channels = 1, uint32_t rate = kRate) {
  std::vector<uint8_t> out;
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  Put32(out, 36 + data);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, channels);
  Put32(out, rate);
  Put32(out, rate * 2 * channels);
  Put16(out, static_cast<uint16_t>(2 * channels));
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, data);
  for (int32_t s : samples) {
    s = s > 32767 ? 32767 : s < -32768 ? -32768 : s;
    Put16(out, static_cast<uint16_t>(static_cast<int16_t>(s)));
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && written;
}

// A pentatonic scale on A: A3 C4 D4 E4 G4 A4 C5 D5 E5 (tenths of a hertz).
constexpr uint32_t kA3 = 2200, kC4 = 2616, kD4 = 2937, kE4 = 3296, kG4 = 3920, kA4 = 4400,
                   kC5 = 5233, kD5 = 5873, kE5 = 6593;

std::vector<int32_t> Intro() {
  std::vector<int32_t> samples = Silence(2000);
  AddNotes(samples, {{kA3, 250, 150}, {kC4, 250, 150}, {kE4, 250, 160}, {kA4, 250, 170},
                     {kE4, 250, 150}, {kG4, 250, 160}, {kA4, 500, 180}});
  AddNotes(samples, {{kA3 / 2, 1000, 110}, {kA3 / 2, 1000, 110}});
  return samples;
}

std::vector<int32_t> Loop() {
  std::vector<int32_t> samples = Silence(4000);
  AddNotes(samples, {{kE5, 250, 140}, {kD5, 250, 130}, {kC5, 250, 130}, {kA4, 250, 140},
                     {kG4, 500, 130}, {kA4, 500, 140}, {kC5, 250, 130}, {kA4, 250, 130},
                     {kG4, 250, 130}, {kE4, 250, 130}, {kD4, 500, 130}, {0, 250, 0},
                     {kE4, 250, 130}});
  AddNotes(samples, {{kA3 / 2, 1000, 100}, {kD4 / 2, 1000, 100}, {kC4 / 2, 1000, 100},
                     {kE4 / 2, 1000, 100}});
  return samples;
}

std::vector<int32_t> Click() {
  std::vector<int32_t> samples = Silence(80);
  AddNotes(samples, {{18000, 80, 200}});
  return samples;
}

// The CD track: the loop's melody at 44.1 kHz (each sample twice), a little wider on the left
// and a little later on the right, so the two channels differ.
std::vector<int32_t> CdTrack() {
  const std::vector<int32_t> melody = Loop();
  std::vector<int32_t> stereo;
  stereo.reserve(melody.size() * 4);
  for (size_t i = 0; i < melody.size() * 2; ++i) {
    const int32_t left = melody[i / 2];
    const int32_t right = i >= 2 * 441 ? melody[(i - 2 * 441) / 2] : 0;  // 10 ms behind
    stereo.push_back(left * 7 / 8);
    stereo.push_back(right * 3 / 4);
  }
  return stereo;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: MakeSounds OUT_DIR [CD_DIR]\n");
    return 1;
  }
  const std::string folder = argv[1];
  const struct {
    const char* name;
    std::vector<int32_t> (*make)();
  } sounds[] = {{"BGM_IN", Intro}, {"BGM_LP", Loop}, {"CLICK", Click}};
  for (const auto& sound : sounds) {
    std::string path = folder + "/" + sound.name + ".WAV";
    if (!WriteWave(path, sound.make())) {
      std::fprintf(stderr, "MakeSounds: cannot write %s\n", path.c_str());
      return 2;
    }
  }
  if (argc == 3) {
    const std::string disc = argv[2];
    const std::string track = disc + "/Track02.wav";
    if (!WriteWave(track, CdTrack(), 2, 2 * kRate)) {
      std::fprintf(stderr, "MakeSounds: cannot write %s\n", track.c_str());
      return 2;
    }
    FILE* marker = std::fopen((disc + "/DEMOCD.ID").c_str(), "wb");
    if (!marker || std::fputs("Orb demo disc\n", marker) < 0 || std::fclose(marker) != 0) {
      std::fprintf(stderr, "MakeSounds: cannot write %s/DEMOCD.ID\n", disc.c_str());
      return 2;
    }
  }
  return 0;
}
