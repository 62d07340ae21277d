// Makes the demo's opening movie from its own title picture: the title rising out of black while
// it slowly comes closer, then a fade back to black, 2.4 s at 25 pictures a second with a soft
// two-note tone. MPEG-1 video with MPEG audio layer II in an MPEG system stream, as games of the
// period shipped their openings, written with the same FFmpeg libraries the player decodes with.
//
//   demo_make_movie TITLE.png OUT.MPG

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kRate = 25;
constexpr int kPictures = 60;  // 2.4 s
constexpr int kSampleRate = 44100;

bool ReadRgb(const char* path, std::vector<unsigned char>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGB;
  if (image.width != kWidth || image.height != kHeight) {
    png_image_free(&image);
    return false;
  }
  rgb.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

int Fail(const char* what) {
  std::fprintf(stderr, "demo_make_movie: %s\n", what);
  return 1;
}

struct Encoder {
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  ~Encoder() { avcodec_free_context(&codec); }
};

// Sends frame (null: the end) and writes every packet the encoder has ready.
bool Encode(AVFormatContext* file, Encoder& encoder, AVFrame* frame) {
  if (avcodec_send_frame(encoder.codec, frame) < 0) return false;
  AVPacket* packet = av_packet_alloc();
  bool ok = packet != nullptr;
  while (ok) {
    int got = avcodec_receive_packet(encoder.codec, packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
    if (got < 0) {
      ok = false;
      break;
    }
    av_packet_rescale_ts(packet, encoder.codec->time_base, encoder.stream->time_base);
    packet->stream_index = encoder.stream->index;
    ok = av_interleaved_write_frame(file, packet) >= 0;
  }
  av_packet_free(&packet);
  return ok;
}

// The level of the picture over black at picture i.
double Level(int i) {
  if (i < 20) return i / 20.0;
  if (i >= kPictures - 12) return (kPictures - 1 - i) / 11.0;
  return 1.0;
}

// The title seen from a little further away at first: picture i samples the title scaled up
// around its centre from 0.8 to 1.0, nearest pixel.
void Frame(const std::vector<unsigned char>& title, int i, std::vector<unsigned char>& out) {
  double scale = 0.8 + 0.2 * i / (kPictures - 1);
  double level = Level(i);
  for (int y = 0; y < kHeight; ++y) {
    int sy = static_cast<int>((y - kHeight / 2) / scale + kHeight / 2);
    for (int x = 0; x < kWidth; ++x) {
      int sx = static_cast<int>((x - kWidth / 2) / scale + kWidth / 2);
      unsigned char* to = &out[(static_cast<size_t>(y) * kWidth + x) * 3];
      if (sx < 0 || sy < 0 || sx >= kWidth || sy >= kHeight) {
        to[0] = to[1] = to[2] = 0;
        continue;
      }
      const unsigned char* from = &title[(static_cast<size_t>(sy) * kWidth + sx) * 3];
      for (int c = 0; c < 3; ++c) to[c] = static_cast<unsigned char>(from[c] * level + 0.5);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: demo_make_movie TITLE.png OUT.MPG");
  std::vector<unsigned char> title;
  if (!ReadRgb(argv[1], title)) return Fail("the title picture cannot be read");

  AVFormatContext* file = nullptr;
  if (avformat_alloc_output_context2(&file, nullptr, "mpeg", argv[2]) < 0) {
    return Fail("no MPEG system stream writer");
  }
  file->flags |= AVFMT_FLAG_BITEXACT;
  Encoder video, audio;
  const AVCodec* mpeg1 = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
  const AVCodec* mp2 = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (!mpeg1 || !mp2) return Fail("no MPEG-1 or MP2 encoder");
  video.codec = avcodec_alloc_context3(mpeg1);
  video.codec->width = kWidth;
  video.codec->height = kHeight;
  video.codec->time_base = AVRational{1, kRate};
  video.codec->framerate = AVRational{kRate, 1};
  video.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  video.codec->gop_size = 12;
  video.codec->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
  video.codec->global_quality = FF_QP2LAMBDA * 6;
  video.codec->thread_count = 1;
  audio.codec = avcodec_alloc_context3(mp2);
  audio.codec->sample_fmt = AV_SAMPLE_FMT_S16;
  audio.codec->sample_rate = kSampleRate;
  av_channel_layout_default(&audio.codec->ch_layout, 2);
  audio.codec->bit_rate = 128000;
  audio.codec->time_base = AVRational{1, kSampleRate};
  audio.codec->flags |= AV_CODEC_FLAG_BITEXACT;
  if (avcodec_open2(video.codec, mpeg1, nullptr) < 0 || avcodec_open2(audio.codec, mp2, nullptr) < 0) {
    return Fail("the encoders refused their settings");
  }
  for (Encoder* encoder : {&video, &audio}) {
    encoder->stream = avformat_new_stream(file, nullptr);
    if (!encoder->stream) return Fail("out of memory");
    avcodec_parameters_from_context(encoder->stream->codecpar, encoder->codec);
    encoder->stream->time_base = encoder->codec->time_base;
  }
  if (avio_open(&file->pb, argv[2], AVIO_FLAG_WRITE) < 0) return Fail("the movie cannot be written");
  if (avformat_write_header(file, nullptr) < 0) return Fail("the header cannot be written");

  SwsContext* toYuv = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB24, kWidth, kHeight,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  AVFrame* picture = av_frame_alloc();
  AVFrame* sound = av_frame_alloc();
  if (!toYuv || !picture || !sound) return Fail("out of memory");
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = kWidth;
  picture->height = kHeight;
  sound->format = AV_SAMPLE_FMT_S16;
  sound->nb_samples = audio.codec->frame_size;
  av_channel_layout_copy(&sound->ch_layout, &audio.codec->ch_layout);
  if (av_frame_get_buffer(picture, 0) < 0 || av_frame_get_buffer(sound, 0) < 0) {
    return Fail("out of memory");
  }

  std::vector<unsigned char> mixed(title.size());
  const long totalSamples = static_cast<long>(kSampleRate) * kPictures / kRate;
  long sampleAt = 0;
  bool ok = true;
  for (int i = 0; i < kPictures && ok; ++i) {
    Frame(title, i, mixed);
    ok = av_frame_make_writable(picture) >= 0;
    const unsigned char* source[1] = {mixed.data()};
    int stride[1] = {kWidth * 3};
    sws_scale(toYuv, source, stride, 0, kHeight, picture->data, picture->linesize);
    picture->pts = i;
    ok = ok && Encode(file, video, picture);
    // The sound up to the end of this picture: A then E, fading in and out with the pictures.
    long until = static_cast<long>(kSampleRate) * (i + 1) / kRate;
    while (ok && sampleAt <= until && sampleAt < totalSamples) {
      ok = av_frame_make_writable(sound) >= 0;
      auto* out = reinterpret_cast<int16_t*>(sound->data[0]);
      for (int s = 0; s < sound->nb_samples; ++s) {
        long n = sampleAt + s;
        double t = static_cast<double>(n) / kSampleRate;
        double frequency = t < 1.2 ? 440.0 : 659.25;
        double envelope = std::fmin(1.0, std::fmin(t / 0.3, (2.4 - t) / 0.4));
        double value = n < totalSamples ? 0.25 * std::fmax(envelope, 0.0) *
                                              std::sin(2 * M_PI * frequency * t)
                                        : 0.0;
        out[2 * s] = out[2 * s + 1] = static_cast<int16_t>(value * 32767);
      }
      sound->pts = sampleAt;
      sampleAt += sound->nb_samples;
      ok = Encode(file, audio, sound);
    }
  }
  ok = ok && Encode(file, video, nullptr) && Encode(file, audio, nullptr);
  ok = ok && av_write_trailer(file) >= 0;
  av_frame_free(&picture);
  av_frame_free(&sound);
  sws_freeContext(toYuv);
  avio_closep(&file->pb);
  avformat_free_context(file);
  if (!ok) return Fail("the movie could not be encoded");
  return 0;
}
