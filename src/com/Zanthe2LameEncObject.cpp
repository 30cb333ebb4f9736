#include "com/Zanthe2LameEncObject.h"

#include <new>

#include "com/DispIds.h"
#include "com/DualForward.h"
#include "com/TypeLibrary.h"
#include "com/TypeLibraryHost.h"

namespace qel {

HRESULT CZanthe2LameEncObject::Create(IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    ComPtr<CZanthe2LameEnc> settings = CZanthe2LameEnc::Create();
    if (!settings) return E_OUTOFMEMORY;
    auto* p = new (std::nothrow) CZanthe2LameEncObject(outer, std::move(settings));
    if (p == nullptr) return E_OUTOFMEMORY;
    IUnknown* inner = p->Inner();
    inner->AddRef();
    const HRESULT hr = inner->QueryInterface(iid, object);
    inner->Release();
    return hr;
}

HRESULT CZanthe2LameEncObject::InternalQueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IDispatch || iid == IID_IZanthe2LameEnc) {
        *object = static_cast<IDispatch*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
    } else if (iid == kZanthe2LameEncObjectIid) {
        *object = this;
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT CZanthe2LameEncObject::GetTypeInfoCount(uint32_t* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CZanthe2LameEncObject::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return TypeInfoOf(Zanthe2LameEncInterface(), info);
}

HRESULT CZanthe2LameEncObject::GetIDsOfNames(const IID& iid, const OLECHAR* const* names, uint32_t count, LCID,
                                             DISPID* ids) {
    return IdsOfNames(Zanthe2LameEncInterface(), iid, names, count, ids);
}

HRESULT CZanthe2LameEncObject::Invoke(DISPID member, const IID& iid, LCID, uint16_t flags, DISPPARAMS* params,
                                      VARIANT* result, EXCEPINFO*, uint32_t* argErr) {
    return InvokeMember(Zanthe2LameEncInterface(), member, iid, flags, params, argErr,
                        [&](CDispatchCall& call) { return Call(call, result); });
}

HRESULT CZanthe2LameEncObject::Call(CDispatchCall& call, VARIANT* result) {
    CZanthe2LameEnc& s = *m_settings;
    if (result) VariantInit(result);
    HRESULT hr = S_OK;
    const DISPID id = call.Member().dispid;
    if (id == dispid::lame_enc::SetParamsFromCommandLine || id == dispid::lame_enc::SetParamsFromPreset ||
        id == dispid::lame_enc::SetParamsFromAltPreset) {
        if (id == dispid::lame_enc::SetParamsFromCommandLine) {
            std::u16string_view text;
            hr = call.String(0, text);
            if (Succeeded(hr)) s.SetParamsFromCommandLine(text);
            return hr;
        }
        int16_t preset = 0;
        hr = call.Int16(0, preset);
        if (Failed(hr)) return hr;
        if (id == dispid::lame_enc::SetParamsFromPreset)
            s.SetParamsFromPreset(preset);
        else
            s.SetParamsFromAltPreset(preset);
        return S_OK;
    }

    // Properties: the value of a put is argument 0, converted to the
    // property's automation type.
    const bool put = call.IsPut();
#define QEL_PROP_I4(ID, NAME)                                           \
    case ID:                                                            \
        if (!put) return SetResultInt32(result, s.NAME());              \
        {                                                               \
            int32_t v = 0;                                              \
            hr = call.Int32(0, v);                                      \
            if (Succeeded(hr)) s.NAME(v);                               \
            return hr;                                                  \
        }
#define QEL_PROP_I2(ID, NAME)                                           \
    case ID:                                                            \
        if (!put) return SetResultInt16(result, s.NAME());              \
        {                                                               \
            int16_t v = 0;                                              \
            hr = call.Int16(0, v);                                      \
            if (Succeeded(hr)) s.NAME(v);                               \
            return hr;                                                  \
        }
#define QEL_PROP_BOOL(ID, NAME)                                         \
    case ID:                                                            \
        if (!put) return SetResultBool(result, s.NAME());               \
        {                                                               \
            VARIANT_BOOL v = 0;                                         \
            hr = call.Bool(0, v);                                       \
            if (Succeeded(hr)) s.NAME(v);                               \
            return hr;                                                  \
        }
    switch (id) {
        QEL_PROP_I4(dispid::lame_enc::VbrBitrate, VbrBitrate)
        QEL_PROP_I2(dispid::lame_enc::VbrQuality, VbrQuality)
        QEL_PROP_I4(dispid::lame_enc::VbrCodingMethod, VbrCodingMethod)
        QEL_PROP_I2(dispid::lame_enc::AbrBitrate, AbrBitrate)
        QEL_PROP_I4(dispid::lame_enc::TypeStereo, TypeStereo)
        QEL_PROP_I2(dispid::lame_enc::EncoderQuality, EncoderQuality)
        QEL_PROP_BOOL(dispid::lame_enc::WritingVBRHeader, WritingVBRHeader)
        QEL_PROP_BOOL(dispid::lame_enc::BitReservoir, BitReservoir)
        QEL_PROP_BOOL(dispid::lame_enc::BlockTypeControl, BlockTypeControl)
        QEL_PROP_BOOL(dispid::lame_enc::ShortBlocks, ShortBlocks)
        QEL_PROP_I2(dispid::lame_enc::Emphasis, Emphasis)
        QEL_PROP_BOOL(dispid::lame_enc::StrictISOCompliance, StrictISOCompliance)
        QEL_PROP_BOOL(dispid::lame_enc::StrictlyEnforceMinBitrate, StrictlyEnforceMinBitrate)
        QEL_PROP_I2(dispid::lame_enc::ATHControlMode, ATHControlMode)
        QEL_PROP_I4(dispid::lame_enc::LowPassFrequency, LowPassFrequency)
        QEL_PROP_I4(dispid::lame_enc::HighPassFrequency, HighPassFrequency)
        QEL_PROP_I4(dispid::lame_enc::LowPassWidth, LowPassWidth)
        QEL_PROP_I4(dispid::lame_enc::HighPassWidth, HighPassWidth)
        QEL_PROP_BOOL(dispid::lame_enc::ErrorProtection, ErrorProtection)
        QEL_PROP_I4(dispid::lame_enc::Frequency, Frequency)
        QEL_PROP_I4(dispid::lame_enc::Channels, Channels)
        QEL_PROP_I4(dispid::lame_enc::Bitrate, Bitrate)
        default: return DISP_E_MEMBERNOTFOUND;
    }
#undef QEL_PROP_I4
#undef QEL_PROP_I2
#undef QEL_PROP_BOOL
}

HRESULT CZanthe2LameEncObject::SetParamsFromCommandLine(BSTR commandLine) {
    VARIANT args[1] = {dual::Bstr(commandLine)};
    return dual::Call(this, dispid::lame_enc::SetParamsFromCommandLine, DISPATCH_METHOD, args, nullptr);
}

HRESULT CZanthe2LameEncObject::SetParamsFromPreset(int16_t preset) {
    VARIANT args[1] = {dual::I2(preset)};
    return dual::Call(this, dispid::lame_enc::SetParamsFromPreset, DISPATCH_METHOD, args, nullptr);
}

HRESULT CZanthe2LameEncObject::SetParamsFromAltPreset(int16_t preset) {
    VARIANT args[1] = {dual::I2(preset)};
    return dual::Call(this, dispid::lame_enc::SetParamsFromAltPreset, DISPATCH_METHOD, args, nullptr);
}

#define QEL_SLOTS(NAME, T, MAKE)                                                                           \
    HRESULT CZanthe2LameEncObject::get_##NAME(T* value) { return dual::Get(this, dispid::lame_enc::NAME, value); } \
    HRESULT CZanthe2LameEncObject::put_##NAME(T value) {                                                   \
        return dual::Put(this, dispid::lame_enc::NAME, dual::MAKE(value));                                 \
    }
QEL_LAME_ENC_PROPERTIES(QEL_SLOTS)
#undef QEL_SLOTS

HRESULT CZanthe2LameEncObject::InterfaceSupportsErrorInfo(const IID& iid) {
    return iid == IID_IZanthe2LameEnc ? S_OK : S_FALSE;
}

}  // namespace qel
