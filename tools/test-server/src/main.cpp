// zembra-test-server: the local backup server as a program, for running the application against it by hand and
// for the window tests, which read its request log and script it through standard input.
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_server/test_server.hpp"

namespace {

using zembra::test_server::Fault;
using zembra::test_server::LoggedRequest;
using zembra::test_server::Route;
using zembra::test_server::TestServer;

// Route names used both by the hold command and for the route field of each log line.
const std::map<std::string, Route, std::less<>> route_names = {
    {"create", Route::Create}, {"update", Route::Update}, {"part", Route::Part},     {"complete", Route::Complete},
    {"meta", Route::Meta},     {"touch", Route::Touch},   {"delete", Route::Delete}, {"read", Route::Read},
};

// Gives the name of the route, or an empty string when the request matched no API route (nullopt).
std::string route_name(const std::optional<Route>& route) {
    for (const auto& [name, r] : route_names) {
        if (route == r) return name;
    }
    return "";
}

// Exit status 2 marks a usage error, distinct from 1 for a failure while running.
int usage() {
    std::fprintf(stderr,
                 "usage: zembra-test-server --root DIR [--port N] [--prefix PATH] [--cert FILE --key FILE] "
                 "[--log FILE]\n"
                 "standard input takes the lines \"hold ROUTE [TIMES]\" (the next requests of the route wait) and "
                 "\"release\" (the held ones go on); each is answered \"ok\" or \"error: ...\" on standard output\n");
    return 2;
}

// Appends one JSON line per request: route (empty outside the API), method, target and body size.
class RequestLog {
public:
    // The file is opened for appending, so runs that share one log file add their lines after the
    // earlier ones; a file that cannot be opened stops start-up through the exception caught in
    // main.
    explicit RequestLog(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {
        if (file_ == nullptr) throw std::runtime_error("cannot open the log file " + path);
    }
    ~RequestLog() { std::fclose(file_); }
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // The line is built before locking, so only the write itself is serialized; flushing after
    // each line lets a test read the log while the server runs.
    void write(const LoggedRequest& request) {
        const std::string line = nlohmann::ordered_json{{"route", route_name(request.route)},
                                                        {"method", request.method},
                                                        {"target", request.target},
                                                        {"body_size", request.body_size}}
                                     .dump() +
                                 "\n";
        std::lock_guard lock(mu_);
        std::fputs(line.c_str(), file_);
        std::fflush(file_);
    }

private:
    std::mutex mu_;
    std::FILE* file_;
};

// Parses one command line. hold scripts the held fault for the next TIMES requests of the route,
// with a default of 1. A parse failure, an unknown route or a count that is not a number gives the
// error text and changes nothing.
std::string run_command(TestServer& server, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "release") {
        server.release_held();
        return "ok";
    }
    if (verb == "hold") {
        std::string name;
        unsigned times = 1;
        words >> name;
        // The count is read only when words remain after the route name: "hold part 3" sets 3, and
        // "hold part" keeps 1.
        if (!words.eof()) words >> times;
        auto route = route_names.find(name);
        if (route == route_names.end() || words.fail()) return "error: hold ROUTE [TIMES]";
        server.script(route->second, Fault::hold(), times);
        return "ok";
    }
    return "error: unknown command " + verb;
}

}  // namespace

int main(int argc, char** argv) {
    zembra::test_server::Options options;
    std::string log_path;
    // Every option takes a value, so a trailing flag without one ends in usage().
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (arg == "--root") {
            options.root = value;
        } else if (arg == "--port") {
            try {
                // stoi throws on text with no leading number or on a value outside int range; both
                // cases end in usage().
                options.port = std::stoi(value);
            } catch (const std::exception&) {
                return usage();
            }
        } else if (arg == "--prefix") {
            options.prefix = value;
        } else if (arg == "--cert") {
            options.cert_file = value;
        } else if (arg == "--key") {
            options.key_file = value;
        } else if (arg == "--log") {
            log_path = value;
        } else {
            return usage();
        }
    }
    // The root is required, and the certificate and key must be given together or not at all.
    if (options.root.empty() || options.cert_file.empty() != options.key_file.empty()) return usage();

    // Wait for the stop signal on this thread; the server's threads must not take it.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // The signals are blocked before the server starts its threads, which inherit the mask. SIGINT
    // and SIGTERM therefore stay pending for sigwait below instead of ending the process or
    // landing on a server thread.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a closed connection then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        std::optional<RequestLog> log;
        if (!log_path.empty()) {
            log.emplace(log_path);
            // log is declared before server, so the callback's reference outlives every request
            // the server reports.
            options.on_request = [&log](const LoggedRequest& request) { log->write(request); };
        }
        TestServer server(options);
        std::printf("listening on %s\n", server.url().c_str());
        std::fflush(stdout);
        // Reads commands until standard input ends; the process ends on a signal only.
        std::thread([&server] {
            for (std::string line; std::getline(std::cin, line);) {
                if (line.empty()) continue;
                std::printf("%s\n", run_command(server, line).c_str());
                std::fflush(stdout);
            }
        }).detach();
        int sig = 0;
        // Blocks until SIGINT or SIGTERM arrives; after that the server is stopped and the process
        // ends with status 0.
        sigwait(&stop_signals, &sig);
        server.stop();
        // The command reader may still wait on standard input (holding its lock): end here, without unwinding
        // under it.
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zembra-test-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
