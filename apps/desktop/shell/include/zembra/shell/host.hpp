#pragma once

// What the shell library sees of the program that hosts it (the GTK window, or a fake in tests).

#include <string>
#include <string_view>

namespace zembra::shell {

// The answer channel of one command call. Exactly one of resolve and reject is called, once, from any thread.
struct Responder {
    virtual void resolve(std::string json) = 0;  // the command's JSON value
    virtual void reject(std::string text) = 0;   // the shell's plain error text
    virtual ~Responder() = default;
};

struct ShellHandle {
    // Sends an event to the page; callable from any thread. False when it could not be sent (after the loop).
    virtual bool emit(std::string_view event, std::string payload_json) = 0;
    // Ends the event loop with code; main thread only. Shutdown runs after the loop.
    virtual void request_exit(int code) = 0;
    virtual ~ShellHandle() = default;
};

}  // namespace zembra::shell
