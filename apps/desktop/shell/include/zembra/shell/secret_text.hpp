#pragma once

// Texts that hold a backup code as the user typed it: overwritten with zeros when released, as every other copy
// of a code is.

#include <string>
#include <utility>

#include "zembra/json/json.hpp"

namespace zembra::shell {

// Overwrites the text's whole buffer (also the bytes past its end that an earlier, longer value may have left)
// with zeros and empties it.
void wipe_text(std::string& text);

// Wipes every text (object keys aside) inside a JSON value, such as the arguments of a command call.
void wipe_texts(JsonValue& value);

// Wipes a text, or every text inside a JSON value, when the scope ends, however it ends. The object must outlive
// the guard.
class WipeAtExit {
public:
    explicit WipeAtExit(std::string& text) : text_(&text) {}
    explicit WipeAtExit(JsonValue& value) : value_(&value) {}
    WipeAtExit(const WipeAtExit&) = delete;
    WipeAtExit& operator=(const WipeAtExit&) = delete;
    ~WipeAtExit() {
        if (text_) wipe_text(*text_);
        if (value_) wipe_texts(*value_);
    }

private:
    std::string* text_ = nullptr;
    JsonValue* value_ = nullptr;
};

// A move-only text that wipes itself when released; a move wipes the source.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe_text(other.text_); }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe_text(text_);
            text_ = std::move(other.text_);
            wipe_text(other.text_);
        }
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe_text(text_); }

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace zembra::shell
