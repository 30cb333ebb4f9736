// The 60-byte record of MP3 encoder settings, copied by value wherever it
// travels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

struct LameSettings {
    int16_t Bitrate;
    int16_t VbrBitrate;
    int16_t Channels;
    int16_t EncoderQuality;
    int16_t VbrQuality;
    int32_t Frequency;
    int16_t VbrCodingMethod;
    int16_t AbrBitrate;
    int16_t ErrorProtection;
    int16_t WritingVBRHeader;
    int16_t NoBitReservoir;
    int16_t BlockTypeControl;
    int16_t NoShortBlocks;
    int16_t StrictISOCompliance;
    int16_t StrictlyEnforceMinBitrate;
    int32_t LowPassFrequency;
    int32_t HighPassFrequency;
    int32_t LowPassWidth;
    int32_t HighPassWidth;
    int16_t ATHControlMode;
    int16_t Emphasis;
    int16_t PresetKind;
    int16_t TypeStereo;

    // The defaults after a reset (VbrBitrate 128); a new settings object
    // starts from these with VbrBitrate 192.
    static constexpr LameSettings Defaults() {
        return LameSettings{128, 128, 2, 5, 7, 44100, -1, 128, 0, 1, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 1};
    }
    friend bool operator==(const LameSettings&, const LameSettings&) = default;
};

static_assert(sizeof(LameSettings) == 60, "LameSettings is a 60-byte record");
static_assert(offsetof(LameSettings, Frequency) == 12);
static_assert(offsetof(LameSettings, VbrCodingMethod) == 16);
static_assert(offsetof(LameSettings, StrictlyEnforceMinBitrate) == 32);
static_assert(offsetof(LameSettings, LowPassFrequency) == 36);
static_assert(offsetof(LameSettings, HighPassWidth) == 48);
static_assert(offsetof(LameSettings, ATHControlMode) == 52);
static_assert(offsetof(LameSettings, TypeStereo) == 58);

}  // namespace qel
