#include <algorithm>

#include <fmt/format.h>

#include "zembra/git/git.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// Schemes whose user name (without a password) is part of the address, not a credential.
bool keeps_user_name(std::string_view scheme) {
    return ascii_iequals(scheme, "ssh") || ascii_iequals(scheme, "git") || ascii_iequals(scheme, "git+ssh");
}

// Whether the text before the path (`head`) has a ':' outside square brackets followed by something other than a
// port number: then it is "user:password", not "host:port".
bool has_password_colon(std::string_view head) {
    int depth = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '[')
            ++depth;
        else if (head[i] == ']')
            --depth;
        else if (head[i] == ':' && depth < 1) {
            std::string_view after = head.substr(i + 1);
            return std::any_of(after.begin(), after.end(), [](char c) { return c < '0' || c > '9'; });
        }
    }
    return false;
}

std::string redact_with_scheme(std::string_view url, std::size_t separator) {
    std::string_view scheme = url.substr(0, separator);
    std::string_view rest = url.substr(separator + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

    if (std::size_t p = authority.rfind('@'); p != std::string_view::npos) {
        if (p > 0 && keeps_user_name(scheme) && !contains(authority.substr(0, p), ':')) return std::string(url);
        return fmt::format("{}://{}{}", scheme, authority.substr(p + 1), rest.substr(authority.size()));
    }
    std::size_t q = rest.rfind('@');
    if (q == std::string_view::npos || rest.starts_with('[')) return std::string(url);
    // A password may hold '/', '?' or '#', so the user information may run past the first '/'.
    std::size_t s = rest.substr(0, q).find('/');
    if (s == std::string_view::npos) s = q;
    if (s == 0 || !has_password_colon(rest.substr(0, s))) return std::string(url);
    return fmt::format("{}://{}", scheme, rest.substr(q + 1));
}

}  // namespace

std::string_view strip_query_fragment(std::string_view text) { return text.substr(0, text.find_first_of("?#")); }

std::string redact_remote_url(std::string_view url) {
    if (std::size_t separator = url.find("://"); separator != std::string_view::npos)
        return std::string(strip_query_fragment(redact_with_scheme(url, separator)));

    // The short form user@host:path, or a local path.
    std::size_t p = url.find('@');
    if (p == std::string_view::npos || p == 0 || contains(url.substr(0, p), '/')) return std::string(url);
    std::string_view host_path = url.substr(p + 1);
    std::size_t c = host_path.find(':');
    if (c == std::string_view::npos || c == 0 || contains(host_path.substr(0, c), '/')) return std::string(url);
    if (contains(url.substr(0, p), ':')) return std::string(strip_query_fragment(host_path));
    return std::string(strip_query_fragment(url));
}

}  // namespace zembra
