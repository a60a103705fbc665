#include "main_queue.hpp"

namespace zembra::gtk {

namespace {

// A source that is dispatched whenever its ready time has come; its callback does the work.
gboolean dispatch_callback(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }
constexpr GSourceFuncs ready_time_source{nullptr, nullptr, dispatch_callback, nullptr, nullptr, nullptr};

// GLib takes the functions by a pointer it only reads.
GSourceFuncs* source_funcs() { return const_cast<GSourceFuncs*>(&ready_time_source); }

}  // namespace

MainQueue::MainQueue(GMainContext* context) : source_(g_source_new(source_funcs(), sizeof(GSource))) {
    // Level with the web view's own message handling, so that each loop turn runs both: at idle priority the queue
    // waits until the loop has nothing else due, which a window busy drawing an animation under load never reaches
    // (replies and events then waited for as long as the animation ran); above it, a stream of events keeps the
    // web view from its own messages until WebKit takes the page for hung.
    g_source_set_priority(source_, G_PRIORITY_HIGH_IDLE);
    g_source_set_callback(source_, &MainQueue::drain, this, nullptr);
    g_source_attach(source_, context);
}

MainQueue::~MainQueue() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

bool MainQueue::post(std::function<void()> item) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // The source is due exactly while items wait: both change under the lock, so no item is left without a drain.
    if (items_.empty()) g_source_set_ready_time(source_, 0);
    items_.push_back(std::move(item));
    return true;
}

void MainQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

gboolean MainQueue::drain(gpointer self) {
    auto* queue = static_cast<MainQueue*>(self);
    std::deque<std::function<void()>> items;
    {
        std::lock_guard lock(queue->mutex_);
        items.swap(queue->items_);
        g_source_set_ready_time(queue->source_, -1);
    }
    for (auto& item : items) item();
    return G_SOURCE_CONTINUE;
}

}  // namespace zembra::gtk
