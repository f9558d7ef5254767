#include "framework/events.h"

#include <algorithm>
#include <map>

namespace zeph::framework {

EventBus::EventBus(Wake wake, Deliver deliver) : wake_(std::move(wake)), deliver_(std::move(deliver)) {}

void EventBus::push(Queued item) {
    {
        std::lock_guard lock(queue_mutex_);
        if (closed_) return;
        bool was_empty = queue_.empty();
        queue_.push_back(std::move(item));
        // One wake per batch: a drain already asked for takes whatever follows.
        if (!was_empty || !wake_) return;
        ++waking_;
    }
    wake_();
    std::lock_guard lock(queue_mutex_);
    if (--waking_ == 0) woken_.notify_all();
}

void EventBus::close() {
    std::unique_lock lock(queue_mutex_);
    closed_ = true;
    queue_.clear();
    woken_.wait(lock, [&] { return waking_ == 0; });
}

void EventBus::emit(const std::string& event, Json payload) {
    push(Queued{event, std::move(payload), std::nullopt});
}

void EventBus::emit_to(const std::string& window, const std::string& event, Json payload) {
    push(Queued{event, std::move(payload), window});
}

EventId EventBus::listen(std::string event, std::function<void(const Json&)> handler) {
    std::lock_guard lock(listeners_mutex_);
    EventId id = next_id_++;
    back_.push_back(BackListener{id, std::move(event), std::move(handler)});
    return id;
}

void EventBus::unlisten(EventId id) {
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(back_, [&](const BackListener& l) { return l.id == id; });
}

EventId EventBus::listen_page(const std::string& window, std::string event, std::uint32_t handler) {
    std::lock_guard lock(listeners_mutex_);
    EventId id = next_id_++;
    page_.push_back(PageListener{id, window, std::move(event), handler});
    return id;
}

void EventBus::unlisten_page(const std::string& window, const std::string& event, EventId id) {
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(page_, [&](const PageListener& l) { return l.id == id && l.window == window && l.event == event; });
}

void EventBus::forget_window(const std::string& window) {
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(page_, [&](const PageListener& l) { return l.window == window; });
}

void EventBus::discard(const std::function<bool(const std::string& event)>& which) {
    std::lock_guard lock(queue_mutex_);
    std::erase_if(queue_, [&](const Queued& item) { return which(item.event); });
}

void EventBus::drain() {
    std::deque<Queued> batch;
    {
        std::lock_guard lock(queue_mutex_);
        batch.swap(queue_);
    }
    if (batch.empty()) return;
    // Per window, in queue order; back-end listeners run as their event comes up.
    std::map<std::string, std::vector<PageDelivery>> pages;
    std::vector<std::string> window_order;
    for (auto& item : batch) {
        std::vector<std::function<void(const Json&)>> handlers;
        {
            std::lock_guard lock(listeners_mutex_);
            for (auto& l : back_)
                if (l.event == item.event) handlers.push_back(l.handler);
            for (auto& l : page_) {
                if (l.event != item.event || (item.window && *item.window != l.window)) continue;
                auto [it, fresh] = pages.try_emplace(l.window);
                if (fresh) window_order.push_back(l.window);
                it->second.push_back(PageDelivery{l.handler, item.event, l.id, item.payload});
            }
        }
        for (auto& h : handlers) h(item.payload);
    }
    for (auto& window : window_order) deliver_(window, std::move(pages[window]));
}

}  // namespace zeph::framework
