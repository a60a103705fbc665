#pragma once

// Work handed to one GLib main loop from any thread, run there in the order posted: the window's replies and events
// on their way to the page.

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

namespace zembra::gtk {

class MainQueue {
public:
    // Runs its work in context (the default main context when null), for as long as the queue lives.
    explicit MainQueue(GMainContext* context = nullptr);
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue();

    // False once closed (after the event loop); item is then dropped unrun.
    bool post(std::function<void()> item);
    void close();

private:
    static gboolean drain(gpointer self);
    GSource* source_;
    std::mutex mutex_;
    std::deque<std::function<void()>> items_;
    bool closed_ = false;
};

}  // namespace zembra::gtk
