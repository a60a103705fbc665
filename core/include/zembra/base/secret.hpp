#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zembra {

// Overwrites memory with zeros in a way the compiler may not drop as a dead store.
void secure_zero(void* data, std::size_t size);

// N bytes of key material: never copied, zeroed on destruction; a move zeroes the source.
template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes() { secure_zero(bytes_.data(), N); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { secure_zero(other.bytes_.data(), N); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            secure_zero(other.bytes_.data(), N);
        }
        return *this;
    }

    static constexpr std::size_t size() { return N; }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::span<std::uint8_t, N> span() { return bytes_; }
    std::span<const std::uint8_t, N> span() const { return bytes_; }
    // The bytes read as characters (for secrets that are text, such as a code or an id).
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), N}; }
    void clear() { secure_zero(bytes_.data(), N); }

private:
    std::array<std::uint8_t, N> bytes_{};
};

}  // namespace zembra
