// The engine object: codec kinds and block alignments, readiness, properties,
// format records and the settings object it holds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "api/EngineAccess.h"
#include "pipeline/Compress.h"
#include "pipeline/Decompress.h"
#include "qelzanthe2/Zanthe2.h"

namespace qel {
namespace {

// Neither Init call has been made here. Encoding and decoding then return empty arrays and leave
// the error number at NOERRORS, so a caller has to ask EncoderReady or DecoderReady to notice.
TEST(Engine, FreshObjectReturnsEmptyArraysAndDefaultFormats) {
    CZanthe2 e;
    const std::vector<int16_t> pcm(100, 7);
    const std::vector<uint8_t> bytes(100, 7);
    EXPECT_TRUE(e.EncodeArray(pcm).empty());
    EXPECT_TRUE(e.DecodeArray(bytes).empty());
    EXPECT_TRUE(e.EncodeArray({}).empty());
    EXPECT_EQ(e.CurrentEncoderFormat(), DEFAULT);
    EXPECT_EQ(e.CurrentDecoderFormat(), DEFAULT);
    EXPECT_EQ(e.ArrayFrequency(), 44100);
    EXPECT_EQ(e.ArrayChannels(), 2);
    EXPECT_FALSE(e.EncoderReady());
    EXPECT_FALSE(e.DecoderReady());
    EXPECT_EQ(e.LastErrorNum(), NOERRORS);
}

TEST(Engine, FormatTypesMapToKindsAndBlockAlignments) {
    struct Row {
        // blockAlign is what the Init calls return; codec is the internal id, -1 where the type
        // has none. Such types, unknown numbers included, are reported back as DEFAULT: RAW goes
        // in and DEFAULT comes out.
        int32_t type, codec, blockAlign, reportedType;
    } rows[] = {
        {WAV, 1, 4, WAV},       {MP3, 2, 4608, MP3},  {VOX, 4, 4, VOX},         {G726, 7, 60, G726},
        {OGG, 10, 1024, OGG},   {G721, 5, 4, G721},   {G723, 6, 60, G723},      {MPC, 9, 1152, MPC},
        {MP2, 3, 1152, MP2},    {DEFAULT, -1, 0, DEFAULT}, {RAW, -1, 0, DEFAULT}, {AVI, -1, 0, DEFAULT},
        {WMA, -1, 0, DEFAULT},  {99, -1, 0, DEFAULT},    {-5, -1, 0, DEFAULT},
#if defined(QEL_HAVE_G729)
        {G729, 12, 10, G729},
#else
        {G729, -1, 0, DEFAULT},
#endif
#if defined(QEL_HAVE_G722)
        {G722, 11, 1, G722},
#endif
#if defined(QEL_HAVE_FLAC)
        {FLAC, 13, 1, FLAC},
#endif
#if defined(QEL_HAVE_OPUS)
        {OPUS, 14, 1, OPUS},
#endif
    };
    for (const Row& r : rows) {
        // A new engine for each row, so the decoder kind is still DEFAULT when the check after
        // InitEncoder looks at it.
        CZanthe2 e;
        EXPECT_EQ(e.InitEncoder(r.type), r.blockAlign) << r.type;
        EXPECT_EQ(e.CurrentEncoderFormat(), r.reportedType) << r.type;
        EXPECT_EQ(e.CurrentDecoderFormat(), DEFAULT) << "InitEncoder changed the decoder kind";
        EXPECT_EQ(e.InitDecoder(r.type), r.blockAlign) << r.type;
        EXPECT_EQ(e.CurrentDecoderFormat(), r.reportedType) << r.type;
        int32_t align = 0;
        // The static lookup has to agree with what the two Init calls returned for the same type.
        EXPECT_EQ(CZanthe2::CodecIdForType(r.type, &align), r.codec);
        EXPECT_EQ(align, r.blockAlign);
    }
    // The two directions hold separate kinds: one engine decodes Ogg while it encodes MP3, and the
    // later InitEncoder leaves the decoder's kind alone.
    CZanthe2 e;
    e.InitDecoder(OGG);
    e.InitEncoder(MP3);
    EXPECT_EQ(e.CurrentDecoderFormat(), OGG);
    EXPECT_EQ(e.CurrentEncoderFormat(), MP3);
}

TEST(Engine, KindsWithoutCodecAreReadyAndProduceNothing) {
    // Two different cases with one outcome: MPC has a codec id and a block alignment of 1152,
    // while RAW and WMA map to -1 and 0.
    for (int32_t type : {MPC, RAW, WMA}) {
        CZanthe2 e;
        e.InitEncoder(type);
        e.InitDecoder(type);
        EXPECT_TRUE(e.EncoderReady()) << type;
        EXPECT_TRUE(e.DecoderReady()) << type;
        const std::vector<int16_t> pcm(5000, 100);
        EXPECT_TRUE(e.EncodeArray(pcm).empty());
        // 5000 is no multiple of 1152, so a pipeline that collected whole blocks for MPC would
        // show a remainder here. The input has to be dropped, not stored up.
        EXPECT_EQ(EngineAccess::EncoderPipeline(e).CarriedCount(), 0);
        const std::vector<uint8_t> bytes(5000, 1);
        EXPECT_TRUE(e.DecodeArray(bytes).empty());
        // Ending the stream must not bring out anything late either.
        EXPECT_TRUE(e.DecodeArray(std::span<const uint8_t>()).empty());
        EXPECT_EQ(e.LastErrorNum(), NOERRORS);
    }
}

TEST(Engine, UnusableArrayFormatsFailTheSetUp) {
    struct Case {
        int32_t rate, channels;
        bool ready;
    } cases[] = {
        {8000, 1, true},  {8000, 2, true},    {8000, 0, false},     {8000, 3, false}, {8000, -1, false},
        {8000, 65537, false},  // its low 16 bits would pass for mono
        {0, 1, false},    {-44100, 2, false},
        // The engine's range: 1 Hz used to set up and turn a small stream
        // into gigabytes; 2^31 - 1 Hz gave empty or constant output.
        {1, 1, false},    {999, 1, false},    {1000, 1, true},      {768000, 2, true}, {768001, 2, false},
        {INT32_MAX, 1, false},
    };
    for (const Case& c : cases) {
        CZanthe2 e;
        e.SetFormatArray(c.rate, c.channels);
        // The setter stores even unusable values and gives them back unchanged; the refusal comes
        // at Init and shows only in the readiness flags.
        EXPECT_EQ(e.ArrayFrequency(), c.rate);
        EXPECT_EQ(e.ArrayChannels(), c.channels);
        // MPC is ready without a format-selection call, so the array format alone decides the
        // outcome.
        e.InitEncoder(MPC);
        e.InitDecoder(MPC);
        EXPECT_EQ(e.EncoderReady(), c.ready) << c.rate << " Hz, " << c.channels << " channels";
        EXPECT_EQ(e.DecoderReady(), c.ready) << c.rate << " Hz, " << c.channels << " channels";
    }
}

// The coded side's rate is held to the same range as the array's.
TEST(Engine, CodedRatesOutsideTheRangeFailTheSetUp) {
    struct Case {
        const char* name;
        int32_t rate;
        // A plain function pointer is enough, since the lambdas in the table capture nothing; the
        // rate is handed in, so one row gives both the call and its argument.
        void (*select)(CZanthe2&, int32_t);
        int32_t type;
        bool ready;
    } cases[] = {
        {"G.721", 999, [](CZanthe2& e, int32_t r) { e.SetFormatG721(r); }, G721, false},
        {"G.721", 1000, [](CZanthe2& e, int32_t r) { e.SetFormatG721(r); }, G721, true},
        {"VOX", 768001, [](CZanthe2& e, int32_t r) { e.SetFormatVOX(r); }, VOX, false},
        {"PCM", 768000, [](CZanthe2& e, int32_t r) { e.SetFormatPCM(r, 2, 16); }, WAV, true},
        {"PCM", 768001, [](CZanthe2& e, int32_t r) { e.SetFormatPCM(r, 2, 16); }, WAV, false},
        {"PCM", 1, [](CZanthe2& e, int32_t r) { e.SetFormatPCM(r, 1, 16); }, WAV, false},
        {"A-law", INT32_MAX, [](CZanthe2& e, int32_t r) { e.SetFormatALAW(r, 1); }, WAV, false},
    };
    for (const Case& c : cases) {
        CZanthe2 e;
        // An array format inside the range, which leaves the coded rate as the only possible
        // reason for a failure.
        e.SetFormatArray(8000, 1);
        c.select(e, c.rate);
        // Both directions are set up from the same selection, and both must reach the same verdict
        // on its rate.
        e.InitEncoder(c.type);
        e.InitDecoder(c.type);
        EXPECT_EQ(e.EncoderReady(), c.ready) << c.name << " at " << c.rate << " Hz";
        EXPECT_EQ(e.DecoderReady(), c.ready) << c.name << " at " << c.rate << " Hz";
    }
}

TEST(Engine, KindsSelectedBeforeTheirFormatFailTheSetUp) {
    // Each of these kinds needs its format-selection call first; a G.723 or
    // G.726 width of 0 is no selection either.
    for (int32_t type : {WAV, VOX, G721, G723, G726}) {
        CZanthe2 e;
        // The array format is usable, so the missing selection is what makes the set-up fail.
        e.SetFormatArray(8000, 1);
        e.InitEncoder(type);
        e.InitDecoder(type);
        EXPECT_FALSE(e.EncoderReady()) << type;
        EXPECT_FALSE(e.DecoderReady()) << type;
        // Data given to an engine whose set-up failed yields an empty array.
        EXPECT_TRUE(e.EncodeArray(std::vector<int16_t>(480, 1)).empty());
        EXPECT_TRUE(e.DecodeArray(std::vector<uint8_t>(480, 1)).empty());
    }
    {
        // The MP2 encoder needs its selection; the MPEG decoder takes every
        // parameter from the stream.
        CZanthe2 e;
        e.SetFormatArray(8000, 1);
        e.InitEncoder(MP2);
        e.InitDecoder(MP2);
        EXPECT_FALSE(e.EncoderReady());
        EXPECT_TRUE(e.DecoderReady());
    }
    for (int32_t type : {G723, G726}) {
        CZanthe2 e;
        e.SetFormatArray(8000, 1);
        // Both selections are made in each pass, each with width 0, so neither type can find a
        // usable width left by the other call.
        e.SetFormatG723(8000, 0);
        e.SetFormatG726(8000, 0);
        e.InitEncoder(type);
        e.InitDecoder(type);
        EXPECT_FALSE(e.EncoderReady());
        EXPECT_FALSE(e.DecoderReady());
        EXPECT_TRUE(e.DecodeArray(std::vector<uint8_t>(480, 1)).empty());
    }
}

TEST(Engine, ArrayFormatReachesThePipelinesOnlyAtInit) {
    CZanthe2 e;
    // Sets the pipeline up with the initial array format, 44100 Hz and two channels, so that the
    // later change to 8000 Hz mono can be told apart from it.
    e.InitEncoder(MPC);
    e.SetFormatArray(FQ_8_KHZ, MONO);
    EXPECT_EQ(e.ArrayFrequency(), 8000);
    EXPECT_EQ(e.ArrayChannels(), 1);
    // The property already says 8000 while the converter still works at 44100, until the next
    // InitEncoder. The unary plus makes a plain value, so EXPECT_EQ, which takes its arguments by
    // reference, does not bind to the record's field.
    EXPECT_EQ(+EngineAccess::EncoderPipeline(e).Converter().SourceFormat().nSamplesPerSec, 44100u);
    e.InitEncoder(MPC);
    EXPECT_EQ(+EngineAccess::EncoderPipeline(e).Converter().SourceFormat().nSamplesPerSec, 8000u);
    EXPECT_EQ(+EngineAccess::EncoderPipeline(e).Converter().SourceFormat().nChannels, 1u);
}

TEST(Engine, NegativeLowerBoundChangesNothingAndEmptyArraysFlush) {
    CZanthe2 e;
    e.InitDecoder(MPC);
    const std::vector<uint8_t> bytes(10, 3);
    // The second argument is the lower bound. With -1 the ten bytes are ignored and no error is
    // recorded.
    EXPECT_TRUE(e.DecodeArray(bytes, -1).empty());
    const std::vector<int16_t> words(10, 3);
    EXPECT_TRUE(e.DecodeArray(std::span<const int16_t>(words), -1).empty());
    // No 16-bit value is the end-of-stream request.
    EXPECT_TRUE(e.DecodeArray(std::span<const int16_t>()).empty());
    EXPECT_EQ(e.LastErrorNum(), NOERRORS);
}

// Streams of a single byte used to decode to nothing: the byte was taken for
// the end of the stream, so the program wrote files it then refused.
TEST(Engine, OneByteStreamsDecode) {
    struct Row {
        const char* name;
        int32_t type;
        void (*select)(CZanthe2&);
        std::vector<int16_t> pcm;
    };
    const Row rows[] = {
        {"g721 one sample", G721, [](CZanthe2& e) { e.SetFormatG721(8000); }, {1200}},
        {"g721 two samples", G721, [](CZanthe2& e) { e.SetFormatG721(8000); }, {1200, -800}},
        {"alaw one sample", WAV, [](CZanthe2& e) { e.SetFormatALAW(8000, 1); }, {-3000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CZanthe2 e;
        e.SetFormatArray(8000, 1);
        row.select(e);
        e.InitEncoder(row.type);
        e.InitDecoder(row.type);
        // Stops the row here, since a failed set-up would also give empty arrays and blur the
        // checks on length below.
        ASSERT_TRUE(e.EncoderReady() && e.DecoderReady());
        std::vector<uint8_t> coded = e.EncodeArray(row.pcm);
        const std::vector<uint8_t> tail = e.EncodeArray({});
        coded.insert(coded.end(), tail.begin(), tail.end());
        // Block and tail are joined before the count, so it does not matter which of the two calls
        // gives the byte. Two G.721 samples fill one byte, a single one is padded to a byte, and
        // A-law takes one byte for each sample.
        ASSERT_EQ(coded.size(), 1u);
        std::vector<int16_t> pcm = e.DecodeArray(std::span<const uint8_t>(coded));
        // The samples may come from the call with the byte or from the one that ends the stream;
        // only their sum is checked.
        const std::vector<int16_t> last = e.DecodeArray(std::span<const uint8_t>());
        pcm.insert(pcm.end(), last.begin(), last.end());
        // A G.721 byte holds two codes: one sample and the encoder's padding.
        ASSERT_EQ(pcm.size(), row.type == G721 ? 2u : 1u);
        // The codecs are lossy, so only the sign is compared: 1200 has to come back positive and
        // -3000 not positive.
        EXPECT_EQ(pcm[0] > 0, row.pcm[0] > 0);
        // Needed beside the sign check, which a decoded 0 would pass in the row that starts with
        // -3000.
        EXPECT_NE(pcm[0], 0);
    }
}

// --- format records --------------------------------------------------------

struct RecordRow {
    const char* name;
    void (*select)(CZanthe2&);
    // Given in field order: tag, channels, rate, average bytes per second, block alignment, bits
    // per sample, size of the extra bytes. PCM(44100,2,24) gives 6 bytes a frame and 44100 * 6 =
    // 264600 bytes per second.
    WAVEFORMATEX header;
    std::vector<uint16_t> extraWords;  // the extra bytes as 16-bit words
};

TEST(FormatSelection, MethodsBuildTheirRecordsInBothPipelines) {
    // The averages follow from block size and samples per block. ADPCM at 22050 Hz: 22050 * 512 /
    // 1012 = 11155.7, held as 11155; GSM at 11025 Hz: 11025 * 65 / 320 = 2239.5, held as 2239;
    // DSP: 8000 * 32 / 240 = 1066.7, held as 1067. ADPCM and GSM at 16000 Hz still give a record,
    // with an average of 0, and for ADPCM the block alignment and samples per block are 0 too.
    const RecordRow rows[] = {
        {"PCM()", [](CZanthe2& e) { e.SetFormatPCM(); }, {1, 1, 8000, 16000, 2, 16, 0}, {}},
        {"PCM(8000,1,4)", [](CZanthe2& e) { e.SetFormatPCM(8000, 1, 4); }, {1, 1, 8000, 0, 0, 4, 0}, {}},
        {"PCM(44100,2,24)", [](CZanthe2& e) { e.SetFormatPCM(44100, 2, 24); }, {1, 2, 44100, 264600, 6, 24, 0}, {}},
        {"ULAW(8000,2)", [](CZanthe2& e) { e.SetFormatULAW(8000, 2); }, {7, 2, 8000, 16000, 2, 8, 0}, {}},
        {"ALAW()", [](CZanthe2& e) { e.SetFormatALAW(); }, {6, 1, 8000, 8000, 1, 8, 0}, {}},
        {"ADPCM(22050,1)", [](CZanthe2& e) { e.SetFormatADPCM(22050, 1); }, {2, 1, 22050, 11155, 512, 4, 32},
         {1012, 7, 256, 0, 512, 0xFF00, 0, 0, 192, 64, 240, 0, 460, 0xFF30, 392, 0xFF18}},
        {"ADPCM()", [](CZanthe2& e) { e.SetFormatADPCM(); }, {2, 2, 44100, 44359, 2048, 4, 32},
         {2036, 7, 256, 0, 512, 0xFF00, 0, 0, 192, 64, 240, 0, 460, 0xFF30, 392, 0xFF18}},
        {"ADPCM(16000,1)", [](CZanthe2& e) { e.SetFormatADPCM(16000, 1); }, {2, 1, 16000, 0, 0, 4, 32},
         {0, 7, 256, 0, 512, 0xFF00, 0, 0, 192, 64, 240, 0, 460, 0xFF30, 392, 0xFF18}},
        {"GSM(11025)", [](CZanthe2& e) { e.SetFormatGSM(11025); }, {49, 1, 11025, 2239, 65, 0, 2}, {320}},
        {"GSM(16000)", [](CZanthe2& e) { e.SetFormatGSM(16000); }, {49, 1, 16000, 0, 65, 0, 2}, {320}},
        {"DSP()", [](CZanthe2& e) { e.SetFormatDSP(); }, {34, 1, 8000, 1067, 32, 1, 32}, {1, 240}},
    };
    for (const RecordRow& r : rows) {
        CZanthe2 e;
        r.select(e);
        CAcmFormatBuffer expected;
        expected.SetHeader(r.header);
        // PutExtra16 takes a byte offset into the extra bytes, hence 2 * i: word 1 goes to bytes 2
        // and 3.
        for (size_t i = 0; i < r.extraWords.size(); ++i) expected.PutExtra16(2 * i, r.extraWords[i]);
        EXPECT_TRUE(EngineAccess::Selections(e).acm == expected) << r.name;
        EXPECT_TRUE(EngineAccess::Selections(e).acm == expected) << r.name;
    }
}

TEST(FormatSelection, AcmRecordThenExtraBytesInThatOrder) {
    // The fields are not in the order of WAVEFORMATEX: average bytes, block alignment, channels,
    // rate, bits, tag, extra size. The checks below trace each value to its place, 1234 to
    // nAvgBytesPerSec and 0x11 to wFormatTag.
    const ACMFormat f{1234, 20, 1, 8000, 4, 0x11, 2};
    const std::array<uint8_t, 4> extra{0xF9, 0x01, 0xAA, 0x55};
    {
        CZanthe2 e;
        e.SetFormatACM(f);
        e.SetFormatACM_cbArray(extra);
        const CAcmFormatBuffer& b = EngineAccess::Selections(e).acm;
        const WAVEFORMATEX h = b.Header();
        EXPECT_EQ(+h.wFormatTag, 0x11);
        EXPECT_EQ(+h.nChannels, 1);
        EXPECT_EQ(+h.nSamplesPerSec, 8000u);
        EXPECT_EQ(+h.nAvgBytesPerSec, 1234u);
        EXPECT_EQ(+h.nBlockAlign, 20);
        EXPECT_EQ(+h.wBitsPerSample, 4);
        EXPECT_EQ(+h.cbSize, 2);  // not changed by the extra bytes
        // The seven header fields take 18 bytes, so the extra bytes start at offset 18. All four
        // are stored although cbSize says 2.
        EXPECT_EQ(0, std::memcmp(b.data() + 18, extra.data(), 4));
        EXPECT_EQ(0, std::memcmp(EngineAccess::Selections(e).acm.data() + 18, extra.data(), 4));
    }
    {
        CZanthe2 e;
        // The reverse order loses the extra bytes, so a caller has to give the record first.
        e.SetFormatACM_cbArray(extra);
        e.SetFormatACM(f);  // rewrites the whole buffer
        for (int i = 18; i < 22; ++i) EXPECT_EQ(EngineAccess::Selections(e).acm.data()[i], 0);
    }
    {
        // More than 162 bytes: the rest is not written anywhere.
        CZanthe2 e;
        e.SetFormatACM(f);
        std::vector<uint8_t> many(500, 0x77);
        e.SetFormatACM_cbArray(many);
        const uint8_t* d = EngineAccess::Selections(e).acm.data();
        // 18 header bytes and 162 extra bytes make 180, so index 179 is the last one written; the
        // other 338 of the 500 bytes are dropped.
        EXPECT_EQ(d[179], 0x77);
        e.SetFormatACM_cbArray({});  // an empty array changes nothing
        EXPECT_EQ(d[18], 0x77);
    }
}

TEST(FormatSelection, OggAndMp2Settings) {
    CZanthe2 e;
    // Has to be read before the first selection call, while the settings still hold their initial
    // values.
    const OggEncoderSettings& initial = EngineAccess::Selections(e).ogg;
    EXPECT_EQ(initial.rate, 44100);
    EXPECT_EQ(initial.nominal, 128000);
    EXPECT_EQ(initial.minimum, -1);
    EXPECT_EQ(initial.quality, -1);
    e.SetFormatOggVorbis(44100, 2, 128, 64, 192);
    const OggEncoderSettings& o = EngineAccess::Selections(e).ogg;
    EXPECT_EQ(o.nominal, 128000);
    EXPECT_EQ(o.minimum, 64000);
    EXPECT_EQ(o.maximum, 192000);
    EXPECT_EQ(o.quality, -1);
    // Channels and bit rates are cut to 16 bits: 0x10001 becomes 1, and 65536 + 96 becomes 96. The
    // minimum of -1 is multiplied by 1000 like the other rates, so it ends as -1000 and not as the
    // initial -1.
    e.SetFormatOggVorbis(22050, 0x10001, 65536 + 96, -1, 0, 5);
    EXPECT_EQ(EngineAccess::Selections(e).ogg.channels, 1);
    EXPECT_EQ(EngineAccess::Selections(e).ogg.nominal, 96000);  // low 16 bits, then kbit/s to bit/s
    EXPECT_EQ(EngineAccess::Selections(e).ogg.minimum, -1000);
    EXPECT_EQ(EngineAccess::Selections(e).ogg.quality, 5);

    e.SetFormatMP2(32000, 64, 4);
    EXPECT_EQ(EngineAccess::Selections(e).mp2.rate, 32000);
    EXPECT_EQ(EngineAccess::Selections(e).mp2.bitrate, 64);
    // The mode number is stored as given.
    EXPECT_EQ(EngineAccess::Selections(e).mp2.mode, 4);
}

TEST(FormatSelection, Mp3ResetsTheSettingsObjectAndClearsTheHeaderFlagInTheCopy) {
    CZanthe2 e;
    EXPECT_EQ(EngineAccess::Selections(e).lame.VbrBitrate, 192);
    // Set to something other than the reset value, so that the 7 found below proves SetFormatMP3
    // reset the object before it wrote its own parameters.
    e.LameSettingsObject()->VbrQuality(2);
    e.SetFormatMP3(22050, 64, 1);
    const LameSettings& copy = EngineAccess::Selections(e).lame;
    EXPECT_EQ(copy.VbrQuality, 7);
    EXPECT_EQ(copy.Frequency, 22050);
    EXPECT_EQ(copy.Bitrate, 64);
    EXPECT_EQ(copy.Channels, 1);
    EXPECT_EQ(copy.VbrBitrate, 128);
    // The flag is cleared only in the engine's copy; the settings object, which the host can read,
    // keeps 1.
    EXPECT_EQ(copy.WritingVBRHeader, 0);
    EXPECT_EQ(e.LameSettingsObject()->WritingVBRHeader(), 1);
}

TEST(FormatSelection, Mp3ExCopiesTheHostObjectAtTheCall) {
    CZanthe2 e;
    auto host = CZanthe2LameEnc::Create();
    host->Bitrate(256);
    e.SetFormatMP3Ex(host.get());
    // The engine adopts the host's object itself and takes a copy of its values besides. The
    // object is shared from here on, the copy is not.
    EXPECT_EQ(e.LameSettingsObject(), host.get());
    EXPECT_EQ(EngineAccess::Selections(e).lame.Bitrate, 256);
    host->Bitrate(320);
    EXPECT_EQ(EngineAccess::Selections(e).lame.Bitrate, 256);  // until the next call
    e.SetFormatMP3Ex(host.get());
    EXPECT_EQ(EngineAccess::Selections(e).lame.Bitrate, 320);
    // SetFormatMP3 now resets and rewrites the host's object.
    host->VbrQuality(1);
    e.SetFormatMP3(8000, 16, 1);
    EXPECT_EQ(host->VbrQuality(), 7);
    EXPECT_EQ(host->Frequency(), 8000);
}

// An object that answers the settings interface but is not one of ours.
class ForeignSettings final : public IZanthe2LameEnc {
public:
    // Answers the settings interface truthfully, so a check of the interface alone would accept
    // it; the engine also has to find out that the object is not its own class.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IZanthe2LameEnc) {
            *object = static_cast<IZanthe2LameEnc*>(this);
            // QueryInterface hands out a counted reference, which the caller has to release; the
            // test relies on this to notice one left over.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    // Deletes nothing at zero, because the object lives on the test's stack.
    uint32_t Release() override { return --refs; }
    // Starts at 1 for the test's own hold on the object.
    uint32_t refs = 1;
};

class NotSettings final : public IUnknown {
public:
    // Refuses each interface, IUnknown included, and clears the pointer as COM requires of a
    // failed call.
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers: this object keeps no count, and the test checks references on the other one
    // only.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
};

TEST(FormatSelection, Mp3ExWithAnObjectWeCannotReadChangesNothing) {
    CZanthe2 e;
    // Taken before the three calls, so that the pointer comparison below shows whether one of them
    // replaced the object.
    CZanthe2LameEnc* own = e.LameSettingsObject();
    ForeignSettings foreign;
    NotSettings other;
    // Three kinds of refusal: an object with the interface but of another class, one without the
    // interface, and null.
    e.SetFormatMP3Ex(&foreign);
    e.SetFormatMP3Ex(&other);
    e.SetFormatMP3Ex(nullptr);
    EXPECT_EQ(e.LameSettingsObject(), own);
    // The query may have raised the count, so a result of 1 means that each reference taken was
    // given back.
    EXPECT_EQ(foreign.refs, 1u);  // no reference kept
    // 192 is the initial value, so the engine's copy was left alone as well.
    EXPECT_EQ(EngineAccess::Selections(e).lame.VbrBitrate, 192);
}

TEST(ErrorTexts, TableIsIndexedAsTheCodesSay) {
    // Codes without a text give a null pointer. Those are compared as pointers, since building a
    // string from null is undefined.
    EXPECT_EQ(ErrorText(NOERRORS), nullptr);
    // Wrapped in a string so that the characters are compared and not the addresses. UNEXPECTED
    // leads to entry 0 of the table.
    EXPECT_EQ(std::u16string(ErrorText(UNEXPECTED)), u"Unexpected error.");
    EXPECT_EQ(std::u16string(kErrorTexts[0]), u"Unexpected error.");
    EXPECT_EQ(std::u16string(ErrorText(BUSY)), u"Busy error.");
    EXPECT_EQ(std::u16string(ErrorText(INVALIDPARAM)), u"Invalid parameter(argument).");
    EXPECT_EQ(std::u16string(kErrorTexts[15]), u"The stream is closed or unavailable.");
    // The UTF-8 lookup gives the same text as entry 15 of the UTF-16 table.
    EXPECT_STREQ(ErrorTextUtf8(STREAM), "The stream is closed or unavailable.");
    EXPECT_EQ(ErrorText(-25), nullptr);
    EXPECT_EQ(ErrorText(-9), nullptr);
}

}  // namespace
}  // namespace qel
