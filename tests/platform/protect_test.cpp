// Secrets sealed for this user: they open again with the user's key only.
#include "platform/protect.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/temp_home.h"

namespace zeph::platform {
namespace {

TEST(Protect, SealsWithAPrivateKeyAndOpensOnlyWhatItSealed) {
    zeph::test::TempHome home;
    auto sealed = protect("gho_secret");
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(sealed->find("gho_secret"), std::string::npos);
    EXPECT_EQ(unprotect(*sealed), "gho_secret");
    // A fresh nonce each time; the same key.
    auto again = protect("gho_secret");
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *sealed);
    EXPECT_EQ(unprotect(*again), "gho_secret");

    const auto key = home.path() / "data" / "ZephForge" / "token.key";
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string altered = *sealed;
    altered.back() ^= 1;
    EXPECT_FALSE(unprotect(altered));
    EXPECT_FALSE(unprotect("gho_secret"));  // clear text is not sealed
    EXPECT_FALSE(unprotect(""));

    // Another user's (another key's) sealed bytes do not open.
    std::filesystem::remove(key);
    EXPECT_FALSE(unprotect(*sealed));
}

}  // namespace
}  // namespace zeph::platform
