/*
 * Unit tests for the parts of the server client that need no server. They cover how a base URL is
 * trimmed and checked, whether it is given directly or through ZEMBRA_URL. They also cover how the
 * bearer token text is encoded, which client errors are retried and how each one displays, how a
 * Content-Range header is parsed, and which redirect targets count as the same origin. Each test
 * walks a table of cases and tags any failure with its input.
 */
#include "zembra/client/client.hpp"

#include <gtest/gtest.h>

#include "client/http_session.hpp"
#include "support/server_keys.hpp"
#include "support/temp_dir.hpp"
#include "zembra/client/remote_blob.hpp"

namespace zembra {
namespace {

TEST(ApiClient, NormalisesTheBaseUrl) {
    struct Case {
        std::string given;
        std::string base;  // empty: refused
    };
    for (const Case& c : {
             Case{"  https://backup.example.test///  ", "https://backup.example.test"},
             Case{"\u3000http://127.0.0.1:8080/prefix/\n", "http://127.0.0.1:8080/prefix"},
             Case{"ftp://backup.example.test", ""},
             Case{"HTTPS://backup.example.test", ""},
             Case{"///", ""},
             Case{"https:/backup.example.test", ""},
             Case{"https://", ""},
             Case{"   ", ""},
         }) {
        auto client = ApiClient::create(c.given);
        if (c.base.empty()) {
            ASSERT_FALSE(client) << c.given;
            EXPECT_EQ(client.error().display(), "protocol error: base url must start with http:// or https://");
        } else {
            ASSERT_TRUE(client) << c.given;
            EXPECT_EQ(client->base(), c.base);
        }
    }
}

// A set value is trimmed like a direct argument. An unset, blank or non-text value falls back to
// default_server_url(). A set value with a wrong scheme makes client_from_env fail instead of
// falling back.
TEST(ApiClient, TakesZembraUrlUnlessUnsetOrBlank) {
    {
        test::EnvVar url("ZEMBRA_URL", " http://127.0.0.1:9/// ");
        EXPECT_EQ(client_from_env()->base(), "http://127.0.0.1:9");
    }
    for (std::optional<std::string> value :
         {std::optional<std::string>{}, std::optional<std::string>{" \t "}, std::optional<std::string>{"\xff\xfe"}}) {
        test::EnvVar url("ZEMBRA_URL", value);
        auto client = client_from_env();
        ASSERT_TRUE(client);
        EXPECT_EQ(client->base(), default_server_url());
    }
    test::EnvVar url("ZEMBRA_URL", "mailto:someone");
    EXPECT_FALSE(client_from_env());
}

// 32 bytes give 256 bits, so 43 unpadded characters. Each 3-byte group of 0xFB splits into 6-bit
// values 62, 63, 47 and 59, which read "-_v7" in the URL-safe alphabet. Ten groups use 30 bytes,
// and the last two bytes give 62, 63 and 44, which read "-_s".
TEST(ApiClient, BearerTokenIsUnpaddedBase64Url) {
    DerivedKeys keys = test::server_test_keys();
    for (std::size_t i = 0; i < 32; ++i) keys.write_token.data()[i] = 0xFB;  // base64 '+' and '/' territory
    std::string token = bearer_token_text(keys);
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token, "-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s");
}

// Only a transport failure of kind Other and API replies 503 or 429 are retried, and those are not
// retried when the code is budget_exceeded. API errors join status, code and message with ": ", so
// an empty message leaves a trailing ": ".
TEST(ClientError, RetryRuleAndDisplay) {
    using K = ClientError::HttpKind;
    struct Case {
        ClientError error;
        bool retried;
        std::string display;
    };
    for (const Case& c : {
             Case{ClientError::http(K::Other, "connect failed"), true, "http error: connect failed"},
             Case{ClientError::http(K::Build, "bad url"), false, "http error: bad url"},
             Case{ClientError::http(K::Redirect, "too many redirects"), false, "http error: too many redirects"},
             Case{ClientError::http(K::Decode, "x"), false, "http error: x"},
             Case{ClientError::api(503, "unknown", ""), true, "api error 503: unknown: "},
             Case{ClientError::api(429, "slow_down", "wait"), true, "api error 429: slow_down: wait"},
             Case{ClientError::api(503, "budget_exceeded", "m"), false, "api error 503: budget_exceeded: m"},
             Case{ClientError::api(429, "budget_exceeded", "m"), false, "api error 429: budget_exceeded: m"},
             Case{ClientError::api(404, "not_found", "no such backup"), false,
                  "api error 404: not_found: no such backup"},
             Case{ClientError::api(409, "exists", ""), false, "api error 409: exists: "},
             Case{ClientError::etag_changed(), false, "backup changed while it was being read (etag changed)"},
             Case{ClientError::protocol("invalid backup id"), false, "protocol error: invalid backup id"},
             Case{ClientError::from_io(IoError::other("disk")), false, "io error: disk"},
         }) {
        EXPECT_EQ(is_retryable(c.error), c.retried) << c.display;
        EXPECT_EQ(client_error_display(c.error), c.display);
    }
}

// The accepted shape is "bytes start-end/total" with exactly one space after a lower-case unit,
// outer whitespace trimmed and one optional plus sign per number. A range is refused when start >
// end, when end >= total, when either part is "*", or when a number exceeds 18446744073709551615.
TEST(ContentRange, ParsesOnlyACompleteSatisfiedRange) {
    struct Case {
        std::string text;
        std::optional<std::array<std::uint64_t, 3>> parsed;
    };
    for (const Case& c : {
             Case{"bytes 52-99/100", std::array<std::uint64_t, 3>{52, 99, 100}},
             Case{"  bytes +0-+19/+20 ", std::array<std::uint64_t, 3>{0, 19, 20}},
             Case{"bytes 0-0/18446744073709551615", std::array<std::uint64_t, 3>{0, 0, 18446744073709551615ull}},
             Case{"bytes */100", std::nullopt},
             Case{"bytes 5-4/100", std::nullopt},
             Case{"bytes 0-100/100", std::nullopt},
             Case{"bytes  52-99/100", std::nullopt},
             Case{"Bytes 52-99/100", std::nullopt},
             Case{"bytes 0-1/*", std::nullopt},
             Case{"bytes 0-1/18446744073709551616", std::nullopt},
             Case{"bytes ++0-1/2", std::nullopt},
             Case{"bytes -1-1/2", std::nullopt},
         }) {
        auto parsed = parse_content_range(c.text);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->start, (*c.parsed)[0]);
            EXPECT_EQ(parsed->end, (*c.parsed)[1]);
            EXPECT_EQ(parsed->total, (*c.parsed)[2]);
        }
    }
}

// The token is kept only when scheme, host and port all match. The host is compared
// case-insensitively and an explicit :443 equals the https default, while path and query do not
// matter. A target that cannot be parsed counts as a different origin.
TEST(HttpSession, KeepsTheTokenOnlyWithinOneOrigin) {
    struct Case {
        std::string to;
        bool same;
    };
    for (const Case& c : {
             Case{"https://backup.example.test/other/path?x=1", true},
             Case{"https://BACKUP.example.test:443/", true},
             Case{"http://backup.example.test/", false},  // downgraded
             Case{"https://backup.example.test:8443/", false},
             Case{"https://evil.example.test/", false},
             Case{"not a url", false},
         }) {
        EXPECT_EQ(http::same_origin("https://backup.example.test/api/backups/x", c.to), c.same) << c.to;
    }
}

}  // namespace
}  // namespace zembra
