/*
 * Zeroes secret text: wipe_text overwrites a string's whole buffer with secure_zero and then
 * empties it. wipe_texts walks a JsonValue recursively and wipes each string value inside arrays
 * and object members, but not the object keys.
 */
#include "zembra/shell/secret_text.hpp"

#include <variant>

#include "zembra/base/secret.hpp"

namespace zembra::shell {

void wipe_text(std::string& text) {
    // The buffer holds capacity() characters and the terminating one.
    secure_zero(text.data(), text.capacity() + 1);
    text.clear();
}

void wipe_texts(JsonValue& value) {
    if (auto* text = std::get_if<std::string>(&value.value)) {
        wipe_text(*text);
    } else if (auto* array = std::get_if<JsonValue::Array>(&value.value)) {
        for (auto& element : *array) wipe_texts(element);
    } else if (auto* object = std::get_if<JsonValue::Object>(&value.value)) {
        for (auto& [key, member] : *object) wipe_texts(member);
    }
}

}  // namespace zembra::shell
