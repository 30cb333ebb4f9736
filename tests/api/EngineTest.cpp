#include <gtest/gtest.h>
#include "qelzanthe2/Zanthe2.h"
TEST(Smoke, Builds) { qel::CZanthe2 e; EXPECT_EQ(e.ArrayFrequency(), 44100); }
