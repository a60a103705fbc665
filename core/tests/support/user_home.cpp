/*
 * Wraps two EnvVar guards, one for HOME and one for USERPROFILE, and clears the cached home folder
 * once they are set and again when the object ends.
 */
#include "support/user_home.hpp"

#include "zembra/config_sets/config_sets.hpp"

namespace zembra::test {

UserHomeEnv::UserHomeEnv(std::optional<std::string> home, std::optional<std::string> userprofile)
    : home_("HOME", std::move(home)), userprofile_("USERPROFILE", std::move(userprofile)) {
    forget_user_home_dir();
}

UserHomeEnv::~UserHomeEnv() { forget_user_home_dir(); }

}  // namespace zembra::test
