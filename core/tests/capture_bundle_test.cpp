/*
 * Table tests for reading the repository size from count-objects output, for reading the
 * full-bundle limit setting, and for choose_bundle, which picks a bundle kind from the size, the
 * limit and the shallow, partial and tracking-remote flags.
 */
#include "repo/capture_bundle.hpp"

#include <gtest/gtest.h>

using namespace zembra::capture;

TEST(CaptureBundle, RepositorySize) {
    EXPECT_EQ(parse_count_objects_kib("count: 3\nsize: 12\nin-pack: 9\npacks: 1\nsize-pack: 30\nprune-packable: 0\n"),
              42u);
    // "size: x" is skipped, while "+7" and the padded "5" both count, so the result is 7 + 5 = 12.
    EXPECT_EQ(parse_count_objects_kib("size: x\nsize: +7\nsize-pack:  5 \n"), 12u);
    EXPECT_EQ(parse_count_objects_kib("count: 0\n"), 0u);
}

TEST(CaptureBundle, WholeHistoryLimit) {
    struct Case {
        const char* value;
        std::uint64_t kib;
    };
    // The setting is in bytes and is divided down to KiB, so "1023" gives 0 and "+2048" gives 2.
    // Unset, empty, negative, exponent, lone-sign and leading-space values, and values past 64
    // bits, all give the default of 1048576 KiB.
    const Case cases[] = {
        {nullptr, 1048576},
        {"0", 0},
        {"1023", 0},
        {"+2048", 2},
        {"1073741824", 1048576},
        {"", 1048576},
        {"1e9", 1048576},
        {"-5", 1048576},
        {"18446744073709551615", 18014398509481983},
        {"18446744073709551616", 1048576},
        {"+", 1048576},
        {" 2048", 1048576},
    };
    for (const auto& c : cases) EXPECT_EQ(full_bundle_limit_kib(c.value), c.kib) << (c.value ? c.value : "unset");
}

TEST(CaptureBundle, Choice) {
    using C = BundleChoice;
    constexpr std::uint64_t limit = default_full_bundle_limit_kib;
    struct Case {
        std::optional<std::uint64_t> size;
        bool shallow, partial, tracking;
        C choice;
    };
    // With a tracking remote, a size below the limit is Full and a size equal to it is Unpushed.
    // Without one, sizes up to eight times the limit stay Full and larger ones are TooLarge, and a
    // shallow repository past that size is TooLarge as well.
    const Case cases[] = {
        {1048575, false, false, true, C::Full},
        {1048576, false, false, true, C::Unpushed},
        {5000000, false, false, false, C::Full},
        {8388608, false, false, false, C::Full},
        {8388609, false, false, false, C::TooLarge},
        {8388609, true, false, true, C::TooLarge},
        {100, true, false, true, C::Shallow},
        {9999999999, false, true, true, C::PartialLocal},
        {100, false, true, false, C::PartialWithoutRemote},
        // An unknown size is not taken for a small one: with a tracking remote only the unpushed commits go.
        {std::nullopt, false, false, true, C::Unpushed},
        {std::nullopt, false, false, false, C::Full},
        {std::nullopt, true, false, true, C::Shallow},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_bundle(c.size, limit, c.shallow, c.partial, c.tracking), c.choice)
            << (c.size ? std::to_string(*c.size) : "unknown") << " shallow " << c.shallow << " partial " << c.partial
            << " tracking " << c.tracking;
    }
    // A size of 0 is not below a limit of 0, so with a tracking remote the choice is Unpushed.
    EXPECT_EQ(choose_bundle(0, 0, false, false, true), C::Unpushed);
}
