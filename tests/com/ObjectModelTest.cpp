// The objects' interface tables, error-information support, object safety,
// connection points, aggregation, the class objects, activation and the
// module's lock count.
#include <gtest/gtest.h>

#include "DispatchTestSupport.h"
#include "com/TypeLibrary.h"

namespace qel {
namespace {

struct IidRow {
    const char* name;
    IID iid;
    bool engine;
    bool settings;
};

const IidRow kIids[] = {
    {"IUnknown", IID_IUnknown, true, true},
    {"IDispatch", IID_IDispatch, true, true},
    {"IZanthe2", IID_IZanthe2, true, false},
    {"IZanthe2LameEnc", IID_IZanthe2LameEnc, false, true},
    {"ISupportErrorInfo", IID_ISupportErrorInfo, true, true},
    {"IConnectionPointContainer", IID_IConnectionPointContainer, true, false},
    {"IObjectSafety", IID_IObjectSafety, true, false},
    {"IClassFactory", IID_IClassFactory, false, false},
    {"IConnectionPoint", IID_IConnectionPoint, false, false},
    {"_IZanthe2Events", DIID__IZanthe2Events, false, false},
};

void* Query(IUnknown* u, const IID& iid, HRESULT expected) {
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(u->QueryInterface(iid, &p), expected);
    if (expected != S_OK) {
        EXPECT_EQ(p, nullptr);
    }
    return p;
}

TEST(ObjectModel, QueryInterfaceAnswersTheInterfaceTables) {
    auto engine = test::NewEngine();
    auto settings = test::NewSettings();
    for (const IidRow& r : kIids) {
        for (auto [obj, answers] : {std::pair{engine.get(), r.engine}, std::pair{settings.get(), r.settings}}) {
            void* p = Query(obj, r.iid, answers ? S_OK : E_NOINTERFACE);
            if (answers) static_cast<IUnknown*>(p)->Release();
        }
    }
    // The own interface is the IDispatch pointer, and IUnknown is one
    // identity whichever interface it is asked from.
    for (auto [obj, own] : {std::pair{engine.get(), IID_IZanthe2}, std::pair{settings.get(), IID_IZanthe2LameEnc}}) {
        void* asked = Query(obj, own, S_OK);
        void* disp = Query(obj, IID_IDispatch, S_OK);
        EXPECT_EQ(asked, disp);
        void* err = Query(obj, IID_ISupportErrorInfo, S_OK);
        void* unk1 = Query(obj, IID_IUnknown, S_OK);
        void* unk2 = Query(static_cast<ISupportErrorInfo*>(err), IID_IUnknown, S_OK);
        EXPECT_EQ(unk1, unk2);
        auto* info = static_cast<ISupportErrorInfo*>(err);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(own), S_OK);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(own == IID_IZanthe2 ? IID_IZanthe2LameEnc : IID_IZanthe2),
                  S_FALSE);
        for (void* p : {asked, disp, err, unk1, unk2}) static_cast<IUnknown*>(p)->Release();
    }
    EXPECT_EQ(engine->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
}

TEST(ObjectModel, ObjectSafetyOptions) {
    auto engine = test::NewEngine();
    auto* safety = static_cast<IObjectSafety*>(Query(engine.get(), IID_IObjectSafety, S_OK));
    uint32_t supported = 99, enabled = 99;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, nullptr), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled), E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);

    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IClassFactory, 1, 1), E_NOINTERFACE);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 7, 1), E_FAIL);
    struct Step {
        uint32_t mask, enabled, after;
    } steps[] = {{3, 1, 1}, {2, 2, 3}, {1, 0, 2}, {0, 3, 2}, {3, 0xFF, 3}, {3, 0, 0}};
    for (const Step& s : steps) {
        ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IZanthe2, s.mask, s.enabled), S_OK);
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IObjectSafety, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, s.after) << "mask " << s.mask << " enabled " << s.enabled;
    }
    safety->Release();
}

TEST(ObjectModel, ConnectionPointContainerHoldsNoPoint) {
    auto engine = test::NewEngine();
    auto* cpc = static_cast<IConnectionPointContainer*>(Query(engine.get(), IID_IConnectionPointContainer, S_OK));
    for (const IID& iid : {DIID__IZanthe2Events, IID_IDispatch, IID_IZanthe2}) {
        IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(0x1);
        EXPECT_EQ(cpc->FindConnectionPoint(iid, &point), CONNECT_E_NOCONNECTION);
        EXPECT_EQ(point, nullptr);
    }
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IZanthe2Events, nullptr), E_POINTER);
    EXPECT_EQ(cpc->EnumConnectionPoints(nullptr), E_POINTER);
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(cpc->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* got[2] = {};
    uint32_t fetched = 7;
    EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(points->Skip(1), S_FALSE);
    EXPECT_EQ(points->Reset(), S_OK);
    points->Release();
    cpc->Release();
}

TEST(ObjectModel, ModuleCountsObjectsAndLocks) {
    ASSERT_EQ(DllCanUnloadNow(), S_OK) << "an earlier test left an object alive";
    void* p = nullptr;
    EXPECT_EQ(DllGetClassObject(IID_IZanthe2, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(DllGetClassObject(CLSID_Zanthe2, IID_IClassFactory, &p), S_OK);
    auto* factory = static_cast<IClassFactory*>(p);
    void* again = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Zanthe2, IID_IUnknown, &again), S_OK);
    EXPECT_EQ(again, p) << "the class object is created once and cached";
    static_cast<IUnknown*>(again)->Release();
    EXPECT_EQ(DllGetClassObject(CLSID_Zanthe2LameEnc, IID_IDispatch, &again), E_NOINTERFACE);
    // A class object the host holds keeps the module.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

    void* obj = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZanthe2, &obj), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "an engine object is alive";
    static_cast<IUnknown*>(obj)->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    ASSERT_EQ(DllGetClassObject(CLSID_Zanthe2LameEnc, IID_IClassFactory, &p), S_OK);
    factory = static_cast<IClassFactory*>(p);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a lock is held";
    EXPECT_EQ(factory->LockServer(false), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // An engine holding a host's settings object, and the enumerator of
    // connection points, count as long as they live.
    {
        auto engine = test::NewEngine();
        {
            auto settings = test::NewSettings();
            auto arg = test::CVariant::Object(settings.get());
            ASSERT_EQ(test::Call(engine.get(), u"SetFormatMP3Ex", {&arg}), S_OK);
        }
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ObjectModel, CreationFailuresAndActivationByName) {
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateInstance(CLSID_Zanthe2, nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CreateInstance(IID_IZanthe2, nullptr, IID_IDispatch, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "a failed creation left an object";

    struct Row {
        const char* name;
        HRESULT hr;
        CLSID clsid;
    } rows[] = {
        {"QelZanthe2.Zanthe2", S_OK, CLSID_Zanthe2},
        {"qelzanthe2.zanthe2.2", S_OK, CLSID_Zanthe2},
        {"QelZanthe2.Zanthe2LameEnc", S_OK, CLSID_Zanthe2LameEnc},
        {"QELZANTHE2.ZANTHE2LAMEENC.1", S_OK, CLSID_Zanthe2LameEnc},
        {"{8C3B5E21-7A4F-4D19-B6E2-3F0A9D1C5B77}", S_OK, CLSID_Zanthe2},
        {"QelZanthe2.Zanthe2.3", CO_E_CLASSSTRING, {}},
        {"{8C3B5E21-7A4F-4D19-B6E2-3F0A9D1C5B7}", CO_E_CLASSSTRING, {}},
        {"", CO_E_CLASSSTRING, {}},
    };
    for (const Row& r : rows) {
        CLSID c{};
        EXPECT_EQ(ClassIdFromProgId(r.name, c), r.hr) << r.name;
        if (r.hr == S_OK) {
            EXPECT_TRUE(c == r.clsid) << r.name;
        }
    }
    EXPECT_EQ(GuidToString(CLSID_Zanthe2), "{8C3B5E21-7A4F-4D19-B6E2-3F0A9D1C5B77}");
}

// An outer object that counts the references handed to it.
class COuter final : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    ~COuter() = default;
    IUnknown* inner = nullptr;
    uint32_t refs = 1;
};

TEST(ObjectModel, ObjectsCanBeAggregated) {
    for (const CLSID& clsid : {CLSID_Zanthe2, CLSID_Zanthe2LameEnc}) {
        COuter outer;
        void* p = nullptr;
        EXPECT_EQ(CreateInstance(clsid, &outer, IID_IDispatch, &p), CLASS_E_NOAGGREGATION);
        ASSERT_EQ(CreateInstance(clsid, &outer, IID_IUnknown, &p), S_OK);
        outer.inner = static_cast<IUnknown*>(p);
        // The inner unknown answers IUnknown with itself ...
        void* self = nullptr;
        ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, &self), S_OK);
        EXPECT_EQ(self, p);
        outer.inner->Release();
        // ... and its interfaces count their references on the outer object.
        void* disp = nullptr;
        ASSERT_EQ(outer.inner->QueryInterface(IID_IDispatch, &disp), S_OK);
        EXPECT_EQ(outer.refs, 2u);
        void* back = nullptr;
        ASSERT_EQ(static_cast<IDispatch*>(disp)->QueryInterface(IID_IUnknown, &back), S_OK);
        EXPECT_EQ(back, &outer);
        EXPECT_EQ(outer.refs, 3u);
        outer.Release();
        static_cast<IDispatch*>(disp)->Release();
        EXPECT_EQ(outer.refs, 1u);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        outer.inner->Release();
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
}

}  // namespace
}  // namespace qel
