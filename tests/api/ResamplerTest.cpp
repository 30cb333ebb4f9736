// The engine's choice of rate converter: the property on each surface.
#include <gtest/gtest.h>

#include "com/DispatchTestSupport.h"
#include "qelzanthe2/Zanthe2.h"
#include "qelzanthe2/qelzanthe2_c.h"

namespace qel {
namespace {

TEST(Resampler, PropertyOnEverySurfaceRefusesUnknownConverters) {
    CZanthe2 e;
    EXPECT_EQ(e.Resampler(), RS_CLASSIC);
    EXPECT_TRUE(e.SetResampler(RS_VERY_HIGH));
    for (const int32_t bad : {-1, 3, 100}) EXPECT_FALSE(e.SetResampler(bad)) << bad;
    EXPECT_EQ(e.Resampler(), RS_VERY_HIGH);

    // Automation: a read-write member of its own; a refused value is an
    // error, not a silent success.
    ComPtr<IDispatch> engine = test::NewEngine();
    EXPECT_EQ(test::IdOf(engine.get(), u"Resampler"), 40);
    EXPECT_EQ(test::Get(engine.get(), u"Resampler").v.lVal, RS_CLASSIC);
    EXPECT_EQ(test::Put(engine.get(), u"Resampler", test::CVariant::I4(RS_HIGH)), S_OK);
    EXPECT_EQ(test::EngineBehind(engine.get()).Resampler(), RS_HIGH);
    EXPECT_EQ(test::Put(engine.get(), u"Resampler", test::CVariant::I4(7)), E_INVALIDARG);
    EXPECT_EQ(test::Get(engine.get(), u"Resampler").v.lVal, RS_HIGH);

    // The C interface reaches it by name.
    qz_object* obj = nullptr;
    ASSERT_EQ(qz_create("QelZanthe2.Zanthe2", &obj), S_OK);
    const char* names[] = {"resampler"};
    int32_t id = 0;
    ASSERT_EQ(qz_get_ids(obj, names, 1, &id), S_OK);
    qz_value value{};
    value.type = QZ_INT;
    value.i = RS_VERY_HIGH;
    EXPECT_EQ(qz_invoke(obj, id, QZ_PROPERTYPUT, &value, 1, nullptr, 0, nullptr, nullptr), S_OK);
    value.i = -1;
    EXPECT_EQ(qz_invoke(obj, id, QZ_PROPERTYPUT, &value, 1, nullptr, 0, nullptr, nullptr), E_INVALIDARG);
    qz_value r{};
    ASSERT_EQ(qz_invoke(obj, id, QZ_PROPERTYGET, nullptr, 0, nullptr, 0, &r, nullptr), S_OK);
    EXPECT_EQ(r.type, QZ_INT);
    EXPECT_EQ(r.i, RS_VERY_HIGH);
    qz_release(obj);
}

}  // namespace
}  // namespace qel
