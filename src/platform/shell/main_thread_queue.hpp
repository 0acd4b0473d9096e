// Hand-off from any thread to the main thread, where the page lives: answers to calls and
// event-channel messages. Workers queue; one idle callback of the main loop runs the queue
// in order. Channel messages carry the page generation they were made for, so a message for
// a page that has since been reloaded goes nowhere.
#pragma once

#include <glib.h>

#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/dispatch.hpp"
#include "connection/event_channel.hpp"

namespace glimmerton {

// Hand-off to the main thread. Workers queue channel messages and tasks here; one idle
// callback runs them in order, delivering consecutive channel messages in one batch.
class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  // Takes consecutive channel messages of the current page: the JSON text of an array of
  // [channel id, sequence number, value].
  using Deliver = std::function<void(std::string batch)>;

  explicit MainThreadQueue(Deliver deliver) : deliver_(std::move(deliver)) {}

  void post_task(std::function<void()> task) { push(Item{std::move(task)}); }

  // One channel message as "[id,seq,value]" text, for the page of this generation only.
  void post_message(unsigned generation, std::string entry) { push(Item{Message{generation, std::move(entry)}}); }

  // Called on the main thread when a new page starts loading: older messages go nowhere.
  void new_page() {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  unsigned generation() {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  // Called when the shell goes away: nothing queued afterwards runs.
  void shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
    items_.clear();
  }

 private:
  struct Message {
    unsigned generation;
    std::string entry;
  };
  struct Item {
    std::variant<std::function<void()>, Message> what;
  };

  void push(Item item) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    items_.push_back(std::move(item));
    if (scheduled_) return;
    scheduled_ = true;
    // The queue lives as long as a shared owner holds it; the idle callback keeps one.
    auto* keep = new std::shared_ptr<MainThreadQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, keep,
                    [](gpointer p) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(p); });
  }

  static gboolean drain(gpointer data) {
    auto& queue = **static_cast<std::shared_ptr<MainThreadQueue>*>(data);
    std::deque<Item> items;
    unsigned generation;
    {
      std::lock_guard lock(queue.mutex_);
      items.swap(queue.items_);
      queue.scheduled_ = false;
      generation = queue.generation_;
    }
    std::string batch;
    const auto flush = [&] {
      if (batch.empty()) return;
      queue.deliver_("[" + batch + "]");
      batch.clear();
    };
    for (auto& item : items) {
      if (auto* message = std::get_if<Message>(&item.what)) {
        if (message->generation != generation) continue;
        if (!batch.empty()) batch += ',';
        batch += message->entry;
      } else {
        flush();
        std::get<std::function<void()>>(item.what)();
      }
    }
    flush();
    return G_SOURCE_REMOVE;
  }

 private:
  Deliver deliver_;
  std::mutex mutex_;
  std::deque<Item> items_;
  bool scheduled_ = false;
  bool open_ = true;
  unsigned generation_ = 0;
};

// An event channel to one callback of the page that made it. Sequence numbers let the
// page restore send order; after the call's answer (close) and after the page is gone,
// sends go nowhere.
class PageChannel final : public EventChannel {
 public:
  PageChannel(std::shared_ptr<MainThreadQueue> queue, unsigned generation, std::uint64_t id)
      : queue_(std::move(queue)), generation_(generation), id_(id) {}

  void send(const json& value) override { send_text(to_compact(value)); }
  void send_text(std::string_view json_text) override {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    std::string entry = "[";
    entry.append(std::to_string(id_)).append(",").append(std::to_string(next_seq_++)).append(",").append(json_text);
    entry += ']';
    queue_->post_message(generation_, std::move(entry));
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::shared_ptr<MainThreadQueue> queue_;
  const unsigned generation_;
  const std::uint64_t id_;
  std::mutex mutex_;
  std::uint64_t next_seq_ = 0;
  bool open_ = true;
};

// The page's pending replies, held on the main thread where they were made: a reply holds
// WebKit objects, which must be released there. The responder a command gets carries only
// the reply's id; answering, or dropping the responder unanswered, posts the work to the
// main thread, so no worker ever holds or releases a reply.
template <class Reply>
class ReplyTable : public std::enable_shared_from_this<ReplyTable<Reply>> {
 public:
  explicit ReplyTable(std::shared_ptr<MainThreadQueue> queue) : queue_(std::move(queue)) {}

  // Main thread. The responder may be called and dropped on any thread; `before` runs on
  // the answering thread first (closing the call's channels, so that no event follows
  // the answer).
  Responder hold(std::unique_ptr<Reply> reply, std::function<void()> before = {}) {
    const std::uint64_t id = next_id_++;
    replies_.emplace(id, std::move(reply));
    auto ticket = std::make_shared<Ticket>(queue_, this->weak_from_this(), id);
    return [ticket, before = std::move(before)](const Result<json>& answer) {
      if (ticket->answered.exchange(true)) return;
      if (before) before();
      ticket->post([table = ticket->table, id = ticket->id, answer] {
        if (auto owner = table.lock()) owner->answer(id, answer);
      });
    };
  }

  std::size_t size() const { return replies_.size(); }

 private:
  // What a responder carries: ids and weak references, nothing of GLib.
  struct Ticket {
    Ticket(std::weak_ptr<MainThreadQueue> q, std::weak_ptr<ReplyTable> t, std::uint64_t i)
        : queue(std::move(q)), table(std::move(t)), id(i) {}
    ~Ticket() {
      // A call dropped unanswered still lets go of its reply, on the main thread.
      if (!answered) post([table = table, id = id] {
        if (auto owner = table.lock()) owner->replies_.erase(id);
      });
    }
    void post(std::function<void()> task) const {
      if (auto q = queue.lock()) q->post_task(std::move(task));
    }
    std::weak_ptr<MainThreadQueue> queue;
    std::weak_ptr<ReplyTable> table;
    const std::uint64_t id;
    std::atomic<bool> answered{false};
  };

  void answer(std::uint64_t id, const Result<json>& result) {
    auto found = replies_.find(id);
    if (found == replies_.end()) return;
    const std::unique_ptr<Reply> reply = std::move(found->second);
    replies_.erase(found);
    reply->answer(result);
  }

  std::shared_ptr<MainThreadQueue> queue_;
  std::map<std::uint64_t, std::unique_ptr<Reply>> replies_;
  std::uint64_t next_id_ = 0;
};

}  // namespace glimmerton
