// The MP3 encoder settings object as an automation object: IZanthe2LameEnc
// (dual: IDispatch's table, then a slot for each method and accessor in the
// type library's order) and error-information support, over one
// CZanthe2LameEnc.
#pragma once

#include "com/AutomationObject.h"
#include "com/DispatchCall.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Interfaces.h"
#include "qelzanthe2/Zanthe2LameEnc.h"

namespace qel {

// Answers QueryInterface with the CZanthe2LameEncObject itself, so that the
// engine object can take the settings object a host hands it.
// {6F1C2A95-3B4D-4E51-9A27-5C0D8B1E7F42}
inline constexpr IID kZanthe2LameEncObjectIid = {
    0x6F1C2A95, 0x3B4D, 0x4E51, {0x9A, 0x27, 0x5C, 0x0D, 0x8B, 0x1E, 0x7F, 0x42}};

// The properties in the type library's order, with their slot type and the
// variant maker their put passes to Invoke.
#define QEL_LAME_ENC_PROPERTIES(X)                                                                      \
    X(VbrBitrate, int32_t, I4)                                                                          \
    X(VbrQuality, int16_t, I2)                                                                          \
    X(VbrCodingMethod, int32_t, I4)                                                                     \
    X(AbrBitrate, int16_t, I2)                                                                          \
    X(TypeStereo, int32_t, I4)                                                                          \
    X(EncoderQuality, int16_t, I2)                                                                      \
    X(WritingVBRHeader, VARIANT_BOOL, Bool)                                                             \
    X(BitReservoir, VARIANT_BOOL, Bool)                                                                 \
    X(BlockTypeControl, VARIANT_BOOL, Bool)                                                             \
    X(ShortBlocks, VARIANT_BOOL, Bool)                                                                  \
    X(Emphasis, int16_t, I2)                                                                            \
    X(StrictISOCompliance, VARIANT_BOOL, Bool)                                                          \
    X(StrictlyEnforceMinBitrate, VARIANT_BOOL, Bool)                                                    \
    X(ATHControlMode, int16_t, I2)                                                                      \
    X(LowPassFrequency, int32_t, I4)                                                                    \
    X(HighPassFrequency, int32_t, I4)                                                                   \
    X(LowPassWidth, int32_t, I4)                                                                        \
    X(HighPassWidth, int32_t, I4)                                                                       \
    X(ErrorProtection, VARIANT_BOOL, Bool)                                                              \
    X(Frequency, int32_t, I4)                                                                           \
    X(Channels, int32_t, I4)                                                                            \
    X(Bitrate, int32_t, I4)

class IZanthe2LameEncDual : public IDispatch {
public:
    virtual HRESULT SetParamsFromCommandLine(BSTR commandLine) = 0;
    virtual HRESULT SetParamsFromPreset(int16_t preset) = 0;
    virtual HRESULT SetParamsFromAltPreset(int16_t preset) = 0;
#define QEL_SLOTS(NAME, T, MAKE)               \
    virtual HRESULT get_##NAME(T* value) = 0; \
    virtual HRESULT put_##NAME(T value) = 0;
    QEL_LAME_ENC_PROPERTIES(QEL_SLOTS)
#undef QEL_SLOTS

protected:
    ~IZanthe2LameEncDual() = default;
};

class CZanthe2LameEncObject final : public IZanthe2LameEncDual, public ISupportErrorInfo, public CAutomationObject {
public:
    static HRESULT Create(IUnknown* outer, const IID& iid, void** object);

    QEL_AUTOMATION_UNKNOWN

    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& iid, const OLECHAR* const* names, uint32_t count, LCID lcid,
                          DISPID* ids) override;
    HRESULT Invoke(DISPID member, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, uint32_t* argErr) override;

    HRESULT SetParamsFromCommandLine(BSTR commandLine) override;
    HRESULT SetParamsFromPreset(int16_t preset) override;
    HRESULT SetParamsFromAltPreset(int16_t preset) override;
#define QEL_SLOTS(NAME, T, MAKE)              \
    HRESULT get_##NAME(T* value) override; \
    HRESULT put_##NAME(T value) override;
    QEL_LAME_ENC_PROPERTIES(QEL_SLOTS)
#undef QEL_SLOTS

    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override;

    CZanthe2LameEnc& Settings() { return *m_settings; }

protected:
    HRESULT InternalQueryInterface(const IID& iid, void** object) override;

private:
    CZanthe2LameEncObject(IUnknown* outer, ComPtr<CZanthe2LameEnc> settings)
        : CAutomationObject(outer), m_settings(std::move(settings)) {}
    ~CZanthe2LameEncObject() override = default;

    HRESULT Call(CDispatchCall& call, VARIANT* result);

    ComPtr<CZanthe2LameEnc> m_settings;
};

}  // namespace qel
