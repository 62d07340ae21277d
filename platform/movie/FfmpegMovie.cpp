#include "platform/movie/FfmpegMovie.h"

#include "graphics/Surface.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace orb {
namespace {

// Undecodable packets in a row after which a stream counts as ended: a damaged file stops
// rather than spinning through garbage.
constexpr int kMaxBadPackets = 64;
// Packets of one stream held while the other one is being read (about 17 s of pictures at 30 a
// second). A file interleaved worse than that cannot be followed: the stream being read gives up
// there rather than the other one losing packets or memory growing without end.
constexpr size_t kMaxQueuedPackets = 512;
// Silence put before sound that starts late, at most this much.
constexpr s64 kMaxLeadingSilenceMs = 5000;

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Pictures beyond the limits are refused before anything is allocated for them.
bool SizeAcceptable(const AVCodecParameters* par, std::string& reason) {
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) return true;
  if (par->width <= kMaxMovieSide && par->height <= kMaxMovieSide &&
      static_cast<u64>(std::max(par->width, 0)) * static_cast<u64>(std::max(par->height, 0)) <=
          kMaxMoviePixels) {
    return true;
  }
  reason = "its pictures of " + std::to_string(par->width) + " x " + std::to_string(par->height) +
           " are larger than can be shown (at most " + std::to_string(kMaxMovieSide) +
           " pixels a side)";
  return false;
}

struct PacketQueue {
  std::deque<AVPacket*> packets;
  ~PacketQueue() { Clear(); }
  void Clear() {
    for (AVPacket* packet : packets) av_packet_free(&packet);
    packets.clear();
  }
};

struct StreamDecoder {
  int index = -1;
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  PacketQueue queue;
  bool flushed = false;  // the end was sent to the decoder
  bool ended = false;
  int badPackets = 0;
  ~StreamDecoder() { avcodec_free_context(&codec); }
};

class FfmpegMovie final : public MovieSource {
 public:
  FfmpegMovie(const MovieSoundFormat& format, bool exact) : m_format(format), m_exact(exact) {}
  ~FfmpegMovie() override {
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    sws_freeContext(m_scaler);
    swr_free(&m_resampler);
    av_channel_layout_uninit(&m_resampleLayout);
    // The decoders go before the file they read.
    m_video.reset();
    m_audio.reset();
    avformat_close_input(&m_file);
  }

  bool Open(const std::string& path, std::string& reason);
  const MovieInfo& Info() const override { return m_info; }
  MovieRead NextPicture(MoviePicture& picture) override;
  MovieRead NextSound(std::vector<s16>& samples) override;

 private:
  bool OpenDecoder(int index, std::unique_ptr<StreamDecoder>& decoder, std::string& reason);
  // Reads one more packet of the file into its stream's queue; false at the end of the file or
  // on a read error (both end every stream), or when the packet belongs to another stream whose
  // queue is full (wanted then ends).
  bool ReadPacket(const StreamDecoder& wanted);
  // The next decoded frame of decoder into m_frame; false when the stream is over.
  bool Receive(StreamDecoder& decoder);
  bool Convert(MoviePicture& picture);
  s64 FrameMs(const StreamDecoder& decoder) const;

  MovieSoundFormat m_format;
  bool m_exact;
  MovieInfo m_info;
  AVFormatContext* m_file = nullptr;
  std::unique_ptr<StreamDecoder> m_video;
  std::unique_ptr<StreamDecoder> m_audio;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  bool m_fileEnded = false;
  s64 m_startMs = 0;

  SwsContext* m_scaler = nullptr;
  int m_scaleWidth = 0, m_scaleHeight = 0, m_scaleFormat = -1;
  Rect m_placed;

  // Whether m_resampler takes frames like m_frame, making one when it does not; false when the
  // frame's format cannot be converted (the frame is then skipped).
  bool ResamplerFits();

  SwrContext* m_resampler = nullptr;
  int m_resampleFormat = -1;
  int m_resampleRate = 0;
  AVChannelLayout m_resampleLayout{};
  bool m_soundStarted = false;
};

bool FfmpegMovie::OpenDecoder(int index, std::unique_ptr<StreamDecoder>& decoder,
                              std::string& reason) {
  AVStream* stream = m_file->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    reason = std::string("no decoder for its ") +
             av_get_media_type_string(stream->codecpar->codec_type) + " (" +
             avcodec_get_name(stream->codecpar->codec_id) + ")";
    return false;
  }
  auto made = std::make_unique<StreamDecoder>();
  made->index = index;
  made->stream = stream;
  made->codec = avcodec_alloc_context3(codec);
  if (!made->codec || avcodec_parameters_to_context(made->codec, stream->codecpar) < 0) {
    reason = "out of memory";
    return false;
  }
  made->codec->thread_count = 1;
  // The same pictures on every processor, so headless runs compare exactly.
  if (m_exact) made->codec->flags |= AV_CODEC_FLAG_BITEXACT;
  made->codec->max_pixels = static_cast<int64_t>(kMaxMoviePixels);
  int opened = avcodec_open2(made->codec, codec, nullptr);
  if (opened < 0) {
    reason = std::string("its ") + codec->name + " decoder refused it: " + ErrorText(opened);
    return false;
  }
  decoder = std::move(made);
  return true;
}

bool FfmpegMovie::Open(const std::string& path, std::string& reason) {
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_frame || !m_packet) {
    reason = "out of memory";
    return false;
  }
  int opened = avformat_open_input(&m_file, path.c_str(), nullptr, nullptr);
  if (opened < 0) {
    reason = "not a movie the decoder can read: " + ErrorText(opened);
    return false;
  }
  // What the headers claim is checked before any picture is decoded, and the decoders that look
  // into the streams are held to the same limit.
  for (unsigned i = 0; i < m_file->nb_streams; ++i) {
    if (!SizeAcceptable(m_file->streams[i]->codecpar, reason)) return false;
  }
  std::vector<AVDictionary*> options(m_file->nb_streams, nullptr);
  for (AVDictionary*& option : options) {
    av_dict_set_int(&option, "max_pixels", static_cast<int64_t>(kMaxMoviePixels), 0);
  }
  int found = avformat_find_stream_info(m_file, options.empty() ? nullptr : options.data());
  for (AVDictionary*& option : options) av_dict_free(&option);
  if (found < 0) {
    reason = "its streams cannot be read";
    return false;
  }
  int video = av_find_best_stream(m_file, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int audio = av_find_best_stream(m_file, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (video < 0 && audio < 0) {
    reason = "it holds neither pictures nor sound";
    return false;
  }
  if (video >= 0) {
    const AVCodecParameters* par = m_file->streams[video]->codecpar;
    if (!SizeAcceptable(par, reason)) return false;
    if (par->width <= 0 || par->height <= 0) {
      reason = "its pictures have no size";
      return false;
    }
    if (!OpenDecoder(video, m_video, reason)) return false;
    m_info.hasVideo = true;
    m_info.width = par->width;
    m_info.height = par->height;
    m_info.videoCodec = avcodec_get_name(par->codec_id);
    AVRational rate = av_guess_frame_rate(m_file, m_file->streams[video], nullptr);
    if (rate.num > 0 && rate.den > 0) {
      m_info.framesPerThousandSeconds =
          static_cast<u32>(std::clamp<s64>(av_rescale(1000, rate.num, rate.den), 0, 1000000));
    }
  }
  if (audio >= 0 && m_format.channels >= 1 && m_format.channels <= 2 && m_format.rate > 0) {
    std::string audioReason;
    // A movie whose sound cannot be decoded still shows its pictures; one with nothing else fails.
    if (OpenDecoder(audio, m_audio, audioReason)) {
      // The resampler is made for the first frame's format, and made again whenever a frame
      // comes in another one: a stream may change (or lie about) its format midway.
      m_info.hasAudio = true;
      m_info.audioCodec = avcodec_get_name(m_audio->codec->codec_id);
    }
    if (!m_audio && !m_video) {
      reason = audioReason;
      return false;
    }
  }
  if (m_file->duration > 0) {
    m_info.durationMs = static_cast<u32>(std::min<s64>(m_file->duration / 1000, 0x7FFFFFFF));
  }
  m_startMs = m_file->start_time != AV_NOPTS_VALUE ? m_file->start_time / 1000 : 0;
  return true;
}

bool FfmpegMovie::ReadPacket(const StreamDecoder& wanted) {
  if (m_fileEnded) return false;
  for (;;) {
    int read = av_read_frame(m_file, m_packet);
    if (read < 0) {
      m_fileEnded = true;
      return false;
    }
    StreamDecoder* target = nullptr;
    if (m_video && m_packet->stream_index == m_video->index) target = m_video.get();
    if (m_audio && m_packet->stream_index == m_audio->index) target = m_audio.get();
    if (!target || target->ended) {
      av_packet_unref(m_packet);
      continue;
    }
    AVPacket* kept = av_packet_alloc();
    if (!kept) {
      av_packet_unref(m_packet);
      m_fileEnded = true;
      return false;
    }
    av_packet_move_ref(kept, m_packet);
    target->queue.packets.push_back(kept);
    return target == &wanted || target->queue.packets.size() <= kMaxQueuedPackets;
  }
}

bool FfmpegMovie::Receive(StreamDecoder& decoder) {
  while (!decoder.ended) {
    int got = avcodec_receive_frame(decoder.codec, m_frame);
    if (got == 0) return true;
    if (got != AVERROR(EAGAIN)) {
      decoder.ended = true;
      break;
    }
    if (decoder.flushed) {
      decoder.ended = true;
      break;
    }
    // The decoder wants input: a queued packet, else the next of the file, else the end.
    while (decoder.queue.packets.empty() && ReadPacket(decoder)) {
    }
    if (decoder.queue.packets.empty() && !m_fileEnded) {
      // The other stream's queue is full: this one cannot be followed any further.
      decoder.ended = true;
      break;
    }
    if (decoder.queue.packets.empty()) {
      (void)avcodec_send_packet(decoder.codec, nullptr);
      decoder.flushed = true;
      continue;
    }
    AVPacket* packet = decoder.queue.packets.front();
    decoder.queue.packets.pop_front();
    int sent = avcodec_send_packet(decoder.codec, packet);
    av_packet_free(&packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      if (++decoder.badPackets > kMaxBadPackets) decoder.ended = true;
    } else {
      decoder.badPackets = 0;
    }
  }
  decoder.queue.Clear();
  return false;
}

s64 FfmpegMovie::FrameMs(const StreamDecoder& decoder) const {
  s64 stamp = m_frame->best_effort_timestamp;
  if (stamp == AV_NOPTS_VALUE) stamp = m_frame->pts;
  if (stamp == AV_NOPTS_VALUE) return -1;
  return av_rescale_q(stamp, decoder.stream->time_base, AVRational{1, 1000}) - m_startMs;
}

bool FfmpegMovie::Convert(MoviePicture& picture) {
  const int width = m_frame->width, height = m_frame->height;
  // The stream may change its size midway; the limits hold for every picture.
  if (width <= 0 || height <= 0 || width > kMaxMovieSide || height > kMaxMovieSide ||
      static_cast<u64>(width) * static_cast<u64>(height) > kMaxMoviePixels) {
    return false;
  }
  if (!m_scaler || width != m_scaleWidth || height != m_scaleHeight ||
      m_frame->format != m_scaleFormat) {
    // Fits the picture into the area keeping its shape (with its pixel aspect).
    AVRational aspect = m_frame->sample_aspect_ratio;
    double shown = static_cast<double>(width) *
                   (aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0) / height;
    s32 placedWidth = kMovieAreaWidth;
    s32 placedHeight = static_cast<s32>(kMovieAreaWidth / shown + 0.5);
    if (placedHeight > kMovieAreaHeight) {
      placedHeight = kMovieAreaHeight;
      placedWidth = static_cast<s32>(kMovieAreaHeight * shown + 0.5);
    }
    placedWidth = std::clamp(placedWidth & ~1, 2, kMovieAreaWidth);
    placedHeight = std::clamp(placedHeight & ~1, 2, kMovieAreaHeight);
    m_placed = Rect{(kMovieAreaWidth - placedWidth) / 2, (kMovieAreaHeight - placedHeight) / 2, 0,
                    0};
    m_placed.right = m_placed.left + placedWidth;
    m_placed.bottom = m_placed.top + placedHeight;
    sws_freeContext(m_scaler);
    m_scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(m_frame->format),
                              placedWidth, placedHeight, AV_PIX_FMT_BGR0,
                              m_exact ? SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT
                                      : SWS_BILINEAR,
                              nullptr,
                              nullptr, nullptr);
    m_scaleWidth = width;
    m_scaleHeight = height;
    m_scaleFormat = m_frame->format;
    if (!m_scaler) return false;
  }
  const size_t pixels = static_cast<size_t>(kMovieAreaWidth) * kMovieAreaHeight;
  bool fresh = picture.pixels.size() != pixels;
  picture.pixels.resize(pixels);
  if (fresh || m_placed.Width() != kMovieAreaWidth || m_placed.Height() != kMovieAreaHeight) {
    std::fill(picture.pixels.begin(), picture.pixels.end(), 0u);
  }
  u8* target[4] = {reinterpret_cast<u8*>(picture.pixels.data() +
                                         static_cast<size_t>(m_placed.top) * kMovieAreaWidth +
                                         m_placed.left),
                   nullptr, nullptr, nullptr};
  int strides[4] = {kMovieAreaWidth * 4, 0, 0, 0};
  sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, height, target, strides);
  // BGR0 leaves the fourth byte undefined; the frame's pixels keep it clear.
  for (s32 y = m_placed.top; y < m_placed.bottom; ++y) {
    u32* row = picture.pixels.data() + static_cast<size_t>(y) * kMovieAreaWidth;
    for (s32 x = m_placed.left; x < m_placed.right; ++x) row[x] &= 0x00FFFFFFu;
  }
  return true;
}

MovieRead FfmpegMovie::NextPicture(MoviePicture& picture) {
  if (!m_video) return MovieRead::End;
  while (Receive(*m_video)) {
    s64 ms = FrameMs(*m_video);
    bool converted = Convert(picture);
    av_frame_unref(m_frame);
    if (!converted) {
      m_video->ended = true;
      return MovieRead::End;
    }
    picture.timeMs = static_cast<u32>(std::clamp<s64>(ms, 0, 0x7FFFFFFF));
    return MovieRead::Ok;
  }
  return MovieRead::End;
}

bool FfmpegMovie::ResamplerFits() {
  if (m_frame->nb_samples <= 0 || m_frame->sample_rate <= 0 || m_frame->ch_layout.nb_channels <= 0 ||
      m_frame->ch_layout.nb_channels > 64) {
    return false;
  }
  if (m_resampler && m_frame->format == m_resampleFormat &&
      m_frame->sample_rate == m_resampleRate &&
      av_channel_layout_compare(&m_frame->ch_layout, &m_resampleLayout) == 0) {
    return true;
  }
  swr_free(&m_resampler);
  av_channel_layout_uninit(&m_resampleLayout);
  m_resampleFormat = -1;
  AVChannelLayout out;
  av_channel_layout_default(&out, m_format.channels);
  if (swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, static_cast<int>(m_format.rate),
                          &m_frame->ch_layout, static_cast<AVSampleFormat>(m_frame->format),
                          m_frame->sample_rate, 0, nullptr) < 0 ||
      !m_resampler || swr_init(m_resampler) < 0 ||
      av_channel_layout_copy(&m_resampleLayout, &m_frame->ch_layout) < 0) {
    swr_free(&m_resampler);
    return false;
  }
  m_resampleFormat = m_frame->format;
  m_resampleRate = m_frame->sample_rate;
  return true;
}

MovieRead FfmpegMovie::NextSound(std::vector<s16>& samples) {
  if (!m_audio) return MovieRead::End;
  while (Receive(*m_audio)) {
    if (!m_soundStarted) {
      m_soundStarted = true;
      s64 ms = FrameMs(*m_audio);
      if (ms > 0) {
        s64 silent = std::min(ms, kMaxLeadingSilenceMs) * m_format.rate / 1000 * m_format.channels;
        samples.insert(samples.end(), static_cast<size_t>(silent), 0);
      }
    }
    if (!ResamplerFits()) {
      av_frame_unref(m_frame);
      continue;
    }
    int room = swr_get_out_samples(m_resampler, m_frame->nb_samples);
    if (room <= 0) {
      av_frame_unref(m_frame);
      continue;
    }
    size_t at = samples.size();
    samples.resize(at + static_cast<size_t>(room) * m_format.channels);
    u8* out[1] = {reinterpret_cast<u8*>(samples.data() + at)};
    int made = swr_convert(m_resampler, out, room, const_cast<const u8**>(m_frame->extended_data),
                           m_frame->nb_samples);
    av_frame_unref(m_frame);
    samples.resize(at + static_cast<size_t>(std::max(made, 0)) * m_format.channels);
    if (made > 0) return MovieRead::Ok;
  }
  return MovieRead::End;
}

}  // namespace

MovieOpenResult OpenFfmpegMovie(const std::string& hostPath, const MovieSoundFormat& format,
                                bool exactPictures) {
  av_log_set_level(AV_LOG_QUIET);
  auto movie = std::make_unique<FfmpegMovie>(format, exactPictures);
  MovieOpenResult result;
  if (!movie->Open(hostPath, result.reason)) return result;
  result.source = std::move(movie);
  return result;
}

}  // namespace orb
