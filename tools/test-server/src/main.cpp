// zembra-test-server: the local backup server as a program, for running the application against it by hand.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "test_server/test_server.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: zembra-test-server --root DIR [--port N] [--prefix PATH] [--cert FILE --key FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    zembra::test_server::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (arg == "--root") {
            options.root = value;
        } else if (arg == "--port") {
            try {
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
        } else {
            return usage();
        }
    }
    if (options.root.empty() || options.cert_file.empty() != options.key_file.empty()) return usage();

    // Wait for the stop signal on this thread; the server's threads must not take it.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        zembra::test_server::TestServer server(options);
        std::printf("listening on %s\n", server.url().c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zembra-test-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
