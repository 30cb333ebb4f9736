// zanthe2: converts sound files and raw streams through the engine, and
// answers the engine's probes and MP3 settings questions.
#include <dlfcn.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ByteFile.h"
#include "CommandLine.h"
#include "Formats.h"
#include "PcmFile.h"
#include "Progress.h"
#include "WaveFile.h"
#include "pipeline/FormatSelections.h"
#include "qelzanthe2/Zanthe2.h"
#include "qelzanthe2/Zanthe2LameEnc.h"

namespace qel::cli {
namespace {

int Error(const std::string& message, int code) {
    std::fprintf(stderr, "zanthe2: %s\n", message.c_str());
    return code;
}

std::string Describe(const JobArgs& job, int32_t rate, int32_t channels) {
    std::string s = job.format->name;
    for (const FormatOption& o : job.format->options)
        s += " --" + std::string(o.name) + " " + job.values.Text(o.name);
    return s + " with PCM at " + std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s)";
}

// Reads up to `want` elements into `buffer` through `read`, growing the
// buffer as the data comes, so that a large --block costs only what the input
// holds. Fewer than `want` only at the end of the input.
template <class T, class ReadFn>
size_t ReadGrowing(std::vector<T>& buffer, size_t want, ReadFn read) {
    constexpr size_t kFirstElements = 65536;
    size_t have = 0;
    while (have < want) {
        if (buffer.size() <= have) buffer.resize(std::min(want, std::max(kFirstElements, 2 * have)));
        const size_t room = std::min(buffer.size(), want) - have;
        const size_t got = read(buffer.data() + have, room);
        have += got;
        if (got < room) break;
    }
    return have;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

// The WAV formats go into a WAVE file when the output is named *.wav.
bool WritesWave(const JobArgs& job) { return job.format->type == WAV && EndsWith(job.output, ".wav"); }

double Seconds(int64_t samples, int32_t rate, int32_t channels) {
    return rate > 0 && channels > 0 ? static_cast<double>(samples) / (double(rate) * channels) : 0.0;
}

int Encode(const JobArgs& job) {
    if (job.format->codecFormat == nullptr)
        return Error(std::string(job.format->name) + " is a decoding format only", kExitUsage);
    CPcmFile in;
    if (!in.OpenRead(job.input)) return Error(in.Error(), kExitFile);
    const PcmFormat codec = job.format->codecFormat ? job.format->codecFormat(job.values) : PcmFormat{};
    // The array format is the input's own; raw PCM is taken at the codec's.
    const int32_t rate =
        job.arrayRate ? job.arrayRate : (in.IsSoundFile() ? in.Rate() : (codec.rate ? codec.rate : 44100));
    const int32_t channels = job.arrayChannels
                                 ? job.arrayChannels
                                 : (in.IsSoundFile() ? in.Channels() : (codec.channels ? codec.channels : 2));

    CZanthe2 engine;
    engine.SetFormatArray(rate, channels);
    job.format->select(engine, job.values);
    engine.InitEncoder(job.format->type);
    if (!engine.EncoderReady())
        return Error("the engine cannot encode " + Describe(job, rate, channels), kExitNotReady);

    CByteFile out;
    if (!out.OpenWrite(job.output)) return Error(out.Error(), kExitFile);
    CProgress progress(!job.quiet && isatty(STDERR_FILENO), in.TotalSamples());
    std::vector<int16_t> block;
    const size_t blockSamples = static_cast<size_t>(job.block);
    int64_t samples = 0, bytes = 0;
    bool ok = true;
    // A WAVE file is written whole at the end, when its sizes are known.
    const bool wave = WritesWave(job);
    std::vector<uint8_t> waveData;
    auto emit = [&](const std::vector<uint8_t>& coded) {
        if (wave)
            waveData.insert(waveData.end(), coded.begin(), coded.end());
        else
            ok = out.Write(coded.data(), coded.size()) && ok;
    };
    for (;;) {
        const size_t n = ReadGrowing(block, blockSamples, [&](int16_t* p, size_t k) { return in.Read(p, k); });
        if (n == 0) break;
        const std::vector<uint8_t> coded = engine.EncodeArray(std::span<const int16_t>(block.data(), n));
        emit(coded);
        samples += static_cast<int64_t>(n);
        bytes += static_cast<int64_t>(coded.size());
        progress.Update(samples, Seconds(samples, rate, channels));
        if (n < blockSamples) break;
    }
    // The empty call ends the stream: what the codec still holds.
    const std::vector<uint8_t> tail = engine.EncodeArray({});
    emit(tail);
    bytes += static_cast<int64_t>(tail.size());
    if (wave) {
        CWaveFile::Record record;
        std::memcpy(record.data(), engine.Selections().acm.data(), record.size());
        const auto file = CWaveFile::Build(record, waveData, static_cast<uint32_t>(samples / channels));
        ok = out.Write(file.data(), file.size()) && ok;
    }
    progress.Finish();
    if (!out.Close() || !ok) return Error("writing " + job.output + " failed", kExitFailed);
    if (!job.quiet) {
        std::fprintf(stderr, "encoded %lld samples (%.2f s) into %lld bytes of %s\n",
                     static_cast<long long>(samples), Seconds(samples, rate, channels),
                     static_cast<long long>(bytes), job.format->name);
        if (samples > 0 && bytes == 0)
            std::fprintf(stderr, "zanthe2: warning: the engine produced no bytes for %s\n",
                         Describe(job, rate, channels).c_str());
    }
    return kExitOk;
}

// The record of a WAVE file's format chunk, selected as a host describes it.
void SelectRecord(CZanthe2& engine, const CWaveFile::Record& r) {
    auto u16 = [&](size_t at) { return static_cast<int16_t>(r[at] | r[at + 1] << 8); };
    auto u32 = [&](size_t at) {
        return static_cast<int32_t>(uint32_t{r[at]} | uint32_t{r[at + 1]} << 8 | uint32_t{r[at + 2]} << 16 |
                                    uint32_t{r[at + 3]} << 24);
    };
    ACMFormat f{};
    f.wFormatTag = u16(0);
    f.nChannels = u16(2);
    f.nSamplesPerSec = u32(4);
    f.nAvgBytesPerSec = u32(8);
    f.nBlockAlign = u16(12);
    f.wBitsPerSample = u16(14);
    f.cbSize = u16(16);
    engine.SetFormatACM(f);
    engine.SetFormatACM_cbArray(std::span<const uint8_t>(r.data() + 18, r.size() - 18));
}

int Decode(const JobArgs& job) {
    CByteFile in;
    if (!in.OpenRead(job.input)) return Error(in.Error(), kExitFile);
    PcmFormat codec = job.format->codecFormat ? job.format->codecFormat(job.values) : PcmFormat{};
    // --format wav: the record and the data's length come from the file.
    const bool wave = job.format->codecFormat == nullptr && job.format->type == WAV;
    CWaveFile::Record record{};
    uint64_t remaining = UINT64_MAX;
    if (wave) {
        uint32_t dataBytes = 0;
        std::string why;
        if (!CWaveFile::ReadHeader(in, record, dataBytes, why))
            return Error(job.input + ": " + why, kExitFile);
        remaining = dataBytes;
        const int32_t ch = record[2] | record[3] << 8;
        const uint32_t recordRate = uint32_t{record[4]} | uint32_t{record[5]} << 8 |
                                    uint32_t{record[6]} << 16 | uint32_t{record[7]} << 24;
        codec = {static_cast<int32_t>(recordRate), ch > 2 ? 2 : ch};
    }
    auto readInput = [&](uint8_t* p, size_t n) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining));
        const size_t got = in.Read(p, want);
        remaining -= got;
        return got;
    };
    const int32_t rate = job.arrayRate ? job.arrayRate : (codec.rate ? codec.rate : 44100);
    const int32_t channels = job.arrayChannels ? job.arrayChannels : (codec.channels ? codec.channels : 2);

    CZanthe2 engine;
    engine.SetFormatArray(rate, channels);
    job.format->select(engine, job.values);
    if (wave) SelectRecord(engine, record);
    engine.InitDecoder(job.format->type);
    if (!engine.DecoderReady())
        return Error("the engine cannot decode " + Describe(job, rate, channels), kExitNotReady);

    CPcmFile out;
    if (!out.OpenWrite(job.output, rate, channels)) return Error(out.Error(), kExitFile);
    CProgress progress(!job.quiet && isatty(STDERR_FILENO), in.TotalBytes());

    // A one-byte DecodeArray is the end-of-stream request, so no call gets
    // fewer than two bytes: a one-byte tail joins the block before it.
    const size_t size = static_cast<size_t>(std::max<int32_t>(job.block, 2));
    std::vector<uint8_t> cur, next;
    size_t curLen = ReadGrowing(cur, size, readInput);
    int64_t consumed = 0, samples = 0;
    bool ok = true;
    while (curLen > 0) {
        size_t nextLen = curLen == size ? ReadGrowing(next, size, readInput) : 0;
        if (nextLen == 1) {
            if (cur.size() == curLen) cur.resize(curLen + 1);
            cur[curLen++] = next[0];
            nextLen = 0;
        }
        if (curLen >= 2) {
            const std::vector<int16_t> pcm = engine.DecodeArray(std::span<const uint8_t>(cur.data(), curLen));
            ok = out.Write(pcm.data(), pcm.size()) && ok;
            samples += static_cast<int64_t>(pcm.size());
        } else if (!job.quiet) {
            std::fprintf(stderr, "zanthe2: warning: a stream of one byte cannot be handed to the decoder\n");
        }
        consumed += static_cast<int64_t>(curLen);
        progress.Update(consumed, Seconds(samples, rate, channels));
        std::swap(cur, next);
        curLen = nextLen;
    }
    const std::vector<int16_t> tail = engine.DecodeArray(std::span<const uint8_t>());
    ok = out.Write(tail.data(), tail.size()) && ok;
    samples += static_cast<int64_t>(tail.size());
    progress.Finish();
    if (!out.Close() || !ok) return Error("writing " + job.output + " failed", kExitFailed);
    if (!job.quiet) {
        std::fprintf(stderr, "decoded %lld bytes of %s into %lld samples (%.2f s)\n",
                     static_cast<long long>(consumed), job.format->name, static_cast<long long>(samples),
                     Seconds(samples, rate, channels));
    }
    return kExitOk;
}

int Lame(const JobArgs& job) {
    ComPtr<CZanthe2LameEnc> s = CZanthe2LameEnc::Create();
    if (!s) return Error("cannot create a settings object", kExitFailed);
    if (job.hasOptions) s->SetParamsFromCommandLine(std::string_view(job.lameOptions));
    if (job.hasPreset) s->SetParamsFromPreset(static_cast<int16_t>(job.preset));
    if (job.hasAltPreset) s->SetParamsFromAltPreset(static_cast<int16_t>(job.altPreset));
    std::vector<std::pair<std::string, long>> rows = {
        {"ATHControlMode", s->ATHControlMode()},
        {"AbrBitrate", s->AbrBitrate()},
        {"BitReservoir", s->BitReservoir()},
        {"Bitrate", s->Bitrate()},
        {"BlockTypeControl", s->BlockTypeControl()},
        {"Channels", s->Channels()},
        {"Emphasis", s->Emphasis()},
        {"EncoderQuality", s->EncoderQuality()},
        {"ErrorProtection", s->ErrorProtection()},
        {"Frequency", s->Frequency()},
        {"HighPassFrequency", s->HighPassFrequency()},
        {"HighPassWidth", s->HighPassWidth()},
        {"LowPassFrequency", s->LowPassFrequency()},
        {"LowPassWidth", s->LowPassWidth()},
        {"PresetKind", s->Settings().PresetKind},
        {"ShortBlocks", s->ShortBlocks()},
        {"StrictISOCompliance", s->StrictISOCompliance()},
        {"StrictlyEnforceMinBitrate", s->StrictlyEnforceMinBitrate()},
        {"TypeStereo", s->TypeStereo()},
        {"VbrBitrate", s->VbrBitrate()},
        {"VbrCodingMethod", s->VbrCodingMethod()},
        {"VbrQuality", s->VbrQuality()},
        {"WritingVBRHeader", s->WritingVBRHeader()},
    };
    std::sort(rows.begin(), rows.end());
    for (const auto& [name, value] : rows) std::printf("%s=%ld\n", name.c_str(), value);
    return kExitOk;
}

// Loads the engine library and runs its registration export, so that the
// entries name the library's own file.
int Registration(const JobArgs& job, bool reg) {
    const std::string library = job.input.empty() ? "libqelzanthe2.so.2" : job.input;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return Error("cannot load " + library + ": " + dlerror(), kExitFile);
    const char* name = reg ? "DllRegisterServer" : "DllUnregisterServer";
    using Export = int32_t (*)();
    auto fn = reinterpret_cast<Export>(dlsym(handle, name));
    if (fn == nullptr) {
        dlclose(handle);
        return Error(library + " has no " + name, kExitFile);
    }
    const int32_t hr = fn();
    // The library says why the store refused the change, in the system's words.
    using Reason = const char* (*)();
    auto reasonFn = reinterpret_cast<Reason>(dlsym(handle, "qz_registry_error"));
    const std::string reason = hr < 0 && reasonFn != nullptr && reasonFn() != nullptr ? reasonFn() : "";
    dlclose(handle);
    if (hr < 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return Error(std::string(name) + " failed with " + code + (reason.empty() ? "" : ": " + reason),
                     kExitFailed);
    }
    if (!job.quiet) std::fprintf(stderr, "%s %s\n", reg ? "registered" : "unregistered", library.c_str());
    return kExitOk;
}

int Run(const std::vector<std::string>& args) {
    CCommandLine line;
    if (!line.Parse(args)) return Error(line.Error(), kExitUsage);
    const JobArgs& job = line.Job();
    switch (job.command) {
        case Command::kHelp:
            std::fputs(CCommandLine::HelpText().c_str(), stdout);
            return kExitOk;
        case Command::kFormats:
            std::fputs(CCommandLine::FormatsText().c_str(), stdout);
            return kExitOk;
        case Command::kEncode:
            return Encode(job);
        case Command::kDecode:
            return Decode(job);
        case Command::kProbeMpeg: {
            CZanthe2 engine;
            const auto& n = job.numbers;
            std::puts(engine.IsFormatMpegAvailable(n[0], n[1], n[2]) ? "true" : "false");
            return kExitOk;
        }
        case Command::kProbeOgg: {
            CZanthe2 engine;
            const auto& n = job.numbers;
            std::puts(engine.IsFormatOggVorbisAvailable(n[0], n[1], n[2], n[3], n[4]) ? "true" : "false");
            return kExitOk;
        }
        case Command::kLame:
            return Lame(job);
        case Command::kRegister:
            return Registration(job, true);
        case Command::kUnregister:
            return Registration(job, false);
    }
    return kExitUsage;
}

}  // namespace
}  // namespace qel::cli

int main(int argc, char** argv) {
    // Memory running out (a huge input in one block, a tight limit) ends the
    // run with a message, not an abort.
    try {
        return qel::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        std::fputs("zanthe2: out of memory\n", stderr);
    } catch (const std::length_error&) {
        std::fputs("zanthe2: out of memory\n", stderr);
    }
    return qel::cli::kExitFailed;
}
