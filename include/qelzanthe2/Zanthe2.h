// The engine object: a host tells it the rate and channel count of its 16-bit
// PCM, selects one format, and pushes blocks through. PCM in, compressed bytes
// out (EncodeArray), or the reverse (DecodeArray). An empty block ends the
// stream and returns what the codec still holds. Whatever a call did not
// consume is put in front of the next block, so a stream may be cut anywhere.
//
// One engine is used from one thread at a time; any number of engines may run
// at once on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qelzanthe2/Constants.h"
#include "qelzanthe2/Unknown.h"
#include "qelzanthe2/Zanthe2LameEnc.h"

namespace qel {

class CCompress;
class CDecompress;
class CHeapBlock;
struct FormatSelections;

class CZanthe2 {
public:
    CZanthe2();
    virtual ~CZanthe2();
    CZanthe2(const CZanthe2&) = delete;
    CZanthe2& operator=(const CZanthe2&) = delete;

    // --- Array format, codec selection, data ---------------------------------
    // Recorded unchanged; the pipelines see it at the next InitEncoder or
    // InitDecoder, which fails its set-up for channels other than 1 or 2 or a
    // rate that is not positive.
    void SetFormatArray(int32_t Frequency, int32_t Channels);
    // Both return the BlockAlign of the format type (0 for a type without a
    // codec kind). A failed set-up is not reported here: the direction stays
    // not ready and its array calls return empty arrays.
    int32_t InitDecoder(int32_t type);
    int32_t InitEncoder(int32_t type);
    // An empty block is the end of the stream: it returns everything the host
    // sent that is not coded yet (a half stereo frame completed with silence,
    // the last frame padded where the format needs it), and the next block
    // starts a new stream that shares nothing with the old one (Ogg Vorbis:
    // a new logical stream in the same byte stream, with its own serial).
    std::vector<uint8_t> EncodeArray(std::span<const int16_t> PCMArray);
    // An empty block is the end of the stream (a single byte is data, carried
    // like any part of a frame): it returns what the decoder holds, drops every byte still carried, and
    // the next block starts a new stream.
    // A negative lower bound (of a host array with bounds) returns an empty
    // array and changes nothing.
    std::vector<int16_t> DecodeArray(std::span<const uint8_t> CompressArray, int32_t lowerBound = 0);
    // 16-bit values taken byte for byte, low byte first.
    std::vector<int16_t> DecodeArray(std::span<const int16_t> CompressArray, int32_t lowerBound = 0);

    // --- Read-only properties ------------------------------------------------
    int32_t ArrayChannels() const { return m_arrayChannels; }
    int32_t ArrayFrequency() const { return m_arrayRate; }
    int32_t CurrentDecoderFormat() const;
    int32_t CurrentEncoderFormat() const;
    // The rate and channel count of the stream being decoded, as the decoder
    // last saw them (the selection's for formats fixed by it); 0 before the
    // stream has told them and while the decoder is not ready.
    int32_t StreamFrequency() const;
    int32_t StreamChannels() const;
    // Whether the last InitEncoder/InitDecoder set its direction up.
    bool EncoderReady() const { return m_encoderReady != 0; }
    bool DecoderReady() const { return m_decoderReady != 0; }
    // Why the decoder refused the stream it was given ("" while it has not):
    // its header gave a rate or channel count outside kMinSampleRate to
    // kMaxSampleRate and kMinChannels to kMaxChannels. Nothing is decoded
    // from such a stream; InitDecoder starts afresh.
    std::string DecoderRefusal() const;
    // Why the last InitEncoder/InitDecoder left its direction not ready: the
    // refused value and what would be accepted ("mp2 at 44100 Hz takes 32,
    // 48, ... kbit/s, not 100"); "" when it is ready.
    const std::string& EncoderSetupRefusal() const { return m_encoderRefusal; }
    const std::string& DecoderSetupRefusal() const { return m_decoderRefusal; }
    // What was wrong with the last stream the decoder ended, though it was
    // decoded ("" when nothing): a FLAC stream whose samples do not match its
    // MD5 signature, bytes that were not the format's and were skipped.
    std::string DecoderFault() const;
    // Returns the last error and clears it; every failure shows as an empty
    // result instead, so this reads NOERRORS.
    int32_t LastErrorNum();

    // --- Rate conversion ----------------------------------------------------
    // The converter that changes the sample rate in both directions, from the
    // next InitEncoder/InitDecoder on: RS_HIGH (the default) or RS_VERY_HIGH
    // the band-limited one with that recipe, RS_CLASSIC the engine's own
    // (linear interpolation).
    // Any other value is refused (false) and changes nothing.
    bool SetResampler(int32_t Resampler);
    int32_t Resampler() const;

    // --- Format selection: only records, checked at InitEncoder/InitDecoder --
    void SetFormatACM(const ACMFormat& Format);
    void SetFormatACM_cbArray(std::span<const uint8_t> cbArray);
    void SetFormatPCM(int32_t Frequency = 8000, int32_t nChannels = 1, int32_t BitsPerSample = 16);
    void SetFormatGSM(int32_t Frequency = 8000);
    void SetFormatADPCM(int32_t Frequency = 44100, int32_t nChannels = 2);
    void SetFormatALAW(int32_t Frequency = 8000, int32_t nChannels = 1);
    void SetFormatULAW(int32_t Frequency = 8000, int32_t nChannels = 1);
    void SetFormatDSP();
    void SetFormatOggVorbis(int32_t Frequency = 44100, int32_t nChannels = 2, int32_t NominalBitrate = 128,
                            int32_t MinBitrate = 0, int32_t MaxBitrate = 0, int16_t Quality = -1);
    void SetFormatG721(int32_t Frequency = 8000);
    void SetFormatG723(int32_t Frequency = 8000, int32_t BitsPerSample = 3);
    void SetFormatG726(int32_t Frequency = 8000, int32_t BitsPerSample = 4);
    // Variant 0 is this engine's own VOX coder (the default, which stored files
    // rely on), 1 standard OKI/Dialogic ADPCM, 2 the same coder with the
    // rounding of sox, ffmpeg and libsndfile; any other value leaves the codec
    // set-up failing.
    void SetFormatVOX(int32_t Frequency = 8000, int32_t Variant = 0);
    void SetFormatMP2(int32_t Frequency = 44100, int32_t Bitrate = 128, int32_t nChannels = 2);
    void SetFormatMP3(int32_t Frequency = 44100, int32_t Bitrate = 128, int32_t nChannels = 2);
    // G.722 at 16 kHz mono, raw octets; Bitrate in kbit/s: 64, 56 or 48.
    void SetFormatG722(int32_t Bitrate = 64);
    // G.729 Annex A at 8 kHz mono, raw 10-byte frames. With Packets each
    // DecodeArray block is one RTP payload: its 10-byte frames, then at most
    // one 2-byte Annex B silence description (a raw stream takes one only as
    // its last two bytes).
    void SetFormatG729(bool Packets = false);
    // Native FLAC, 16-bit; Level 0 to 8, BlockSize in frames (0: the level's).
    // Decoding takes the stream's own format.
    void SetFormatFLAC(int32_t Frequency = 44100, int32_t nChannels = 2, int32_t Level = 5, int32_t BlockSize = 0);
    // Ogg Opus. Frequency is the input's: 8000, 12000, 16000, 24000 and 48000
    // are coded as they are, others are converted to 48000 by the encoder
    // library, and the header keeps the original rate for decoders. Bitrate
    // in kbit/s (0: the library's choice), Complexity 0 to 10, Application 0
    // audio, 1 voip, 2 low delay, FrameDuration in microseconds (2500, 5000,
    // 10000, 20000, 40000, 60000). DecodeFrequency: the rate streams decode
    // at (one of Opus's five), 0 the original input rate their header gives
    // (decoded at 48000 and converted back when it is not one of the five).
    void SetFormatOpus(int32_t Frequency = 48000, int32_t nChannels = 2, int32_t Bitrate = 0, int32_t Complexity = 10,
                       int32_t Application = 0, int32_t FrameDuration = 20000, bool VBR = true,
                       int32_t DecodeFrequency = 0);
    // Takes obj as the engine's settings object when it is one of this
    // library's settings objects; anything else changes nothing.
    void SetFormatMP3Ex(IUnknown* LameFormat);

    // --- MP3 tag frame (off by default) ---------------------------------------
    // With Enabled, every MP3 stream that a later InitEncoder(MP3) starts
    // keeps its first frame for the encoder's LAME/Info tag (delay, padding,
    // length, so that decoders give back exactly the samples sent). The
    // frame stays blank in the stream; the host writes Mp3InfoTag() over it.
    void SetMp3InfoTag(bool Enabled);
    // After the empty EncodeArray call that ends an MP3 stream: its finished
    // tag frame, as long as the stream's first frame, to be written over it.
    // Empty when no tag was asked for, or the stream's frames are too small
    // to hold one (and then no frame was kept for it).
    std::vector<uint8_t> Mp3InfoTag() const;
    // After the empty EncodeArray call that ends a stream: the bytes to write
    // over the stream's start for formats that can only finish it then (the
    // MP3 tag frame when asked for; FLAC's STREAMINFO with the length and
    // MD5). Empty for the others. A stream left as written is still valid.
    std::vector<uint8_t> FinishedHeader() const;

    // --- Probes: fixed rules, no state ---------------------------------------
    bool IsFormatMpegAvailable(int32_t Frequency = 44100, int32_t Channels = 2, int32_t Bitrate = 128) const;
    bool IsFormatOggVorbisAvailable(int32_t Frequency = 44100, int32_t Channels = 2, int32_t NominalBitrate = 128,
                                    int32_t MinBitrate = 0, int32_t MaxBitrate = 0) const;

    // The settings object the engine currently holds (its own, or the last one
    // given to SetFormatMP3Ex).
    CZanthe2LameEnc* LameSettingsObject() const { return m_settingsObject.get(); }

    // The WAV selection's format record as a WAVE file's format chunk holds
    // it: the 18-byte record and its extra bytes.
    std::vector<uint8_t> WaveFormat() const;

    // The BlockAlign and codec kind of a FormatTypeConstants value, and back.
    static int32_t CodecIdForType(int32_t type, int32_t* blockAlign = nullptr);
    static int32_t TypeForCodecId(int32_t codecId);

private:
    // Tests and the automation layer reach the selections and pipelines
    // through it (api/EngineAccess.h); hosts do not.
    friend struct EngineAccess;

    std::vector<int16_t> DecodeBytes(const uint8_t* data, int64_t n);
    std::vector<uint8_t> EncoderFlush();
    std::vector<int16_t> DecoderFlush();
    void SetAcmFormatBoth(const void* header18);
    void DropCarryOver();

    int32_t m_lastError = NOERRORS;
    int32_t m_encoderKind = 0;
    int32_t m_decoderKind = 0;
    int32_t m_encoderReady = 0;
    int32_t m_decoderReady = 0;
    std::string m_encoderRefusal, m_decoderRefusal;
    // The option each refusal blames (api/Refusals.h); "" for none.
    const char* m_encoderRefusedOption = "";
    const char* m_decoderRefusedOption = "";
    // What the Set… calls recorded, read by both pipelines at set-up.
    std::unique_ptr<FormatSelections> m_formats;
    std::unique_ptr<CCompress> m_encoder;
    std::unique_ptr<CDecompress> m_decoder;
    ComPtr<CZanthe2LameEnc> m_settingsObject;
    int32_t m_arrayRate = 44100;
    int32_t m_arrayChannels = 2;
    // Compressed bytes kept for the next DecodeArray; the block exists
    // exactly while the length is non-zero.
    int32_t m_carryLength = 0;
    std::unique_ptr<CHeapBlock> m_carry;
};

}  // namespace qel
