#pragma once

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace zembra::test {

// Sets HOME and USERPROFILE (unset when none) for the life of the object and makes the user's home folder be
// computed afresh from them, on entry and on exit: the program computes it once, a test binary once per case.
class UserHomeEnv {
public:
    explicit UserHomeEnv(std::optional<std::string> home, std::optional<std::string> userprofile = std::nullopt);
    ~UserHomeEnv();
    UserHomeEnv(const UserHomeEnv&) = delete;
    UserHomeEnv& operator=(const UserHomeEnv&) = delete;

private:
    EnvVar home_;
    EnvVar userprofile_;
};

}  // namespace zembra::test
