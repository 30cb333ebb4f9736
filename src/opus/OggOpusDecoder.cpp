#include "opus/OggOpusDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <ogg/ogg.h>
#include <opus_multistream.h>

#include "platform/downmix.h"

namespace qel {

namespace {
// The longest Opus packet: 120 ms at 48 kHz.
constexpr int32_t kMaxPacketFrames = 5760;

bool IsOpusRate(int32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

int16_t ToPcm(float v) {
    // As libopus's own 16-bit output: scaled by 32768, rounded, limited.
    const float x = v * 32768.0f;
    if (!(x > -32768.0f)) return x != x ? 0 : -32768;
    if (x >= 32767.0f) return 32767;
    return static_cast<int16_t>(std::lrintf(x));
}
}  // namespace

struct COggOpusDecoder::Library {
    ogg_sync_state sync;
    ogg_stream_state stream;
    bool streamSet = false;
    OpusMSDecoder* decoder = nullptr;

    Library() { ogg_sync_init(&sync); }
    ~Library() {
        if (decoder) opus_multistream_decoder_destroy(decoder);
        if (streamSet) ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    void Follow(int serial) {
        if (streamSet) ogg_stream_clear(&stream);
        ogg_stream_init(&stream, serial);
        streamSet = true;
    }
};

void COggOpusDecoder::Deleter::operator()(Library* lib) const {
    delete lib;
}

COggOpusDecoder::COggOpusDecoder() = default;
COggOpusDecoder::~COggOpusDecoder() = default;

bool COggOpusDecoder::Open(int32_t rate) {
    m_lib.reset();
    if (rate != 0 && !IsOpusRate(rate)) return false;
    m_lib.reset(new (std::nothrow) Library);
    if (!m_lib) return false;
    m_wantedRate = rate;
    m_rate = m_outChannels = m_inputRate = m_channels = 0;
    m_stoppedAtChange = m_damaged = m_active = m_pendingHeader = false;
    m_ended = true;
    m_headers = 0;
    return true;
}

bool COggOpusDecoder::ParseHeader(const uint8_t* p, long bytes, Header& h) {
    if (bytes < 19 || std::memcmp(p, "OpusHead", 8) != 0) return false;
    // Versions 0 to 15 share this layout.
    if (p[8] > 15) return false;
    h.channels = p[9];
    h.preSkip = p[10] | (p[11] << 8);
    h.inputRate = static_cast<int32_t>(static_cast<uint32_t>(p[12]) | (static_cast<uint32_t>(p[13]) << 8) |
                                       (static_cast<uint32_t>(p[14]) << 16) |
                                       (static_cast<uint32_t>(p[15] & 0x7F) << 24));
    h.gain = static_cast<int16_t>(p[16] | (p[17] << 8));
    h.family = p[18];
    if (h.channels < 1) return false;
    if (h.family == 0) {
        if (h.channels > 2) return false;
        h.streams = 1;
        h.coupled = h.channels - 1;
        h.mapping[0] = 0;
        h.mapping[1] = 1;
        return true;
    }
    if (bytes < 21 + h.channels) return false;
    h.streams = p[19];
    h.coupled = p[20];
    if (h.streams < 1 || h.coupled > h.streams || h.streams + h.coupled > 255) return false;
    for (int32_t c = 0; c < h.channels; ++c) {
        h.mapping[c] = p[21 + c];
        if (h.mapping[c] != 255 && h.mapping[c] >= h.streams + h.coupled) return false;
    }
    return true;
}

bool COggOpusDecoder::StartStream(const Header& h) {
    Library& L = *m_lib;
    if (L.decoder) {
        opus_multistream_decoder_destroy(L.decoder);
        L.decoder = nullptr;
    }
    const int32_t rate = m_wantedRate ? m_wantedRate : IsOpusRate(h.inputRate) ? h.inputRate : 48000;
    int error = 0;
    L.decoder = opus_multistream_decoder_create(rate, h.channels, h.streams, h.coupled, h.mapping, &error);
    if (!L.decoder || error != OPUS_OK) {
        L.decoder = nullptr;
        return false;
    }
    if (h.gain != 0) opus_multistream_decoder_ctl(L.decoder, OPUS_SET_GAIN(h.gain));
    m_rate = rate;
    m_channels = h.channels;
    m_outChannels = std::min(h.channels, 2);
    m_inputRate = h.inputRate;
    m_granule = 0;
    m_skip = int64_t{h.preSkip} * rate / 48000;
    m_mix.clear();
    if (h.channels > 2) m_mix = StereoDownmix(h.channels, h.family == 1 ? kVorbisChannelOrders : nullptr);
    m_pcm.resize(static_cast<size_t>(kMaxPacketFrames) * h.channels);
    return true;
}

bool COggOpusDecoder::Emit(const float* pcm, int32_t frames, int32_t skip) {
    if (frames <= skip) return true;
    const int32_t n = frames - skip;
    m_frames.resize(static_cast<size_t>(n) * m_outChannels);
    int16_t* out = m_frames.data();
    const float* in = pcm + static_cast<size_t>(skip) * m_channels;
    if (m_channels <= 2) {
        for (size_t i = 0; i < m_frames.size(); ++i) out[i] = ToPcm(in[i]);
    } else {
        const float* left = m_mix.data();
        const float* right = left + m_channels;
        for (int32_t j = 0; j < n; ++j, in += m_channels) {
            float l = 0.0f, r = 0.0f;
            for (int32_t c = 0; c < m_channels; ++c) {
                l += left[c] * in[c];
                r += right[c] * in[c];
            }
            *out++ = ToPcm(l);
            *out++ = ToPcm(r);
        }
    }
    const size_t bytes = m_frames.size() * 2;
    if (!m_out->Write(reinterpret_cast<const uint8_t*>(m_frames.data()), bytes)) return false;
    m_written += static_cast<int64_t>(bytes);
    return true;
}

void COggOpusDecoder::AudioPacket(const uint8_t* data, long bytes, bool last, int64_t granule) {
    Library& L = *m_lib;
    const int frames48 = opus_packet_get_nb_samples(data, static_cast<opus_int32>(bytes), 48000);
    if (frames48 <= 0 || frames48 > kMaxPacketFrames) {
        m_damaged = true;
        return;
    }
    const int got = opus_multistream_decode_float(L.decoder, data, static_cast<opus_int32>(bytes),
                                                  m_pcm.data(), kMaxPacketFrames, 0);
    if (got < 0) {
        m_damaged = true;
        return;
    }
    int32_t keep = got;
    const int64_t before = m_granule;
    m_granule += frames48;
    // The last packet of a stream: its page's granule position says how much
    // of it is audio (RFC 7845, 4.4).
    if (last && granule >= 0 && granule < m_granule) {
        const int64_t audio48 = std::max<int64_t>(0, granule - before);
        keep = static_cast<int32_t>(std::min<int64_t>(got, audio48 * m_rate / 48000));
    }
    const int32_t skip = static_cast<int32_t>(std::min<int64_t>(m_skip, keep));
    m_skip -= skip;
    if (!Emit(m_pcm.data(), keep, skip)) m_damaged = true;
}

int32_t COggOpusDecoder::Decode(const uint8_t* input, int32_t n, const ByteWriter& out) {
    if (input == nullptr || n < 0) n = 0;
    if (!m_lib) return n;
    Library& L = *m_lib;
    m_out = &out;
    m_written = 0;
    m_stoppedAtChange = false;
    if (n > 0) {
        char* buffer = ogg_sync_buffer(&L.sync, n);
        if (buffer == nullptr) {
            m_out = nullptr;
            return n;
        }
        std::memcpy(buffer, input, static_cast<size_t>(n));
        ogg_sync_wrote(&L.sync, n);
    }
    if (m_pendingHeader) {
        m_pendingHeader = false;
        m_active = StartStream(m_next);
        if (!m_active) m_damaged = true;
    }
    for (;;) {
        // Packets of the stream being followed first, then the next page.
        if (m_active && L.streamSet) {
            ogg_packet packet;
            const int r = ogg_stream_packetout(&L.stream, &packet);
            if (r < 0) {
                m_damaged = true;  // a gap in the pages
                continue;
            }
            if (r > 0) {
                if (m_headers < 2) {
                    // The comment header: nothing in it changes the sound.
                    if (packet.bytes < 8 || std::memcmp(packet.packet, "OpusTags", 8) != 0) m_damaged = true;
                    ++m_headers;
                } else {
                    AudioPacket(packet.packet, packet.bytes, packet.e_o_s != 0, packet.granulepos);
                }
                if (packet.e_o_s) {
                    m_active = false;
                    m_ended = true;
                }
                continue;
            }
        }
        ogg_page page;
        const int r = ogg_sync_pageout(&L.sync, &page);
        if (r == 0) break;
        if (r < 0) {
            m_damaged = true;  // bytes skipped to the next page
            continue;
        }
        const int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page)) {
            // A stream of a group besides the one followed is passed over;
            // after the followed one has ended, a new one starts a chain.
            if (m_active) continue;
            L.Follow(serial);
            ogg_stream_pagein(&L.stream, &page);
            ogg_packet packet;
            Header h;
            if (ogg_stream_packetout(&L.stream, &packet) != 1 ||
                !ParseHeader(packet.packet, packet.bytes, h)) {
                L.streamSet = false;
                ogg_stream_clear(&L.stream);
                continue;
            }
            m_serial = serial;
            m_headers = 1;
            m_ended = false;
            const int32_t rate = m_wantedRate ? m_wantedRate : IsOpusRate(h.inputRate) ? h.inputRate : 48000;
            // Following the header, another original rate is another format
            // too (the kind may bring it back to that rate).
            const bool otherOrigin = m_wantedRate == 0 && h.inputRate != m_inputRate;
            if (m_written > 0 &&
                (rate != m_rate || std::min(h.channels, 2) != m_outChannels || otherOrigin)) {
                // Output of the old format first; the new one from the next call.
                m_next = h;
                m_pendingHeader = true;
                m_stoppedAtChange = true;
                m_active = true;
                break;
            }
            m_active = StartStream(h);
            if (!m_active) m_damaged = true;
            continue;
        }
        if (m_active && serial == m_serial) ogg_stream_pagein(&L.stream, &page);
    }
    m_out = nullptr;
    return n;
}

}  // namespace qel
