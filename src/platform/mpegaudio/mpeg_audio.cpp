// The frame decoder over libmpg123's feed interface.
#include "platform/mpegaudio/mpeg_audio.h"

#include <mpg123.h>

#include <cstring>
#include <memory>
#include <new>

namespace qel::mpegaudio {

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

constexpr ModuleDesc kCodecModule{ModuleKind::Codec, "mpeg audio"};
constexpr ModuleDesc kMemoryInputModule{ModuleKind::Input, "memory"};

constexpr char kLevel[] = "mpeg/level";
constexpr char kLayer[] = "mpeg/layer";

// Sets the handle up for frame decoding: 16-bit output at the stream's own
// rate and channel count (no resampling), no printouts, and a resync search
// that never gives up, so that junk of any length in front of valid frames
// does not end the stream. A stream that starts with an encoder's tag frame
// (encoder delay and padding) comes out trimmed to its source's length; a
// stream without one comes out frame by frame, every frame whole.
bool Configure(mpg123_handle* h) {
    if (mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0) != MPG123_OK) return false;
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0) != MPG123_OK) return false;
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) != MPG123_OK) return false;
    if (mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK) return false;
    if (mpg123_format_none(h) != MPG123_OK) return false;
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        if (mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK)
            return false;
    return true;
}

int32_t LevelOf(int version) {
    switch (version) {
        case MPG123_1_0:
            return 1;
        case MPG123_2_0:
            return 2;
        default:
            return 0;  // MPEG-2.5
    }
}

}  // namespace

struct Decoder {
    std::unique_ptr<mpg123_handle, HandleDeleter> handle;
    bool hasCodec = false;
    bool hasInput = false;
    bool inputCreated = false;
    bool inputOpen = false;
    bool endOfData = false;
    long rate = 0;
    int channels = 0;
    OutputDesc output;
    StreamDesc stream;
};

const ModuleDesc* MpegAudioCodecModule() {
    return &kCodecModule;
}
const ModuleDesc* MemoryInputModule() {
    return &kMemoryInputModule;
}

Result CreateDecoder(Decoder** out) {
    if (out == nullptr) return kErrFailed;
    *out = nullptr;
    std::unique_ptr<Decoder> d(new (std::nothrow) Decoder);
    if (!d) return kErrFailed;
    int err = MPG123_OK;
    d->handle.reset(mpg123_new(nullptr, &err));
    if (!d->handle || !Configure(d->handle.get())) return kErrFailed;
    *out = d.release();
    return kOk;
}

Result AddCodecModule(Decoder* decoder, const ModuleDesc* module) {
    if (decoder == nullptr || module == nullptr || module->kind != ModuleKind::Codec) return kErrFailed;
    decoder->hasCodec = true;
    return kOk;
}

Result AddInputModule(Decoder* decoder, const ModuleDesc* module) {
    if (decoder == nullptr || module == nullptr || module->kind != ModuleKind::Input) return kErrFailed;
    decoder->hasInput = true;
    return kOk;
}

Result CreateInput(Decoder* decoder, const char* name, const ModuleDesc* module) {
    if (decoder == nullptr || !decoder->hasInput || decoder->inputCreated) return kErrFailed;
    if (name != nullptr) return kErrFailed;  // named inputs (files, devices) do not exist here
    if (module != nullptr && module->kind != ModuleKind::Input) return kErrFailed;
    decoder->inputCreated = true;
    return kOk;
}

Result OpenInput(Decoder* decoder) {
    if (decoder == nullptr || !decoder->inputCreated || !decoder->hasCodec || decoder->inputOpen)
        return kErrFailed;
    if (mpg123_open_feed(decoder->handle.get()) != MPG123_OK) return kErrFailed;
    decoder->inputOpen = true;
    return kOk;
}

Result SendInputMessage(Decoder* decoder, int32_t code, const void* data, int32_t bytes) {
    if (decoder == nullptr || !decoder->inputOpen) return kErrFailed;
    mpg123_handle* h = decoder->handle.get();
    if (code == kMsgEndOfData) {
        if (!decoder->endOfData && mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0.0) != MPG123_OK)
            return kErrFailed;
        decoder->endOfData = true;
        return kOk;
    }
    if (code != kMsgAppendData || bytes < 0) return kErrFailed;
    if (decoder->endOfData) {
        // Read-ahead also guards against false syncs in junk and finds the
        // size of free-format frames: back on as soon as data flows again.
        if (mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_NO_READAHEAD, 0.0) != MPG123_OK) return kErrFailed;
        decoder->endOfData = false;
    }
    if (bytes == 0) return kOk;
    if (data == nullptr) return kErrFailed;
    if (mpg123_feed(h, static_cast<const unsigned char*>(data), static_cast<size_t>(bytes)) != MPG123_OK)
        return kErrFailed;
    return kOk;
}

Result DecodeFrame(Decoder* decoder, void* outputBuffer) {
    if (decoder == nullptr || !decoder->inputOpen || outputBuffer != nullptr) return kErrFailed;
    mpg123_handle* h = decoder->handle.get();
    for (;;) {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(h, &frameNumber, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) {
            int encoding = 0;
            if (mpg123_getformat(h, &decoder->rate, &decoder->channels, &encoding) != MPG123_OK ||
                encoding != MPG123_ENC_SIGNED_16)
                return kErrNotDecodable;
            continue;
        }
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) return kErrNeedMore;
        if (r != MPG123_OK) return kErrNotDecodable;
        // A frame that yields no samples (one the library skips) is not a
        // frame for the caller.
        if (bytes == 0 || audio == nullptr) continue;
        if (decoder->channels < 1 || decoder->channels > 2) return kErrNotDecodable;

        mpg123_frameinfo2 info{};
        if (mpg123_info2(h, &info) != MPG123_OK) return kErrNotDecodable;
        const size_t frameBytes = 2 * static_cast<size_t>(decoder->channels);
        decoder->output.samples = audio;
        decoder->output.bytesPerSample = 2;
        decoder->output.channels = decoder->channels;
        decoder->output.samplesPerChannel = static_cast<int32_t>(bytes / frameBytes);
        decoder->stream.sampleRate = static_cast<int32_t>(decoder->rate);
        decoder->stream.bitrate = info.bitrate;
        PropertyList& p = decoder->stream.properties;
        p.items[0] = Property{kLevel, LevelOf(info.version)};
        p.items[1] = Property{kLayer, info.layer};
        p.count = 2;
        return kOk;
    }
}

const OutputDesc* GetOutputDesc(const Decoder* decoder) {
    return decoder ? &decoder->output : nullptr;
}

const StreamDesc* GetStreamDesc(const Decoder* decoder) {
    return decoder ? &decoder->stream : nullptr;
}

Result GetIntProperty(const PropertyList* list, const char* name, int32_t* value) {
    if (list == nullptr || name == nullptr || value == nullptr) return kErrFailed;
    for (int32_t i = 0; i < list->count && i < PropertyList::kMax; ++i) {
        if (list->items[i].name != nullptr && std::strcmp(list->items[i].name, name) == 0) {
            *value = list->items[i].value;
            return kOk;
        }
    }
    return kErrNoProperty;
}

Result DeleteDecoder(Decoder* decoder) {
    delete decoder;
    return kOk;
}

}  // namespace qel::mpegaudio
