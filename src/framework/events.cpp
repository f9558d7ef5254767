#include "framework/events.h"

#include <algorithm>
#include <iterator>

#include "framework/bridge.h"

namespace zeph::framework {

EventBus::EventBus(Wake wake, Deliver deliver) : wake_(std::move(wake)), deliver_(std::move(deliver)) {}

void EventBus::push(Queued item) {
    {
        std::lock_guard lock(queue_mutex_);
        if (closed_) return;
        bool was_empty = queue_.empty();
        item.seq = next_seq_++;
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
    held_.clear();
    held_count_.clear();
    held_bytes_ = 0;
    woken_.wait(lock, [&] { return waking_ == 0; });
}

namespace {

SharedPayload encode(Json payload) {
    auto encoded = std::make_shared<EventPayload>();
    encoded->text = safe_dump(payload);
    encoded->value = std::move(payload);
    return encoded;
}

}  // namespace

void EventBus::emit(const std::string& event, Json payload) { push(Queued{event, encode(std::move(payload)), std::nullopt}); }

void EventBus::emit_to(const std::string& window, const std::string& event, Json payload) {
    push(Queued{event, encode(std::move(payload)), window});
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
    EventId id = 0;
    {
        std::lock_guard lock(listeners_mutex_);
        id = next_id_++;
        heard_.insert(event);
        page_.push_back(PageListener{id, window, event, handler});
    }
    release_held(window, event);
    return id;
}

void EventBus::release_held(const std::string& window, const std::string& event) {
    std::vector<Queued> released;
    {
        std::lock_guard lock(queue_mutex_);
        if (held_.empty()) return;
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->item.event != event || (it->item.window && *it->item.window != window)) {
                ++it;
                continue;
            }
            Queued item = std::move(it->item);
            item.window = window;
            released.push_back(std::move(item));
            it = drop_held(it);
        }
        if (released.empty() || closed_) return;
        // Into the queue in emission order: ahead of what came later, behind what came before.
        const bool was_empty = queue_.empty();
        std::deque<Queued> merged;
        std::merge(std::make_move_iterator(released.begin()), std::make_move_iterator(released.end()),
                   std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()), std::back_inserter(merged),
                   [](const Queued& a, const Queued& b) { return a.seq < b.seq; });
        queue_.swap(merged);
        if (!was_empty || !wake_) return;
        ++waking_;
    }
    wake_();
    std::lock_guard lock(queue_mutex_);
    if (--waking_ == 0) woken_.notify_all();
}

std::deque<EventBus::Held>::iterator EventBus::drop_held(std::deque<Held>::iterator at) {
    held_bytes_ -= at->bytes;
    if (auto count = held_count_.find(at->item.event); --count->second == 0) held_count_.erase(count);
    return held_.erase(at);
}

void EventBus::hold(Queued item) {
    const Json& value = item.payload->value;
    const std::size_t bytes = item.event.size() +
                              (value.is_string() ? value.get_ref<const std::string&>().size() : item.payload->text.size());
    if (bytes > kHeldBytes) return;
    if (held_count_[item.event] >= kHeldPerName) {
        drop_held(std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.item.event == item.event; }));
    }
    while (held_bytes_ + bytes > kHeldBytes) drop_held(held_.begin());
    held_bytes_ += bytes;
    ++held_count_[item.event];
    held_.push_back(Held{std::move(item), bytes});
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
    for (auto it = held_.begin(); it != held_.end();) it = which(it->item.event) ? drop_held(it) : std::next(it);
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
    std::vector<Queued> unheard;
    for (auto& item : batch) {
        std::vector<std::function<void(const Json&)>> handlers;
        bool to_page = false;
        bool waits = false;
        {
            std::lock_guard lock(listeners_mutex_);
            if (!item.page_only)
                for (auto& l : back_)
                    if (l.event == item.event) handlers.push_back(l.handler);
            for (auto& l : page_) {
                if (l.event != item.event || (item.window && *item.window != l.window)) continue;
                auto [it, fresh] = pages.try_emplace(l.window);
                if (fresh) window_order.push_back(l.window);
                it->second.push_back(PageDelivery{l.handler, item.event, l.id, item.payload});
                to_page = true;
            }
            waits = !to_page && !heard_.contains(item.event);
        }
        for (auto& h : handlers) h(item.payload->value);
        if (waits) {
            item.page_only = true;
            unheard.push_back(std::move(item));
        }
    }
    if (!unheard.empty()) {
        std::lock_guard lock(queue_mutex_);
        if (!closed_)
            for (auto& item : unheard) hold(std::move(item));
    }
    for (auto& window : window_order) deliver_(window, std::move(pages[window]));
}

}  // namespace zeph::framework
