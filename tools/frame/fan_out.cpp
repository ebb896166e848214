/*
 * Spreads a sequence of frames over several sinks, each with its own bounded queue and thread.
 * Write queues a frame by index and blocks while that queue is full; Drain takes it out and writes
 * it. One mutex and one condition variable serve the caller and the lanes. A failed write is
 * stored, not thrown on its thread, and rethrown to the caller after Stop has joined the threads.
 */
#include "tools/frame/fan_out.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {
namespace {

struct Queued {
  int64_t index;
  int64_t number;
  Image frame;
};

class FanOutSink final : public FrameSink {
 public:
  FanOutSink(const std::function<std::unique_ptr<FrameSink>()>& make, FanOutSettings settings)
      : settings_(std::move(settings)), lanes_(static_cast<size_t>(std::max(1, settings_.sinks))) {
    for (Lane& lane : lanes_) {
      lane.sink = make();
    }
    // Threads start only once every sink exists: if make throws, no running thread is left behind.
    // Each keeps a reference to its lane, so lanes_ must never be resized.
    for (Lane& lane : lanes_) {
      lane.thread = std::thread([this, &lane] { Drain(lane); });
    }
  }
  ~FanOutSink() override { Stop(); }
  FanOutSink(const FanOutSink&) = delete;
  FanOutSink& operator=(const FanOutSink&) = delete;

  void Write(int64_t index, int64_t number, const Image& frame) override {
    Lane& lane = lanes_[static_cast<size_t>(index) % lanes_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return error_ || lane.queue.size() < settings_.queued; });
    if (error_) {
      // Stop takes the same non-recursive mutex, so holding it here would deadlock.
      lock.unlock();
      Stop();
      std::rethrow_exception(error_);
    }
    lane.queue.push_back(Queued{index, number, frame});
    changed_.notify_all();
  }

  void Finish() override {
    Stop();
    if (error_) {
      std::rethrow_exception(error_);
    }
    for (Lane& lane : lanes_) {
      lane.sink->Finish();
    }
  }

 private:
  struct Lane {
    std::unique_ptr<FrameSink> sink;
    std::deque<Queued> queue;
    std::vector<std::pair<int64_t, int64_t>> written;  // index and number of each frame
    std::thread thread;
  };

  // Writes the lane's frames in order; after a failure anywhere, only those before the failed
  // frame, so that the frames kept run from the first without a gap.
  void Drain(Lane& lane) {
    for (;;) {
      Queued next;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return error_ || ended_ || !lane.queue.empty(); });
        // With frame 5 failed, a queued frame 4 is still written, while a lane with 6 at its front
        // ends.
        if (lane.queue.empty() || (error_ && lane.queue.front().index > failedIndex_)) {
          return;
        }
        next = std::move(lane.queue.front());
        lane.queue.pop_front();
        changed_.notify_all();
      }
      try {
        // Written without the lock, so that the lanes work in parallel.
        lane.sink->Write(next.index, next.number, next.frame);
        std::lock_guard<std::mutex> lock(mutex_);
        lane.written.emplace_back(next.index, next.number);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lanes can fail out of order; the lowest index decides which error is reported.
        if (next.index < failedIndex_) {
          failedIndex_ = next.index;
          error_ = std::current_exception();
        }
        changed_.notify_all();
        return;
      }
    }
  }

  // Ends the threads once the frames queued are written (or a write failed), then removes the
  // frames after the first that failed.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    }
    for (Lane& lane : lanes_) {
      // Write, Finish and the destructor may each call Stop; threads already joined are skipped.
      if (lane.thread.joinable()) {
        lane.thread.join();
      }
    }
    if (!error_ || cleaned_ || !settings_.removeFrame) {
      return;
    }
    cleaned_ = true;
    // With the threads joined, the written lists and failedIndex_ are final and need no lock.
    for (const Lane& lane : lanes_) {
      for (const auto& [index, number] : lane.written) {
        if (index > failedIndex_) {
          settings_.removeFrame(number);
        }
      }
    }
  }

  // Declared before lanes_, whose size is computed from it.
  FanOutSettings settings_;
  std::vector<Lane> lanes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool cleaned_ = false;
  std::exception_ptr error_;
  int64_t failedIndex_ = INT64_MAX;
};

}  // namespace

std::unique_ptr<FrameSink> FanOut(const std::function<std::unique_ptr<FrameSink>()>& make,
                                  FanOutSettings settings) {
  return std::make_unique<FanOutSink>(make, std::move(settings));
}

}  // namespace cli
