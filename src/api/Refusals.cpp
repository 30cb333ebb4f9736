// Why InitEncoder/InitDecoder left a direction not ready: the refused value
// and what would be accepted, worked out from the selections after the
// set-up failed (the set-up itself stays as it is).
#include <algorithm>
#include <cstdio>
#include <string>

#include "api/Refusals.h"
#include "pipeline/CodecId.h"
#include "pipeline/FormatSelections.h"
#include "qelzanthe2/Catalogue.h"
#include "qelzanthe2/Host.h"
#include "qelzanthe2/Zanthe2.h"
#include "vorbis/OggVorbis.h"

namespace qel {

namespace {

std::string Hz(int32_t rate) { return std::to_string(rate) + " Hz"; }

std::string Channels(int32_t channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

// The engine's own range, for any rate or channel count the pipelines see.
std::string RangeRefusal(const std::string& what, int32_t rate, int32_t channels) {
    if (rate < kMinSampleRate || rate > kMaxSampleRate)
        return what + " rate " + Hz(rate) + " is refused: the engine takes " + std::to_string(kMinSampleRate) +
               " to " + std::to_string(kMaxSampleRate) + " Hz";
    if (channels < kMinChannels || channels > kMaxChannels)
        return what + " channel count " + std::to_string(channels) + " is refused: the engine takes " +
               std::to_string(kMinChannels) + " or " + std::to_string(kMaxChannels);
    return {};
}

std::string TypeList() {
    std::string s;
    // Every type with a kind in this build, in the order of their numbers.
    for (int32_t type = WAV; type <= OPUS; ++type) {
        if (CZanthe2::CodecIdForType(type) == kCodecNoKind) continue;
        const char* name = FormatTypeName(type);
        s += (s.empty() ? "" : ", ") + std::to_string(type) + (name ? std::string(" (") + name + ")" : "");
    }
    return s;
}

std::string Listed(const std::vector<int32_t>& values) { return ListOf(values.data(), values.size()); }

bool Has(const std::vector<int32_t>& values, int32_t v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

std::string G72xRefusal(int32_t codec, const FormatSelections& f, const char*& option) {
    const G72xSelection& s = codec == kCodecG721 ? f.g721 : codec == kCodecG723 ? f.g723 : f.g726;
    const char* name = codec == kCodecG721 ? "G.721" : codec == kCodecG723 ? "G.723" : "G.726";
    const char* method = codec == kCodecG721 ? "SetFormatG721" : codec == kCodecG723 ? "SetFormatG723" : "SetFormatG726";
    if (!s.set) return std::string("no ") + name + " format was selected (" + method + " before the set-up)";
    if (codec == kCodecG723 && s.width != 3 && s.width != 5)
        return (option = "bits", std::string(name) + " codes 3 or 5 bits, not " + std::to_string(s.width));
    if (codec == kCodecG726 && (s.width < 2 || s.width > 5))
        return (option = "bits", std::string(name) + " codes 2, 3, 4 or 5 bits, not " + std::to_string(s.width));
    return RangeRefusal(std::string("the ") + name + " stream's", s.rate, 1);
}

std::string VoxRefusal(const FormatSelections& f, const char*& option) {
    if (!f.vox.set) return "no VOX format was selected (SetFormatVOX before the set-up)";
    if (f.vox.variant < 0 || f.vox.variant > 2)
        return (option = "variant", "VOX variant " + std::to_string(f.vox.variant) + " is refused: 0 (system), 1 (standard) or 2 (sox)");
    return RangeRefusal("the VOX stream's", f.vox.rate, 1);
}

std::string Mp2Refusal(const FormatSelections& f, const char*& option) {
    if (!f.mp2Set) return "no MP2 format was selected (SetFormatMP2 before the set-up)";
    const FormatDescriptor* d = FindFormat("mp2");
    const int32_t rate = f.mp2.rate;
    if (!Has(d->rates, rate)) return (option = "rate", "mp2 takes " + Listed(d->rates) + " Hz, not " + std::to_string(rate));
    const std::vector<int32_t> rates = d->bitrates(rate, f.mp2.mode == 1 ? 1 : 2);
    if (!Has(rates, f.mp2.bitrate))
        return (option = "bitrate", "mp2 at " + Hz(rate) + " takes " + Listed(rates) + " kbit/s, not " + std::to_string(f.mp2.bitrate));
    if (f.mp2.mode < 1 || f.mp2.mode > 4)
        return (option = "channels", "mp2 takes channel mode 1 (mono), 2 (stereo), 3 (joint stereo) or 4 (dual channel), not " +
               std::to_string(f.mp2.mode));
    // Layer II of MPEG-1 codes some bit rates in one channel mode only.
    return "twolame refused mp2 at " + Hz(rate) + ", " + std::to_string(f.mp2.bitrate) + " kbit/s, channel mode " +
           std::to_string(f.mp2.mode);
}

std::string Mp3Refusal(const FormatSelections& f, const char*& option) {
    const LameSettings& s = f.lame;
    const FormatDescriptor* d = FindFormat("mp3");
    if (s.Channels != 1 && s.Channels != 2)
        return (option = "channels", "mp3 codes mono (1) or stereo (2), not " + std::to_string(s.Channels) + " channels");
    if (!Has(d->rates, s.Frequency)) return (option = "rate", "mp3 takes " + Listed(d->rates) + " Hz, not " + std::to_string(s.Frequency));
    const std::vector<int32_t> rates = d->bitrates(s.Frequency, s.Channels);
    const std::string at = "mp3 at " + Hz(s.Frequency) + " takes ";
    if (s.VbrCodingMethod < 0) {
        if (!Has(rates, s.Bitrate)) return (option = "bitrate", at + Listed(rates) + " kbit/s, not " + std::to_string(s.Bitrate));
    } else {
        if (s.Bitrate != 0 && !Has(rates, s.Bitrate))
            return (option = "bitrate", at + Listed(rates) + " kbit/s as the lowest, not " + std::to_string(s.Bitrate));
        if (s.VbrBitrate != 0 && !Has(rates, s.VbrBitrate))
            return (option = "max-bitrate", at + Listed(rates) + " kbit/s as the highest, not " + std::to_string(s.VbrBitrate));
        if (s.VbrCodingMethod == 4 && (s.AbrBitrate < rates.front() || s.AbrBitrate > rates.back()))
            return (option = "abr", at + std::to_string(rates.front()) + " to " + std::to_string(rates.back()) +
                   " kbit/s on average, not " + std::to_string(s.AbrBitrate));
    }
    return "the MP3 encoder refused " + Hz(s.Frequency) + " " + Channels(s.Channels) + " at " +
           std::to_string(s.Bitrate) + " kbit/s (encoder library: " + Mp3EncoderLibraryStatus() + ")";
}

std::string OggRefusal(const FormatSelections& f, const char*& option) {
    const OggEncoderSettings& s = f.ogg;
    if (s.channels != 1 && s.channels != 2)
        return (option = "channels", "ogg codes mono (1) or stereo (2), not " + std::to_string(s.channels) + " channels");
    if (const std::string r = RangeRefusal("the Ogg Vorbis stream's", s.rate, s.channels); !r.empty()) return r;
    const std::string at = "libvorbis at " + Hz(s.rate) + " " + Channels(s.channels);
    if (s.quality >= 0)
        return (option = "quality", at + " refuses quality " + std::to_string(s.quality) + " (thousandths, 0 to 1000)");
    int32_t lo = 0, hi = 0;
    if (!COggVorbis::NominalWindow(s.rate, s.channels, lo, hi))
        return at + " codes no managed bit rate; give a quality (0 to 1000) instead";
    const std::string window = std::to_string((lo + 999) / 1000) + " to " + std::to_string(hi / 1000) + " kbit/s";
    if (s.nominal <= 0 && s.minimum <= 0 && s.maximum <= 0)
        return at + " needs a nominal, lowest or highest bit rate (it takes " + window +
               ") or a quality (0 to 1000)";
    for (const auto& [value, what] : {std::pair{s.nominal, "nominal"}, std::pair{s.minimum, "lowest"},
                                      std::pair{s.maximum, "highest"}})
        if (value > 0 && (value < lo || value > hi))
            return option = std::string_view(what) == "nominal" ? "bitrate"
                            : std::string_view(what) == "lowest" ? "min-bitrate"
                                                                  : "max-bitrate",
                   at + " takes " + window + ", not " + std::to_string(value / 1000) + " as the " + what +
                       " bit rate";
    return at + " refuses nominal " + std::to_string(s.nominal / 1000) + ", lowest " +
           std::to_string(s.minimum / 1000) + ", highest " + std::to_string(s.maximum / 1000) +
           " kbit/s (it takes " + window + " for each)";
}

std::string G722Refusal(const FormatSelections& f) {
    if (!f.g722.set) return "no G.722 format was selected (SetFormatG722 before the set-up)";
    return "G.722 codes 64, 56 or 48 kbit/s, not " + std::to_string(f.g722.bitrate / 1000);
}

std::string FlacRefusal(const FormatSelections& f) {
    const FlacSelection& s = f.flac;
    if (!s.set) return "no FLAC format was selected (SetFormatFLAC before the set-up)";
    if (const std::string r = RangeRefusal("the FLAC stream's", s.rate, s.channels); !r.empty()) return r;
    if (s.level < 0 || s.level > 8) return "FLAC takes compression levels 0 to 8, not " + std::to_string(s.level);
    return "FLAC at " + Hz(s.rate) + " takes block sizes of 16 to " + (s.rate <= 48000 ? "4608" : "16384") +
           " frames, or 0 for the level's own, not " + std::to_string(s.blockSize);
}

std::string OpusRefusal(const FormatSelections& f) {
    const OpusSelection& s = f.opus;
    if (!s.set) return "no Opus format was selected (SetFormatOpus before the set-up)";
    if (const std::string r = RangeRefusal("the Opus input's", s.rate, s.channels); !r.empty()) return r;
    if (s.bitrate != 0 && (s.bitrate < 6000 || s.bitrate > 512000))
        return "Opus takes 6 to 512 kbit/s, or 0 for the library's choice";
    if (s.complexity < 0 || s.complexity > 10)
        return "Opus takes complexity 0 to 10, not " + std::to_string(s.complexity);
    if (s.application < 0 || s.application > 2)
        return "Opus takes application 0 (audio), 1 (voip) or 2 (low delay), not " + std::to_string(s.application);
    return "Opus takes frame durations of 2500, 5000, 10000, 20000, 40000 or 60000 microseconds, not " +
           std::to_string(s.frameMicroseconds);
}

std::string AcmRefusal(const FormatSelections& f, const char*& option) {
    if (!f.acmSet)
        return "no WAV format was selected (SetFormatPCM, SetFormatULAW, SetFormatALAW, SetFormatGSM, "
               "SetFormatADPCM, SetFormatDSP or SetFormatACM before the set-up)";
    const WAVEFORMATEX& wf = f.acm.Header();
    const std::string what = WaveTagWords(wf.wFormatTag);
    if (const std::string r = RangeRefusal("the " + what + " record's", static_cast<int32_t>(wf.nSamplesPerSec),
                                           wf.nChannels);
        !r.empty())
        return r;
    if (wf.wFormatTag == WAVE_FORMAT_PCM && wf.wBitsPerSample != 8 && wf.wBitsPerSample != 16 &&
        wf.wBitsPerSample != 24 && wf.wBitsPerSample != 32)
        return (option = "bits", "PCM takes 8, 16, 24 or 32 bits per sample, not " + std::to_string(wf.wBitsPerSample));
    if (wf.wFormatTag == WAVE_FORMAT_ADPCM && wf.nBlockAlign == 0)
        return (option = "rate", "Microsoft ADPCM takes 8000, 11025, 22050 or 44100 Hz (SetFormatADPCM), not " +
               std::to_string(wf.nSamplesPerSec));
    if (FindWaveFormat(wf.wFormatTag) == nullptr && wf.wFormatTag != 0x0011)
        return option = "tag", "no codec takes " + what + "; the WAV codecs take PCM (0x0001), Microsoft ADPCM (0x0002), A-law "
               "(0x0006), u-law (0x0007), IMA ADPCM (0x0011), TrueSpeech (0x0022) and GSM 6.10 (0x0031)";
    char record[160];
    std::snprintf(record, sizeof record, "%u Hz, %u channel(s), %u bits, block align %u, %u bytes/s, extra size %u",
                  wf.nSamplesPerSec, wf.nChannels, wf.wBitsPerSample, wf.nBlockAlign, wf.nAvgBytesPerSec, wf.cbSize);
    return "the " + what + " codec refused the record " + record;
}

}  // namespace

std::string ExplainSetupRefusal(int32_t type, int32_t codec, const FormatSelections& f, int32_t arrayRate,
                                int32_t arrayChannels, bool encode, const char*& option) {
    option = "";
    if (arrayRate < kMinSampleRate || arrayRate > kMaxSampleRate) option = "pcm-rate";
    else if (arrayChannels < kMinChannels || arrayChannels > kMaxChannels) option = "pcm-channels";
    if (const std::string r = RangeRefusal("the PCM side's", arrayRate, arrayChannels); !r.empty()) return r;
    switch (codec) {
        case kCodecNoKind:
            return "format type " + std::to_string(type) + " has no codec; " +
                   (encode ? "InitEncoder" : "InitDecoder") + " takes " + TypeList();
        case kCodecAcm: return AcmRefusal(f, option);
        case kCodecG721:
        case kCodecG723:
        case kCodecG726: return G72xRefusal(codec, f, option);
        case kCodecVox: return VoxRefusal(f, option);
        case kCodecMp2: return encode ? Mp2Refusal(f, option) : "the MPEG decoder could not be started";
        case kCodecMp3: return encode ? Mp3Refusal(f, option) : "the MPEG decoder could not be started";
        case kCodecOggVorbis: return encode ? OggRefusal(f, option) : "the Ogg Vorbis decoder could not be started";
        case kCodecG722: return G722Refusal(f);
        case kCodecG729: return "no G.729 format was selected (SetFormatG729 before the set-up)";
        case kCodecFlac: return encode ? FlacRefusal(f) : "the FLAC decoder could not be started";
        case kCodecOpus:
            if (encode) return OpusRefusal(f);
            if (f.opus.decodeRate != 0)
                return "Opus decodes at 8000, 12000, 16000, 24000 or 48000 Hz, or 0 for the stream's own rate, "
                       "not " + std::to_string(f.opus.decodeRate);
            return "the Opus decoder could not be started";
        default: return "format type " + std::to_string(type) + " could not be set up";
    }
}

}  // namespace qel
