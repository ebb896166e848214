// The one queue between the threads of the tool: first in, first out, holding at most a fixed
// number of items, so that a fast stage waits for a slow one instead of filling the memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace frame {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // Waits for room and appends `item`; false (the item dropped) once the queue is closed or
  // cancelled.
  bool Push(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) {
      return false;
    }
    items_.push_back(std::move(item));
    lock.unlock();
    notEmpty_.notify_one();
    return true;
  }

  // Waits for the first item and takes it; nothing once the queue is closed and empty, or at
  // once after Cancel.
  std::optional<T> Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (cancelled_ || items_.empty()) {
      return std::nullopt;
    }
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return item;
  }

  // No more items: Pop yields those queued, then nothing.
  void Close() { Shut(false); }

  // Stops both sides: every waiting and later Push and Pop returns at once, and the items
  // queued are dropped.
  void Cancel() { Shut(true); }

 private:
  void Shut(bool cancel) {
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      if (cancel) {
        cancelled_ = true;
        dropped.swap(items_);
      }
    }
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  size_t capacity_;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace frame
