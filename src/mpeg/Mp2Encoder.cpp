#include "mpeg/Mp2Encoder.h"

#include <twolame.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/StderrSilence.h"

namespace qel {

namespace {

constexpr int32_t kFrameSamples = 1152;
// Silence after the last sample, per channel, at the end of a stream: the
// analysis and a decoder's synthesis filter banks together delay a sample by
// 481; the filter bank's window of 512 pushes the last one through.
constexpr int32_t kDrainSamples = 512;
constexpr int32_t kOutputSize = 16000;

constexpr int32_t kMpeg1Bitrates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int32_t kMpeg2Bitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

template <size_t N>
bool Listed(const int32_t (&list)[N], int32_t v) {
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// libtwolame writes to stderr whatever its verbosity: its psychoacoustic
// model announces its table when the first frame is coded, and a refused
// setting is explained there. A library must not write to its host's stderr,
// so for those calls file descriptor 2 points at /dev/null. One such call
// runs at a time in the process; fd 2 is back as it was before the call
// returns. Should the descriptors not be available the call runs as it is.
// The sink is /dev/null and not a pipe: another thread's write that found the
// sink in fd 2 may still be under way when fd 2 is restored, and a write into
// a pipe whose reader is gone raises SIGPIPE in the host.
// One lock for every instantiation below: each call's own would let two
// redirections interleave and leave fd 2 pointing at the sink.
std::mutex& StderrRedirection() {
    static std::mutex serial;
    return serial;
}

template <typename Call>
auto WithoutStderr(Call call) {
    std::lock_guard<std::mutex> lock(StderrRedirection());
    CStderrSilence silence;
    return call();
}

}  // namespace

struct CMp2Encoder::Stream {
    twolame_options* options = nullptr;
    // The first frame sets up the psychoacoustic model, which talks.
    bool started = false;
};

void CMp2Encoder::StreamDeleter::operator()(Stream* s) const {
    if (s->options) twolame_close(&s->options);
    delete s;
}

CMp2Encoder::CMp2Encoder() = default;
CMp2Encoder::~CMp2Encoder() = default;

int32_t CMp2Encoder::Open(int32_t rate, int32_t mode, int32_t bitrate) {
    Close();
    bool mpeg1 = false;
    switch (rate) {
        case 32000:
        case 44100:
        case 48000:
            mpeg1 = true;
            break;
        case 16000:
        case 22050:
        case 24000:
            break;
        default:
            return 2;
    }
    if (mode < 0 || mode > 3) return 1;
    if (!(mpeg1 ? Listed(kMpeg1Bitrates, bitrate) : Listed(kMpeg2Bitrates, bitrate))) return 1;

    std::unique_ptr<Stream, StreamDeleter> stream(new Stream);
    twolame_options* o = twolame_init();
    if (o == nullptr) return 1;
    stream->options = o;
    twolame_set_verbosity(o, 0);
    twolame_set_in_samplerate(o, rate);
    twolame_set_out_samplerate(o, rate);
    twolame_set_num_channels(o, mode == 3 ? 1 : 2);
    twolame_set_mode(o, static_cast<TWOLAME_MPEG_mode>(mode));
    twolame_set_bitrate(o, bitrate);
    twolame_set_psymodel(o, 2);
    twolame_set_padding(o, TWOLAME_PAD_ALL);
    twolame_set_error_protection(o, 0);
    twolame_set_emphasis(o, TWOLAME_EMPHASIS_N);
    twolame_set_copyright(o, 0);
    twolame_set_original(o, 0);
    twolame_set_VBR(o, 0);
    twolame_set_num_ancillary_bits(o, 0);
    if (WithoutStderr([o] { return twolame_init_params(o); }) != 0) return 1;

    m_stream = std::move(stream);
    m_rate = rate;
    m_mode = mode;
    m_bitrate = bitrate;
    m_sent = false;
    ChunkSamples = mode == 3 ? kFrameSamples : 2 * kFrameSamples;
    m_outputSize = kOutputSize;
    // A frame carries 1152 samples, 144 x bit rate / rate bytes, and the
    // padding byte on some frames.
    m_maxFrameBytes = static_cast<int32_t>(int64_t{kFrameSamples} * bitrate * 1000 / 8 / rate) + 1;
    return 0;
}

int32_t CMp2Encoder::Encode(int32_t count, const int16_t* samples, uint8_t* output, int32_t capacity,
                            int32_t& outputBytes) {
    outputBytes = 0;
    if (!m_stream || count != ChunkSamples || samples == nullptr || output == nullptr) return 1;
    // The library writes a cut frame into a buffer that is too small.
    if (capacity < m_maxFrameBytes) return 1;
    twolame_options* o = m_stream->options;
    const auto encode = [o, samples, output, capacity] {
        return twolame_encode_buffer_interleaved(o, samples, kFrameSamples, output, capacity);
    };
    const int n = m_stream->started ? encode() : WithoutStderr(encode);
    m_stream->started = true;
    if (n < 0 || n > capacity) return 1;
    outputBytes = n;
    m_sent = true;
    return 0;
}

int32_t CMp2Encoder::Finish(int32_t count, const int16_t* samples, uint8_t* output, int32_t capacity,
                            int32_t& outputBytes) {
    outputBytes = 0;
    if (!m_stream || count < 0 || count >= ChunkSamples || (count > 0 && samples == nullptr) || output == nullptr)
        return 1;
    const int32_t channels = ChunkSamples / kFrameSamples;
    if (count % channels != 0 || capacity < FinishBytes()) return 1;
    if (count == 0 && !m_sent) return 0;
    // At most one frame's worth of values and the drain: the library writes
    // one frame when its buffer fills and the flush one more, so the two
    // calls together stay within three frames.
    std::vector<int16_t> tail(static_cast<size_t>(count) + static_cast<size_t>(kDrainSamples) * channels, 0);
    std::copy(samples, samples + count, tail.begin());
    twolame_options* o = m_stream->options;
    const int perChannel = static_cast<int>(tail.size()) / channels;
    // The stream's first frame may come from either call.
    const auto drain = [o, &tail, perChannel, output, capacity]() -> int {
        const int n = twolame_encode_buffer_interleaved(o, tail.data(), perChannel, output, capacity);
        if (n < 0 || n > capacity) return -1;
        const int f = twolame_encode_flush(o, output + n, capacity - n);
        if (f < 0 || f > capacity - n) return -1;
        return n + f;
    };
    const int n = m_stream->started ? drain() : WithoutStderr(drain);
    m_stream->started = true;
    if (n < 0) return 1;
    outputBytes = n;
    // The next stream shares no filter history with this one.
    const int32_t rate = m_rate, mode = m_mode, bitrate = m_bitrate;
    Open(rate, mode, bitrate);
    return 0;
}

void CMp2Encoder::Close() {
    m_stream.reset();
    ChunkSamples = 0;
    m_outputSize = 0;
    m_maxFrameBytes = 0;
}

}  // namespace qel
