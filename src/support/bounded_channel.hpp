// A bounded channel between one producer thread and one consumer thread. A send blocks
// while the channel is full (in messages, or in the bytes its messages say they hold, when
// the channel has a byte limit) and fails once the receiving end is gone; a receive blocks
// until a message is there and reports "sender dropped" once the channel is empty and the
// sending end is gone. Messages sent before the sender went away are still delivered.
//
// The exchanging forms of send and receive pass objects back as well as forth: the
// receiver hands in the message it has finished with and the sender gets it back on a
// later send, so buffers inside messages are reused and neither side allocates per
// message once they have grown.
#pragma once

#include <algorithm>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "support/check.hpp"
#include "support/result.hpp"

namespace vemora {

// The error of a receive from an empty channel whose sender is gone.
inline constexpr const char* kSenderDropped = "sender dropped";

// The number of messages a channel holds unless told otherwise.
inline constexpr size_t kDefaultChannelCapacity = 256;

namespace channel_detail {

template <class T>
struct State {
  State(size_t capacity, size_t byte_limit)
      : slots(capacity), slot_bytes(capacity, 0), byte_limit(byte_limit) {
    // Every object in circulation is in a slot, at one of the two ends or here, so the
    // stack never grows past this and pushing onto it never allocates.
    spares.reserve(capacity + 2);
  }

  std::mutex mutex;
  std::condition_variable not_full;   // waited on by the sender
  std::condition_variable not_empty;  // waited on by the receiver
  std::vector<T> slots;               // ring of messages
  std::vector<size_t> slot_bytes;     // the bytes each waiting message holds
  size_t byte_limit;                  // 0: no limit
  size_t bytes_waiting = 0;           // sum of slot_bytes over the waiting messages
  size_t head = 0;                    // next slot to receive from
  size_t count = 0;                   // messages waiting
  // Objects the receiver handed back, most recent last. The sender takes the most recent
  // one, whose memory is the most likely to still be in a cache.
  std::vector<T> spares;
  bool sender_alive = true;
  bool receiver_alive = true;

  // Whether a message of `bytes` fits now: a free slot, and room under the byte limit (a
  // message larger than the limit goes alone).
  bool fits(size_t bytes) const {
    if (count == slots.size()) return false;
    return byte_limit == 0 || count == 0 ||
           bytes <= byte_limit - std::min(byte_limit, bytes_waiting);
  }

  // Blocks until the message fits or the receiver is gone; moves `item` into the free slot
  // and refills it from the spares (or with a fresh value).
  bool put(T& item, size_t bytes) {
    std::unique_lock lock(mutex);
    not_full.wait(lock, [&] { return fits(bytes) || !receiver_alive; });
    if (!receiver_alive) return false;
    size_t tail = head + count;
    if (tail >= slots.size()) tail -= slots.size();
    slots[tail] = std::move(item);
    slot_bytes[tail] = bytes;
    bytes_waiting += bytes;
    ++count;
    if (spares.empty()) {
      item = T{};
    } else {
      item = std::move(spares.back());
      spares.pop_back();
    }
    lock.unlock();
    not_empty.notify_one();
    return true;
  }

  // Blocks until a message is there or the sender is gone; moves the message into
  // `item`, whose old contents become a spare for the sender.
  bool take(T& item) {
    std::unique_lock lock(mutex);
    not_empty.wait(lock, [&] { return count > 0 || !sender_alive; });
    if (count == 0) return false;
    if (sender_alive && spares.size() < spares.capacity()) spares.push_back(std::move(item));
    item = std::move(slots[head]);
    bytes_waiting -= slot_bytes[head];
    if (++head == slots.size()) head = 0;
    --count;
    lock.unlock();
    not_full.notify_one();
    return true;
  }

  void drop_sender() {
    {
      std::lock_guard lock(mutex);
      sender_alive = false;
    }
    not_empty.notify_all();
  }

  void drop_receiver() {
    {
      std::lock_guard lock(mutex);
      receiver_alive = false;
    }
    not_full.notify_all();
  }
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
requires std::default_initializable<T> && std::movable<T> std::pair<Sender<T>, Receiver<T>>
make_bounded_channel(size_t capacity = kDefaultChannelCapacity, size_t byte_limit = 0);

// The sending end. Dropping it (destruction or reset) tells the receiver that nothing more
// will come.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  // Sends `item`, blocking while the channel is full. False when the receiver is gone;
  // the item is then discarded.
  bool send(T item) { return send_exchange(item); }

  // Sends `item`; on success `item` then holds the message that the receiver most
  // recently handed back and the sender has not yet taken, or a default value. False when
  // the receiver is gone; `item` is then left as it was.
  bool send_exchange(T& item) { return send_exchange(item, 0); }
  // As above for a message that holds `bytes` bytes, counted against the byte limit
  // until it is received.
  bool send_exchange(T& item, size_t bytes) {
    VEMORA_CHECK(state_ != nullptr, "send on a dropped channel sender");
    return state_->put(item, bytes);
  }

  // Drops the sending end; later sends are broken invariants.
  void reset() {
    if (state_) {
      state_->drop_sender();
      state_.reset();
    }
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  requires std::default_initializable<U> && std::movable<U>
  friend std::pair<Sender<U>, Receiver<U>> make_bounded_channel(size_t capacity, size_t byte_limit);
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<channel_detail::State<T>> state_;
};

// The receiving end. Dropping it makes every later send fail and wakes a blocked sender.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // The next message, blocking while the channel is empty and the sender alive;
  // kSenderDropped once the channel is empty and the sender gone.
  Result<T> receive() {
    T item{};
    VEMORA_TRY(receive_exchange(item));
    return item;
  }

  // As receive, but into `item`, whose old contents go back to the sender for reuse.
  Status receive_exchange(T& item) {
    VEMORA_CHECK(state_ != nullptr, "receive on a dropped channel receiver");
    if (!state_->take(item)) return error(kSenderDropped);
    return {};
  }

  // Drops the receiving end; later receives are broken invariants.
  void reset() {
    if (state_) {
      state_->drop_receiver();
      state_.reset();
    }
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  requires std::default_initializable<U> && std::movable<U>
  friend std::pair<Sender<U>, Receiver<U>> make_bounded_channel(size_t capacity, size_t byte_limit);
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<channel_detail::State<T>> state_;
};

// A new channel holding at most `capacity` unreceived messages (at least 1) and, with a
// byte limit, messages of at most `byte_limit` bytes together (or one larger message).
template <class T>
requires std::default_initializable<T> && std::movable<T> std::pair<Sender<T>, Receiver<T>>
make_bounded_channel(size_t capacity, size_t byte_limit) {
  VEMORA_CHECK(capacity > 0, "a channel holds at least one message");
  auto state = std::make_shared<channel_detail::State<T>>(capacity, byte_limit);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vemora
