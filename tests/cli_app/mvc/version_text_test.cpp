/*
 * Checks that the printed version text embeds the build configuration's version string.
 */
#include <gtest/gtest.h>

#include "cli_app/mvc/console_text.h"
#include "orsinel/build_config.h"

namespace {

TEST(VersionText, NamesTheProjectVersion) {
    ASSERT_STREQ(orsinel::build::kVersion, "9.8.7") << "built against the other version";
    EXPECT_EQ(brinde::kVersionText, "\norsinel version : 9.8.7 \n");
}

}  // namespace
