#include "com/Zanthe2Object.h"

#include <new>

#include "com/ConnectionPointEnum.h"
#include "com/DispIds.h"
#include "com/TypeLibrary.h"
#include "com/TypeLibraryHost.h"
#include "com/Zanthe2LameEncObject.h"

namespace qel {

HRESULT CZanthe2Object::Create(IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    CZanthe2Object* p = nullptr;
    try {
        p = new CZanthe2Object(outer, std::make_unique<CZanthe2>());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (p->m_engine->LameSettingsObject() == nullptr) {
        delete p;
        return E_OUTOFMEMORY;
    }
    // The creation reference is dropped after the query, so a failed query
    // destroys the object again.
    IUnknown* inner = p->Inner();
    inner->AddRef();
    const HRESULT hr = inner->QueryInterface(iid, object);
    inner->Release();
    return hr;
}

HRESULT CZanthe2Object::InternalQueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IDispatch || iid == IID_IZanthe2) {
        *object = static_cast<IDispatch*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IObjectSafety) {
        *object = static_cast<IObjectSafety*>(this);
    } else if (iid == kZanthe2ObjectIid) {
        *object = this;
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT CZanthe2Object::GetTypeInfoCount(uint32_t* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CZanthe2Object::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return TypeInfoOf(Zanthe2Interface(), info);
}

HRESULT CZanthe2Object::GetIDsOfNames(const IID& iid, const OLECHAR* const* names, uint32_t count, LCID,
                                      DISPID* ids) {
    return IdsOfNames(Zanthe2Interface(), iid, names, count, ids);
}

HRESULT CZanthe2Object::Invoke(DISPID member, const IID& iid, LCID, uint16_t flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO*, uint32_t* argErr) {
    return InvokeMember(Zanthe2Interface(), member, iid, flags, params, argErr,
                        [&](CDispatchCall& call) { return Call(call, result); });
}

HRESULT CZanthe2Object::SetLameSettings(IUnknown* object) {
    if (object == nullptr) return S_OK;
    // A settings object of this module hands over the record it wraps; a
    // bare settings record of the C++ interface is taken as it is. Anything
    // else changes nothing.
    void* p = nullptr;
    if (object->QueryInterface(kZanthe2LameEncObjectIid, &p) == S_OK && p != nullptr) {
        auto* wrapper = static_cast<CZanthe2LameEncObject*>(p);
        m_engine->SetFormatMP3Ex(&wrapper->Settings());
        wrapper->Release();
        return S_OK;
    }
    if (object->QueryInterface(CZanthe2LameEnc::kImplementationIid, &p) == S_OK && p != nullptr) {
        auto* settings = static_cast<CZanthe2LameEnc*>(p);
        m_engine->SetFormatMP3Ex(settings);
        settings->Release();
    }
    return S_OK;
}

HRESULT CZanthe2Object::Call(CDispatchCall& call, VARIANT* result) {
    CZanthe2& e = *m_engine;
    if (result) VariantInit(result);
    int32_t a[8] = {};
    HRESULT hr = S_OK;
    // Reads the first n arguments as 32-bit integers; none is used before
    // all have converted.
    auto ints = [&](size_t n) {
        for (size_t i = 0; i < n && Succeeded(hr); ++i) hr = call.Int32(i, a[i]);
        return Succeeded(hr);
    };
    switch (call.Member().dispid) {
        case dispid::zanthe2::SetFormatArray:
            if (ints(2)) e.SetFormatArray(a[0], a[1]);
            return hr;
        case dispid::zanthe2::InitDecoder:
            if (!ints(1)) return hr;
            return SetResultInt32(result, e.InitDecoder(a[0]));
        case dispid::zanthe2::InitEncoder:
            if (!ints(1)) return hr;
            return SetResultInt32(result, e.InitEncoder(a[0]));
        case dispid::zanthe2::EncodeArray: {
            CDispatchCall::Samples pcm;
            hr = call.SampleArray(0, pcm);
            if (Failed(hr)) return hr;
            const std::vector<uint8_t> out = e.EncodeArray(pcm.values);
            return SetResultBytes(result, out);
        }
        case dispid::zanthe2::DecodeArray: {
            CDispatchCall::Bytes in;
            hr = call.ByteArray(0, in);
            if (Failed(hr)) return hr;
            const std::vector<int16_t> out =
                in.isWords ? e.DecodeArray(in.words, in.lowerBound) : e.DecodeArray(in.bytes, in.lowerBound);
            return SetResultSamples(result, out);
        }
        case dispid::zanthe2::IsFormatMpegAvailable:
            if (!ints(3)) return hr;
            return SetResultBool(result, e.IsFormatMpegAvailable(a[0], a[1], a[2]) ? VARIANT_TRUE : VARIANT_FALSE);
        case dispid::zanthe2::IsFormatOggVorbisAvailable:
            if (!ints(5)) return hr;
            return SetResultBool(result, e.IsFormatOggVorbisAvailable(a[0], a[1], a[2], a[3], a[4]) ? VARIANT_TRUE
                                                                                                   : VARIANT_FALSE);
        case dispid::zanthe2::ArrayChannels: return SetResultInt32(result, e.ArrayChannels());
        case dispid::zanthe2::ArrayFrequency: return SetResultInt32(result, e.ArrayFrequency());
        case dispid::zanthe2::CurrentDecoderFormat: return SetResultInt32(result, e.CurrentDecoderFormat());
        case dispid::zanthe2::CurrentEncoderFormat: return SetResultInt32(result, e.CurrentEncoderFormat());
        case dispid::zanthe2::LastErrorNum: return SetResultInt32(result, e.LastErrorNum());
        case dispid::zanthe2::EncoderSetupRefusal: return SetResultString(result, e.EncoderSetupRefusal());
        case dispid::zanthe2::DecoderSetupRefusal: return SetResultString(result, e.DecoderSetupRefusal());
        case dispid::zanthe2::Resampler:
            if (!call.IsPut()) return SetResultInt32(result, e.Resampler());
            if (!ints(1)) return hr;
            // An unknown converter is refused rather than taken silently.
            return e.SetResampler(a[0]) ? S_OK : E_INVALIDARG;
        case dispid::zanthe2::SetFormatACM_cbArray: {
            CDispatchCall::Bytes in;
            hr = call.ByteArray(0, in);
            if (Failed(hr)) return hr;
            // One byte per element whatever the element type, as many as
            // the array really holds.
            if (in.isWords)
                e.SetFormatACM_cbArray({reinterpret_cast<const uint8_t*>(in.words.data()), in.words.size()});
            else
                e.SetFormatACM_cbArray(in.bytes);
            return S_OK;
        }
        case dispid::zanthe2::SetFormatACM: {
            ACMFormat f{};
            hr = call.AcmFormat(0, f);
            if (Succeeded(hr)) e.SetFormatACM(f);
            return hr;
        }
        case dispid::zanthe2::SetFormatPCM:
            if (ints(3)) e.SetFormatPCM(a[0], a[1], a[2]);
            return hr;
        case dispid::zanthe2::SetFormatGSM:
            if (ints(1)) e.SetFormatGSM(a[0]);
            return hr;
        case dispid::zanthe2::SetFormatADPCM:
            if (ints(2)) e.SetFormatADPCM(a[0], a[1]);
            return hr;
        case dispid::zanthe2::SetFormatALAW:
            if (ints(2)) e.SetFormatALAW(a[0], a[1]);
            return hr;
        case dispid::zanthe2::SetFormatULAW:
            if (ints(2)) e.SetFormatULAW(a[0], a[1]);
            return hr;
        case dispid::zanthe2::SetFormatDSP: e.SetFormatDSP(); return S_OK;
        case dispid::zanthe2::SetFormatOggVorbis: {
            int16_t quality = 0;
            if (!ints(5)) return hr;
            hr = call.Int16(5, quality);
            if (Succeeded(hr)) e.SetFormatOggVorbis(a[0], a[1], a[2], a[3], a[4], quality);
            return hr;
        }
        case dispid::zanthe2::SetFormatG721:
            if (ints(1)) e.SetFormatG721(a[0]);
            return hr;
        case dispid::zanthe2::SetFormatG723:
            if (ints(2)) e.SetFormatG723(a[0], a[1]);
            return hr;
        case dispid::zanthe2::SetFormatG726:
            if (ints(2)) e.SetFormatG726(a[0], a[1]);
            return hr;
        case dispid::zanthe2::SetFormatVOX:
            if (ints(2)) e.SetFormatVOX(a[0], a[1]);
            return hr;
        case dispid::zanthe2::SetFormatMP2:
            if (ints(3)) e.SetFormatMP2(a[0], a[1], a[2]);
            return hr;
        case dispid::zanthe2::SetFormatMP3:
            if (ints(3)) e.SetFormatMP3(a[0], a[1], a[2]);
            return hr;
        case dispid::zanthe2::SetFormatG722:
            if (ints(1)) e.SetFormatG722(a[0]);
            return hr;
        case dispid::zanthe2::SetFormatG729:
            if (ints(1)) e.SetFormatG729(a[0] != 0);
            return hr;
        case dispid::zanthe2::SetFormatFLAC:
            if (ints(4)) e.SetFormatFLAC(a[0], a[1], a[2], a[3]);
            return hr;
        case dispid::zanthe2::SetFormatOpus:
            if (ints(8)) e.SetFormatOpus(a[0], a[1], a[2], a[3], a[4], a[5], a[6] != 0, a[7]);
            return hr;
        case dispid::zanthe2::SetFormatMP3Ex: {
            IUnknown* obj = nullptr;
            hr = call.Object(0, obj);
            if (Failed(hr)) return hr;
            return SetLameSettings(obj);
        }
        default: return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT CZanthe2Object::InterfaceSupportsErrorInfo(const IID& iid) { return iid == IID_IZanthe2 ? S_OK : S_FALSE; }

HRESULT CZanthe2Object::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points == nullptr) return E_POINTER;
    return CConnectionPointEnum::Create(points);
}

HRESULT CZanthe2Object::FindConnectionPoint(const IID&, IConnectionPoint** point) {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    return CONNECT_E_NOCONNECTION;
}

HRESULT CZanthe2Object::GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported, uint32_t* enabled) {
    if (supported == nullptr || enabled == nullptr) return E_POINTER;
    void* p = nullptr;
    const HRESULT hr = QueryInterface(iid, &p);
    if (Failed(hr) || p == nullptr) {
        *supported = 0;
        *enabled = 0;
        return Failed(hr) ? hr : E_NOINTERFACE;
    }
    static_cast<IUnknown*>(p)->Release();
    *supported = kSafetyOptions;
    *enabled = m_safety;
    return S_OK;
}

HRESULT CZanthe2Object::SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) {
    void* p = nullptr;
    if (Failed(QueryInterface(iid, &p)) || p == nullptr) return E_NOINTERFACE;
    static_cast<IUnknown*>(p)->Release();
    if (mask & ~kSafetyOptions) return E_FAIL;
    m_safety = (mask & enabled) | (~mask & m_safety);
    return S_OK;
}

}  // namespace qel
