/*
 * Sends HTTP requests over one libcurl easy handle that a mutex guards, and follows redirects
 * itself one hop at a time. For each hop, a Transfer ties the request, the hooks and the growing
 * Response together, and libcurl's header, body and progress callbacks fill it. The body limit is
 * chosen once per reply, as soon as its status is known. Exceptions thrown by the hooks are stored
 * and rethrown after libcurl returns. The Authorization line lives in a HeaderList that zeroes its
 * lines before freeing them, and it is dropped once a redirect leaves the original origin.
 */
#include "client/http_session.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "zembra/text/text.hpp"

namespace zembra::http {

namespace {

constexpr long connect_timeout_ms = 30'000;
// The whole budget for one perform() call, shared by every redirect hop rather than given afresh
// to each.
constexpr std::chrono::seconds request_timeout{600};
constexpr int max_redirects = 10;
// Header lines beyond this count are ignored, not treated as an error.
constexpr std::size_t max_headers = 256;
constexpr const char* user_agent = "zembra/0.1.0";

// One per hop, living on perform's stack; its pointers borrow perform's arguments and are used
// only while curl_easy_perform runs.
struct Transfer {
    const Request* request = nullptr;
    const Interrupt* interrupt = nullptr;
    const BytesMoved* moved = nullptr;
    CURL* curl = nullptr;
    Response response;
    // Empty until the first body chunk arrives, because the reply status is known only then.
    std::optional<BodyLimit> limit;
    bool out_of_memory = false;
    std::exception_ptr interrupted;  // what the interrupt threw; rethrown once libcurl has returned
};

// libcurl calls this about once a second even while nothing arrives, and more often while bytes move; non-zero
// aborts the transfer. No exception may pass through libcurl's frames, so a hook's is kept for perform() to rethrow.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(user);
    try {
        // libcurl counts per transfer, so this total restarts at 0 on each hop. Sent 1000 and
        // received 5000 gives 6000.
        if (*t->moved) (*t->moved)(static_cast<std::uint64_t>(received) + static_cast<std::uint64_t>(sent));
        if (*t->interrupt) (*t->interrupt)();
        return 0;
    } catch (...) {
        t->interrupted = std::current_exception();
        return 1;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    try {
        // Without a body_limit hook the default limit keeps 0 bytes and allows 0, so any non-empty
        // body is cut at its first chunk.
        if (!t->limit) {
            long status = 0;
            curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
            t->limit =
                t->request->body_limit ? t->request->body_limit(static_cast<std::uint16_t>(status)) : BodyLimit{};
        }
        Response& r = t->response;
        // Up to `keep` bytes are stored even from a chunk that then overflows. With keep 10, 8
        // bytes held and a 5-byte chunk, 2 bytes are appended.
        if (r.body.size() < t->limit->keep) {
            const std::size_t room = static_cast<std::size_t>(t->limit->keep - r.body.size());
            r.body.append(data, std::min(len, room));
        }
        // Comparing against `max - body_len` avoids wrapping `body_len + len`, and body_len never
        // exceeds max, so the subtraction cannot wrap. With max 100, 90 received and a 20-byte
        // chunk, 20 > 10: body_len becomes 100, overflow is set, and libcurl ends with
        // CURLE_WRITE_ERROR, which perform() treats as a cut and not a failure.
        if (len > t->limit->max - r.body_len) {
            r.body_len = t->limit->max;
            r.overflow = true;
            return 0;  // cuts the transfer
        }
        r.body_len += len;
        return len;
    } catch (const std::bad_alloc&) {
        t->out_of_memory = true;
        return 0;
    }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    std::string_view line(data, len);
    try {
        if (line.starts_with("HTTP/")) {
            t->response.headers.clear();  // a new reply begins (after a 1xx one)
            return len;
        }
        const auto colon = line.find(':');
        // Blank lines and other colon-less lines are skipped, including the empty line that ends
        // the header block. The value keeps its leading blanks; Response::header trims them.
        if (colon == std::string_view::npos || t->response.headers.size() >= max_headers) return len;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
        return len;
    } catch (const std::bad_alloc&) {
        t->out_of_memory = true;
        return 0;
    }
}

FailureKind kind_of(CURLcode rc) {
    switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_UNKNOWN_OPTION: return FailureKind::Build;
        case CURLE_TOO_MANY_REDIRECTS: return FailureKind::Redirect;
        case CURLE_BAD_CONTENT_ENCODING: return FailureKind::Decode;
        default: return FailureKind::Other;
    }
}

// Other 3xx replies, such as 300 or 304, are returned to the caller as final replies.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<UrlParts> parse_url(std::string_view url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            UrlParts p{scheme, host, port};
            for (std::string* s : {&p.scheme, &p.host}) {
                std::transform(s->begin(), s->end(), s->begin(),
                               [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
            }
            out = std::move(p);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

// The header list of one hop; the Authorization line is wiped before the list is freed.
class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() {
        // Every line is zeroed, not only the Authorization one, since the list does not mark which
        // line holds the token.
        for (curl_slist* n = list_; n; n = n->next) sodium_memzero(n->data, std::strlen(n->data));
        curl_slist_free_all(list_);
    }
    bool add(const char* line) {
        curl_slist* grown = curl_slist_append(list_, line);
        // On failure the old list is kept, so the destructor still wipes and frees the lines added
        // so far.
        if (!grown) return false;
        list_ = grown;
        return true;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

bool visible_ascii(std::string_view v) {
    // Tab is allowed; other control bytes, DEL and every byte of 0x80 or above make the value
    // rejected.
    return std::all_of(v.begin(), v.end(), [](unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

std::string_view trim_blanks(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

}  // namespace

// Only the first header with a matching name is looked at: if its value is rejected, later
// duplicates are not tried.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (!ascii_iequals(k, name)) continue;
        std::string_view value = trim_blanks(v);
        if (!visible_ascii(value)) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

bool same_origin(std::string_view from_url, std::string_view to_url) {
    auto a = parse_url(from_url);
    auto b = parse_url(to_url);
    // If either URL fails to parse, the origins count as different, so the token is dropped.
    return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

std::expected<std::shared_ptr<Session>, TransportError> Session::create() {
    static std::once_flag global_init;
    static CURLcode global_rc = CURLE_OK;
    // Global setup runs once per process and its result is remembered, so after one failure every
    // later create() fails the same way without trying again.
    std::call_once(global_init, [] { global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_rc != CURLE_OK)
        return std::unexpected(TransportError{FailureKind::Build, curl_easy_strerror(global_rc)});
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(TransportError{FailureKind::Build, "cannot set up the HTTP client"});
    return std::shared_ptr<Session>(new Session(curl));
}

Session::~Session() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

std::expected<Response, TransportError> Session::perform(const Request& request, const Interrupt& interrupt,
                                                         const BytesMoved& moved) {
    // The lock covers every hop of the request, because they all share the single easy handle.
    std::lock_guard lock(mu_);
    CURL* curl = static_cast<CURL*>(curl_);
    // Local copies, because a redirect may replace the URL, turn the method into GET and drop the
    // body.
    std::string url = request.url;
    std::string method(request.method);
    std::optional<std::span<const std::uint8_t>> body = request.body;
    bool with_auth = !request.authorization.empty();
    // Each hop gets what is left as its libcurl timeout. If the first hop takes 200 s of the 600,
    // the next gets 400 s.
    const auto deadline = std::chrono::steady_clock::now() + request_timeout;

    for (int hop = 0;; ++hop) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) return std::unexpected(TransportError{FailureKind::Other, "the request timed out"});

        Transfer t;
        t.request = &request;
        t.interrupt = &interrupt;
        t.moved = &moved;
        t.curl = curl;
        char errbuf[CURL_ERROR_SIZE] = {};
        HeaderList headers;
        bool built = true;
        // After the first failed add, `built` stays false and no further lines are added.
        for (const auto& h : request.headers) built = built && headers.add(h.c_str());
        if (with_auth) {
            // Sized once, so that no copy of the token is left behind in a freed, outgrown buffer.
            std::string line;
            // 15 is the length of "Authorization: ".
            line.reserve(15 + request.authorization.size());
            line.append("Authorization: ").append(request.authorization);
            built = built && headers.add(line.c_str());
            // This copy is wiped at once; the list's own copy is wiped by the HeaderList
            // destructor.
            sodium_memzero(line.data(), line.size());
        }
        // No "Expect: 100-continue" round trip before a body.
        built = built && headers.add("Expect:");
        if (!body && method == "POST") built = built && headers.add("Content-Type:");  // no form type on an empty POST
        if (!built) return std::unexpected(TransportError{FailureKind::Build, "out of memory"});

        // Clears the options left by the previous hop or request, such as a custom verb or post
        // fields, while keeping libcurl's live connections for reuse.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Needed for libcurl timeouts when the process has several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed by this loop, so each hop can decide whether to keep the token.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // The buffer lives on this hop's stack and is read before the next hop replaces it.
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        // The progress callback is installed only if a hook is set; on_progress still checks each
        // hook, since one of them may be empty.
        if (interrupt || moved) {
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        }
        if (method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else if (body || method == "POST") {
            // An explicit size is given, so a binary body with zero bytes is sent whole; an absent
            // or empty body sends an empty string of size 0.
            const char* data = body && !body->empty() ? reinterpret_cast<const char*>(body->data()) : "";
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
            // PUT and other verbs with a body send it as post fields under their own method name;
            // `method` outlives the call.
            if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            // Any other method, such as DELETE, without a body.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        const CURLcode rc = curl_easy_perform(curl);
        // Rethrown before anything else is read. The lock_guard and HeaderList still release their
        // resources as the exception unwinds.
        if (t.interrupted) std::rethrow_exception(t.interrupted);
        long status = 0;
        // 0 when no reply status came at all.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        t.response.status = static_cast<std::uint16_t>(status);
        if (t.out_of_memory)
            return std::unexpected(TransportError{FailureKind::Other, "out of memory while reading the reply"});

        char* location = nullptr;
        // libcurl gives no redirect URL when the reply has no Location header, so such a 3xx is
        // returned as the final reply.
        if (is_redirect(status)) curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        const bool cut = rc == CURLE_WRITE_ERROR && t.response.overflow;
        // A failure while reading a redirect's body does not stop the redirect from being
        // followed.
        if (rc != CURLE_OK && !cut && !location) {
            std::string description = errbuf[0] ? errbuf : curl_easy_strerror(rc);
            // Below 200 means no final reply came (0, or only a 1xx reply), so the request failed
            // as a whole.
            if (status < 200) return std::unexpected(TransportError{kind_of(rc), std::move(description)});
            // A reply came: whether a broken body may be asked for again is the caller's decision, since the
            // server has already acted on the request.
            t.response.body.clear();
            t.response.body_failed = true;
            t.response.body_error = std::move(description);
            return std::move(t.response);
        }
        if (!location) return std::move(t.response);

        // `hop` counts from 0: ten redirects are followed on hops 0 to 9, and a redirect on hop 10
        // is an error.
        if (hop + 1 > max_redirects)
            return std::unexpected(TransportError{FailureKind::Redirect, "too many redirects"});
        std::string next = location;
        auto parts = parse_url(next);
        if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
            return std::unexpected(
                TransportError{FailureKind::Redirect, "redirect to a URL that is neither http nor https"});
        }
        // Compared with the first URL of the chain, not with the previous hop.
        if (with_auth && !same_origin(request.url, next)) with_auth = false;  // and never again in this chain
        // A 303 turns any method but GET into a bodiless GET, and a 301 or 302 does so only for
        // POST. A 307 or 308 keeps the method and the body.
        if ((status == 303 && method != "GET") || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.reset();
        }
        url = std::move(next);
    }
}

}  // namespace zembra::http
