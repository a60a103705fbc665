/*
 * Checks that secret text is wiped rather than only dropped. wipe_text must zero the string's
 * whole buffer up to its capacity, including bytes left past a shorter size. wipe_texts must reach
 * strings nested in objects and arrays of command arguments. A moved-from SecretText must hold no
 * text.
 */
#include "zembra/shell/secret_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zembra::shell {
namespace {

bool zeroed(const char* bytes, std::size_t n) {
    return std::all_of(bytes, bytes + n, [](char c) { return c == 0; });
}

TEST(SecretText, WipingOverwritesTheWholeBuffer) {
    std::string code = "ABCD-EFGH-JKMN-PQRS and more";
    code.resize(4);  // the rest of the old value is still in the buffer
    const char* buffer = code.data();
    // The pointer and capacity are taken before the wipe, because afterwards the string is empty
    // and only the old buffer can show whether the stale tail was zeroed too.
    const std::size_t capacity = code.capacity();
    wipe_text(code);
    EXPECT_TRUE(code.empty());
    EXPECT_TRUE(zeroed(buffer, capacity));
}

TEST(SecretText, WipesEveryTextOfCommandArguments) {
    JsonValue args{JsonValue::Object{
        {"code", JsonValue{std::string("ABCD-EFGH-JKMN-PQRS")}},
        {"req", JsonValue{JsonValue::Object{{"list", JsonValue{JsonValue::Array{JsonValue{std::string("secret")}}}}}}},
    }};
    auto& object = std::get<JsonValue::Object>(args.value);
    const char* code = std::get<std::string>(object["code"].value).data();
    wipe_texts(args);
    // 19 is the length of the code literal, so every byte it held is checked through the pointer
    // kept from before the wipe.
    EXPECT_TRUE(zeroed(code, 19));
    const auto& list = std::get<JsonValue::Array>(std::get<JsonValue::Object>(object["req"].value)["list"].value);
    // The string nested two levels deep in an object and an array is checked only for emptiness,
    // not for zeroed bytes.
    EXPECT_TRUE(std::get<std::string>(list[0].value).empty());
}

TEST(SecretText, AMoveLeavesNothingOfTheCodeBehind) {
    SecretText from(std::string("ABCD-EFGH-JKMN-PQRS"));
    SecretText to(std::move(from));
    EXPECT_EQ(to.text(), "ABCD-EFGH-JKMN-PQRS");
    EXPECT_TRUE(from.text().empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
}

}  // namespace
}  // namespace zembra::shell
