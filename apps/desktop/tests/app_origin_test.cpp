#include "app_origin.hpp"

#include <gtest/gtest.h>

namespace zembra::gtk {
namespace {

// The navigation lock and the bridge's caller check both rest on this test of a URI.
TEST(AppOrigin, AcceptsOnlyTheAppsOwnOrigin) {
    for (auto uri :
         {"zembra://app", "zembra://app/", "zembra://app/index.html#/restore", "zembra://app?x=1", "zembra://app#/"}) {
        EXPECT_TRUE(on_app_origin(uri)) << uri;
    }
    for (auto uri : {"zembra://app.evil/", "zembra://appx/", "zembra://app@evil/", "zembra://app:80/", "zembra://",
                     "https://app/", "about:blank", "", "ZEMBRA://app/", "zembra://App/"}) {
        EXPECT_FALSE(on_app_origin(uri)) << uri;
    }
}

}  // namespace
}  // namespace zembra::gtk
