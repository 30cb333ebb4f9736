#include "vorbis/OggVorbis.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace qel {

namespace {
constexpr int32_t kStagingBytes = 20480;

// Written as selects rather than branches so that the conversion loops
// vectorise; NaN is tested first because it would pass both limits.
inline int16_t ToPcm(float value) {
    double v = static_cast<double>(value) * 32767.0;
    v = v == v ? v : 0.0;
    v = v < 32767.0 ? v : 32767.0;
    v = v > -32768.0 ? v : -32768.0;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}
}  // namespace

// The library states are plain structs with init/clear pairs; the flags make
// sure that each is cleared exactly once, whichever way the object ends.
struct COggVorbis::Library {
    ogg_sync_state sync{};
    ogg_stream_state stream{};
    ogg_page page{};
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    uint8_t staging[kStagingBytes]{};
    // Encoder: frames of a chunk not yet full (see Encode).
    int16_t chunk[2 * COggVorbis::kChunkFrames]{};

    bool syncSet = false, streamSet = false, infoSet = false, commentSet = false, dspSet = false,
         blockSet = false;

    void InitInfo() {
        vorbis_info_init(&info);
        infoSet = true;
    }
    void InitComment() {
        vorbis_comment_init(&comment);
        commentSet = true;
    }
    void ClearStream() {
        if (streamSet) ogg_stream_clear(&stream);
        streamSet = false;
    }
    void ClearBlock() {
        if (blockSet) vorbis_block_clear(&block);
        blockSet = false;
    }
    void ClearDsp() {
        if (dspSet) vorbis_dsp_clear(&dsp);
        dspSet = false;
    }
    void ClearComment() {
        if (commentSet) vorbis_comment_clear(&comment);
        commentSet = false;
    }
    void ClearInfo() {
        if (infoSet) vorbis_info_clear(&info);
        infoSet = false;
    }
    void ClearSync() {
        if (syncSet) ogg_sync_clear(&sync);
        syncSet = false;
    }
    // The block and the dsp state refer to the info, so they go first.
    void ClearCoding() {
        ClearStream();
        ClearBlock();
        ClearDsp();
        ClearComment();
        ClearInfo();
    }
    void ClearAll() {
        ClearCoding();
        ClearSync();
    }
};

void COggVorbis::LibraryDeleter::operator()(Library* lib) const {
    if (lib == nullptr) return;
    lib->ClearAll();
    delete lib;
}

// What one call appends to: the sink, the bytes appended, and what stopped
// the call.
struct COggVorbis::Writer {
    COutputSink& sink;
    int64_t written = 0;
    bool eosWritten = false;
    bool stalled = false;

    bool Reserve(int64_t more) { return sink.Reserve(more) != nullptr; }
    // Only after a Reserve of at least `count`.
    void Put(const void* bytes, int64_t count) {
        if (count <= 0) return;
        std::memcpy(sink.Data() + sink.Size(), bytes, static_cast<size_t>(count));
        sink.Commit(count);
        written += count;
    }
};

COggVorbis::COggVorbis() : m_lib(new (std::nothrow) Library) {}

COggVorbis::~COggVorbis() = default;

// ---------------------------------------------------------------- encoder --

bool COggVorbis::TakesManaged(int32_t rate, int32_t channels, int32_t nominalBitrate, int32_t minBitrate,
                              int32_t maxBitrate) {
    if (channels != 1 && channels != 2) return false;
    vorbis_info info;
    vorbis_info_init(&info);
    const bool taken = vorbis_encode_setup_managed(&info, channels, rate, maxBitrate, nominalBitrate, minBitrate) == 0;
    vorbis_info_clear(&info);
    return taken;
}

bool COggVorbis::NominalWindow(int32_t rate, int32_t channels, int32_t& lo, int32_t& hi) {
    lo = hi = 0;
    // The library takes one interval of nominal rates; find its ends around
    // a rate inside it.
    constexpr int32_t kTop = 4000000;
    int32_t inside = 0;
    for (int32_t probe = 1000; probe <= kTop && inside == 0; probe *= 2)
        if (TakesManaged(rate, channels, probe, -1, -1)) inside = probe;
    if (inside == 0) return false;
    int32_t a = 0, b = inside;  // a refused (or 0), b taken
    while (b - a > 1) {
        const int32_t m = a + (b - a) / 2;
        (TakesManaged(rate, channels, m, -1, -1) ? b : a) = m;
    }
    lo = b;
    a = inside, b = kTop + 1;  // a taken, b refused
    while (b - a > 1) {
        const int32_t m = a + (b - a) / 2;
        (TakesManaged(rate, channels, m, -1, -1) ? a : b) = m;
    }
    hi = a;
    return true;
}

int32_t COggVorbis::OpenEncoder(int32_t rate, int16_t channels, int32_t nominalBitrate, int32_t minBitrate,
                                int32_t maxBitrate, int32_t quality, int32_t serial) {
    m_stagedCount = 0;
    m_started = false;
    m_ended = false;
    m_pendingBytes = 0;
    m_chunkFrames = 0;
    SampleRate = rate;
    Channels = channels;
    NominalBitrate = 0;
    if (!m_lib) return 0;
    Library& L = *m_lib;
    L.ClearAll();
    // The rate is libvorbisenc's to judge: its quality mode serves any rate
    // up to 200 kHz (6000 Hz among them), its managed mode fewer. The
    // pipelines only carry mono and stereo.
    if (channels != 1 && channels != 2) return 0;

    L.InitInfo();
    const int r = quality >= 0
                      ? vorbis_encode_init_vbr(&L.info, channels, rate, static_cast<float>(quality) / 1000.0f)
                      : vorbis_encode_init(&L.info, channels, rate, maxBitrate, nominalBitrate, minBitrate);
    if (r != 0) {
        L.ClearAll();
        return 0;
    }
    NominalBitrate = static_cast<int32_t>(std::clamp<long>(L.info.bitrate_nominal, INT32_MIN, INT32_MAX));

    L.InitComment();
    vorbis_comment_add_tag(&L.comment, "ENCODER", "Qel");
    if (vorbis_analysis_init(&L.dsp, &L.info) != 0) {
        L.ClearAll();
        return 0;
    }
    L.dspSet = true;
    if (vorbis_block_init(&L.dsp, &L.block) != 0) {
        L.ClearAll();
        return 0;
    }
    L.blockSet = true;
    if (ogg_stream_init(&L.stream, serial) != 0) {
        L.ClearAll();
        return 0;
    }
    L.streamSet = true;

    ogg_packet ident, comment, setup;
    if (vorbis_analysis_headerout(&L.dsp, &L.comment, &ident, &comment, &setup) != 0) {
        L.ClearAll();
        return 0;
    }
    ogg_stream_packetin(&L.stream, &ident);
    ogg_stream_packetin(&L.stream, &comment);
    ogg_stream_packetin(&L.stream, &setup);
    // A flush puts the identification packet alone on the first page and
    // ends the last header page, so that audio starts on a fresh page.
    int32_t staged = 0;
    while (ogg_stream_flush(&L.stream, &L.page) != 0) {
        const int64_t len = int64_t{L.page.header_len} + L.page.body_len;
        if (staged + len > kStagingBytes) {
            L.ClearAll();
            return 0;
        }
        std::memcpy(L.staging + staged, L.page.header, static_cast<size_t>(L.page.header_len));
        std::memcpy(L.staging + staged + L.page.header_len, L.page.body, static_cast<size_t>(L.page.body_len));
        staged += static_cast<int32_t>(len);
    }
    m_stagedCount = staged;
    m_started = true;
    return 1;
}

void COggVorbis::PullPages(Writer& out) {
    Library& L = *m_lib;
    while (!out.eosWritten && !out.stalled && ogg_stream_pageout(&L.stream, &L.page) != 0) {
        const int64_t len = int64_t{L.page.header_len} + L.page.body_len;
        if (!out.Reserve(len)) {
            // The page has left the stream state already: keep a copy for the
            // next call and pull nothing more now.
            out.stalled = true;
            if (m_pendingPage.Allocate(len)) {
                std::memcpy(m_pendingPage.data(), L.page.header, static_cast<size_t>(L.page.header_len));
                std::memcpy(m_pendingPage.data() + L.page.header_len, L.page.body,
                            static_cast<size_t>(L.page.body_len));
                m_pendingBytes = static_cast<int32_t>(len);
            }
            return;
        }
        out.Put(L.page.header, L.page.header_len);
        out.Put(L.page.body, L.page.body_len);
        if (ogg_page_eos(&L.page) != 0) out.eosWritten = true;
    }
}

void COggVorbis::Drain(Writer& out) {
    Library& L = *m_lib;
    while (vorbis_analysis_blockout(&L.dsp, &L.block) == 1) {
        vorbis_analysis(&L.block, nullptr);
        vorbis_bitrate_addblock(&L.block);
        while (vorbis_bitrate_flushpacket(&L.dsp, &L.packet) != 0) {
            ogg_stream_packetin(&L.stream, &L.packet);
            PullPages(out);
        }
    }
}

int32_t COggVorbis::Encode(const int16_t* samples, COutputSink& output, int32_t inputBytes, int32_t& outputBytes) {
    Writer out{output};
    outputBytes = 0;
    if (inputBytes < 0 || (inputBytes > 0 && samples == nullptr)) return 0;
    if (!m_lib || !m_lib->dspSet) return inputBytes;
    Library& L = *m_lib;

    if (m_started) {
        if (!out.Reserve(m_stagedCount)) return 0;
        out.Put(L.staging, m_stagedCount);
        m_started = false;
    }
    if (m_pendingBytes > 0) {
        if (!out.Reserve(m_pendingBytes)) {
            outputBytes = static_cast<int32_t>(out.written);
            return 0;
        }
        out.Put(m_pendingPage.data(), m_pendingBytes);
        m_pendingBytes = 0;
        m_pendingPage.Free();
    }

    int32_t consumed = inputBytes;
    if (m_ended) {
        // The stream is over: samples are dropped; only pages left behind by
        // a stalled call still come out.
        PullPages(out);
    } else if (inputBytes == 0) {
        if (m_chunkFrames > 0) FeedChunk(L.chunk, m_chunkFrames);
        m_chunkFrames = 0;
        vorbis_analysis_wrote(&L.dsp, 0);
        m_ended = true;
        Drain(out);
        PullPages(out);
    } else {
        // The library is handed whole chunks of 1024 frames only (the last
        // chunk of the stream excepted): its analysis depends on where the
        // chunks end, so this keeps the stream the same whatever the host's
        // block cuts. Frames of a chunk not yet full wait here.
        const int32_t frameBytes = 2 * Channels;
        const int32_t frames = inputBytes / frameBytes;
        const int16_t* src = samples;
        int32_t done = 0;
        while (done < frames && !out.stalled) {
            const int32_t left = frames - done;
            if (m_chunkFrames == 0 && left >= kChunkFrames) {
                FeedChunk(src, kChunkFrames);
                src += kChunkFrames * Channels;
                done += kChunkFrames;
                Drain(out);
                continue;
            }
            const int32_t take = std::min(left, kChunkFrames - m_chunkFrames);
            std::memcpy(L.chunk + m_chunkFrames * Channels, src, static_cast<size_t>(take) * frameBytes);
            m_chunkFrames += take;
            src += take * Channels;
            done += take;
            if (m_chunkFrames == kChunkFrames) {
                FeedChunk(L.chunk, kChunkFrames);
                m_chunkFrames = 0;
                Drain(out);
            }
        }
        // A trailing partial frame counts as consumed; a stalled call hands
        // back the frames it did not take.
        if (done < frames) consumed = done * frameBytes;
    }
    outputBytes = static_cast<int32_t>(out.written);
    return consumed;
}

void COggVorbis::FeedChunk(const int16_t* src, int32_t n) {
    Library& L = *m_lib;
    constexpr float kScale = 1.0f / 32768.0f;
    float** buffer = vorbis_analysis_buffer(&L.dsp, kChunkFrames);
    if (Channels == 1) {
        float* left = buffer[0];
        for (int32_t i = 0; i < n; ++i) left[i] = static_cast<float>(src[i]) * kScale;
    } else {
        float* left = buffer[0];
        float* right = buffer[1];
        for (int32_t i = 0; i < n; ++i) {
            left[i] = static_cast<float>(src[2 * i]) * kScale;
            right[i] = static_cast<float>(src[2 * i + 1]) * kScale;
        }
    }
    vorbis_analysis_wrote(&L.dsp, n);
}

int32_t COggVorbis::CloseEncoder(COutputSink& output) {
    int32_t bytes = 0;
    if (m_lib && m_lib->dspSet) Encode(nullptr, output, 0, bytes);
    if (m_lib) m_lib->ClearCoding();
    m_started = false;
    m_pendingBytes = 0;
    m_pendingPage.Free();
    return bytes;
}

// ---------------------------------------------------------------- decoder --

int32_t COggVorbis::OpenDecoder() {
    if (!m_lib) return 0;
    Library& L = *m_lib;
    L.ClearAll();
    ogg_sync_init(&L.sync);
    L.syncSet = true;
    m_started = false;
    m_ended = false;
    m_stagedCount = 0;
    m_headerPackets = 0;
    m_packetsPending = false;
    m_pageEnds = false;
    m_streamEndPending = false;
    m_nextStreamPage = false;
    m_chained = false;
    m_streamChannels = 0;
    m_conversionSize = 4096;
    SampleRate = 0;
    Channels = 0;
    NominalBitrate = 0;
    return 1;
}

void COggVorbis::FeedSync(const uint8_t* bytes, int32_t count) {
    Library& L = *m_lib;
    while (count > 0) {
        const int32_t n = std::min(count, kPieceBytes);
        char* buffer = ogg_sync_buffer(&L.sync, n);
        if (buffer == nullptr) return;
        std::memcpy(buffer, bytes, static_cast<size_t>(n));
        ogg_sync_wrote(&L.sync, n);
        bytes += n;
        count -= n;
    }
}

void COggVorbis::DropHeaderState() {
    Library& L = *m_lib;
    L.ClearCoding();
    m_headerPackets = 0;
    m_packetsPending = false;
    m_pageEnds = false;
}

// Sets up a new logical stream from its first page; false (with nothing left
// set up) when the page does not start a Vorbis stream.
bool COggVorbis::BeginStream() {
    Library& L = *m_lib;
    ogg_stream_init(&L.stream, ogg_page_serialno(&L.page));
    L.streamSet = true;
    L.InitInfo();
    L.InitComment();
    if (ogg_stream_pagein(&L.stream, &L.page) < 0 || ogg_stream_packetout(&L.stream, &L.packet) != 1 ||
        vorbis_synthesis_headerin(&L.info, &L.comment, &L.packet) < 0) {
        DropHeaderState();
        return false;
    }
    m_headerPackets = 1;
    m_pageEnds = ogg_page_eos(&L.page) != 0;
    return true;
}

// Reads header packets from whatever pages the sync state holds. A call that
// runs out of pages keeps what it has read, and the next call goes on with
// the next bytes. A page or packet that is refused drops the partial state,
// and the search starts again at the next page, so that a stream of some
// other kind (or a broken first stream) does not block the ones behind it.
void COggVorbis::ParseHeaders() {
    Library& L = *m_lib;
    while (!m_started) {
        if (L.streamSet && TakeHeaderPackets()) continue;
        const int r = ogg_sync_pageout(&L.sync, &L.page);
        if (r == 0) return;  // more bytes needed
        if (r < 0) continue;  // skipped to the next capture pattern
        if (!L.streamSet) {
            BeginStream();
        } else if (ogg_stream_pagein(&L.stream, &L.page) >= 0) {
            m_pageEnds = ogg_page_eos(&L.page) != 0;
        }  // else a page of another logical stream
    }
}

// Takes the header packets that the pages paged in so far hold. True when
// the parse finished, or failed and starts over; false when it needs a page.
bool COggVorbis::TakeHeaderPackets() {
    Library& L = *m_lib;
    while (m_headerPackets < 3) {
        const int p = ogg_stream_packetout(&L.stream, &L.packet);
        if (p == 0) return false;
        if (p < 0 || vorbis_synthesis_headerin(&L.info, &L.comment, &L.packet) < 0) {
            DropHeaderState();
            return true;
        }
        ++m_headerPackets;
    }
    if (!FinishHeaders()) DropHeaderState();
    return true;
}

namespace {
// Vorbis channel orders for 3 to 8 channels, as the output side each goes to:
// 'L' left, 'R' right, 'C' centre (both, -3 dB), 'l'/'r' surround left/right
// (-3 dB), 'B' back centre (both, -6 dB), '-' low-frequency effects (dropped).
constexpr const char* kVorbisLayouts[] = {"LCR", "LRlr", "LCRlr", "LCRlr-", "LCRlrB-", "LCRlrlr-"};
constexpr float kMinus3dB = 0.70710678f;
}  // namespace

// The weights of each stream channel in the left and right output, each row
// scaled so that its weights add up to 1 and the mix cannot clip.
void COggVorbis::SetDownmix(int32_t channels) {
    m_mix.assign(2 * static_cast<size_t>(channels), 0.0f);
    float* left = m_mix.data();
    float* right = m_mix.data() + channels;
    if (channels <= 8) {
        const char* layout = kVorbisLayouts[channels - 3];
        for (int32_t c = 0; c < channels; ++c) {
            switch (layout[c]) {
                case 'L': left[c] = 1.0f; break;
                case 'R': right[c] = 1.0f; break;
                case 'C': left[c] = right[c] = kMinus3dB; break;
                case 'l': left[c] = kMinus3dB; break;
                case 'r': right[c] = kMinus3dB; break;
                case 'B': left[c] = right[c] = 0.5f; break;
                default: break;
            }
        }
    } else {
        // Beyond eight channels the order is the application's: alternate.
        for (int32_t c = 0; c < channels; ++c) (c % 2 == 0 ? left : right)[c] = 1.0f;
    }
    for (float* row : {left, right}) {
        float sum = 0.0f;
        for (int32_t c = 0; c < channels; ++c) sum += row[c];
        for (int32_t c = 0; c < channels; ++c) row[c] /= sum;
    }
}

bool COggVorbis::FinishHeaders() {
    Library& L = *m_lib;
    // Streams of more than two channels are mixed down to stereo.
    if (L.info.channels < 1 || L.info.channels > 255 || L.info.rate < 1 || L.info.rate > INT32_MAX) return false;
    if (vorbis_synthesis_init(&L.dsp, &L.info) != 0) return false;
    L.dspSet = true;
    if (vorbis_block_init(&L.dsp, &L.block) != 0) return false;
    L.blockSet = true;
    m_streamChannels = L.info.channels;
    if (m_streamChannels > 2) SetDownmix(m_streamChannels);
    Channels = static_cast<int16_t>(std::min(m_streamChannels, 2));
    NominalBitrate = static_cast<int32_t>(std::clamp<long>(L.info.bitrate_nominal, INT32_MIN, INT32_MAX));
    m_conversionSize = 4096 / Channels;
    SampleRate = static_cast<int32_t>(L.info.rate);
    // Packets behind the setup header on its page (not laid out so by our
    // encoder, but allowed) are audio.
    m_packetsPending = true;
    m_started = true;
    m_ended = false;
    return true;
}

// Our logical stream is over: its coding state goes, the sync state keeps
// the bytes behind it for the next stream's headers.
void COggVorbis::EndStream() {
    DropHeaderState();
    m_started = false;
    m_ended = true;
    m_streamEndPending = false;
    m_chained = true;
    if (m_nextStreamPage) {
        // A new stream began without our stream's last page: its first page
        // is the one just taken from the sync state.
        m_nextStreamPage = false;
        BeginStream();
    }
}

int16_t COggVorbis::PcmValue(float value) { return ToPcm(value); }

// Moves decoded frames into the output, then the packets of the current page,
// then further pages from the sync state, until the sync state needs more
// bytes, our stream's last packet is decoded, or the call's output limit is
// reached (what is left then stays in the library state for the next call).
// False when it stopped for the output's sake.
bool COggVorbis::Pump(COutputSink& output, int64_t& written) {
    Library& L = *m_lib;
    const int32_t channels = Channels;
    for (;;) {
        float** pcm = nullptr;
        int n;
        while ((n = vorbis_synthesis_pcmout(&L.dsp, &pcm)) > 0) {
            if (written >= kDecodeOutputLimit) return false;
            const int32_t k = std::min(n, m_conversionSize);
            const int64_t bytes = int64_t{2} * channels * k;
            int16_t* out = output.ReserveSamples(int64_t{channels} * k);
            if (out == nullptr) return false;
            if (m_streamChannels > 2) {
                Downmix(pcm, k, out);
            } else if (channels == 1) {
                const float* left = pcm[0];
                for (int32_t j = 0; j < k; ++j) out[j] = ToPcm(left[j]);
            } else {
                const float* left = pcm[0];
                const float* right = pcm[1];
                for (int32_t j = 0; j < k; ++j) {
                    out[2 * j] = ToPcm(left[j]);
                    out[2 * j + 1] = ToPcm(right[j]);
                }
            }
            output.Commit(bytes);
            written += bytes;
            vorbis_synthesis_read(&L.dsp, k);
        }
        if (m_streamEndPending) return true;
        if (m_packetsPending) {
            const int r = ogg_stream_packetout(&L.stream, &L.packet);
            if (r < 0) continue;  // a gap: skip to the next packet
            if (r > 0) {
                if (vorbis_synthesis(&L.block, &L.packet) == 0) vorbis_synthesis_blockin(&L.dsp, &L.block);
                continue;
            }
            m_packetsPending = false;
            if (m_pageEnds) {
                // The frames of the last packets are out once pcmout is empty.
                m_streamEndPending = true;
                continue;
            }
        }
        const int r = ogg_sync_pageout(&L.sync, &L.page);
        if (r == 0) return true;
        if (r < 0) continue;
        if (ogg_stream_pagein(&L.stream, &L.page) < 0) {
            // Pages of other logical streams (multiplexed) are skipped; the
            // first page of a new stream ends ours (a chain link cut short).
            if (ogg_page_bos(&L.page) != 0) {
                m_nextStreamPage = true;
                m_streamEndPending = true;
            }
            continue;
        }
        m_pageEnds = ogg_page_eos(&L.page) != 0;
        m_packetsPending = true;
    }
}

void COggVorbis::Downmix(float** pcm, int32_t k, int16_t* out) const {
    const int32_t channels = m_streamChannels;
    const float* left = m_mix.data();
    const float* right = m_mix.data() + channels;
    for (int32_t j = 0; j < k; ++j) {
        float l = 0.0f, r = 0.0f;
        for (int32_t c = 0; c < channels; ++c) {
            l += left[c] * pcm[c][j];
            r += right[c] * pcm[c][j];
        }
        out[2 * j] = ToPcm(l);
        out[2 * j + 1] = ToPcm(r);
    }
}

int32_t COggVorbis::Decode(const uint8_t* input, COutputSink& output, int32_t inputBytes, int32_t& outputBytes,
                           bool endOfInput) {
    outputBytes = 0;
    m_stoppedAtStreamEnd = false;
    if (input == nullptr || inputBytes < 0) inputBytes = 0;
    if (!m_lib || !m_lib->syncSet) return 0;

    int32_t consumed = 0;
    int64_t written = 0;
    if (endOfInput) {
        FeedSync(input, inputBytes);
        consumed = inputBytes;
    } else if (!m_started && !m_chained) {
        consumed = std::min(inputBytes, kStageBytes);
        m_stagedCount = consumed;
        FeedSync(input, consumed);
    }

    // Logical streams follow one another (chained): each brings its own
    // headers, and perhaps another rate or channel count. One call's output
    // belongs to one stream, so that the caller converts it as one format.
    for (;;) {
        if (!m_started) ParseHeaders();
        if (m_started) {
            if (!Pump(output, written)) break;
            if (m_streamEndPending) {
                EndStream();
                if (written > 0) {
                    m_stoppedAtStreamEnd = true;
                    break;
                }
                continue;
            }
        }
        if (endOfInput || consumed + kPieceBytes > inputBytes) break;
        if (!m_started && !m_chained) break;  // the first stream's headers wait for the next call
        FeedSync(input + consumed, kPieceBytes);
        consumed += kPieceBytes;
    }
    outputBytes = static_cast<int32_t>(written);
    return consumed;
}

void COggVorbis::CloseDecoder() {
    if (m_lib) m_lib->ClearAll();
    m_started = false;
    m_chained = false;
    m_streamEndPending = false;
    m_nextStreamPage = false;
    m_stagedCount = 0;
    m_headerPackets = 0;
    m_packetsPending = false;
    m_pageEnds = false;
}

}  // namespace qel
