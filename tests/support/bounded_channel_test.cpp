/*
 * Drives a bounded channel from both ends to pin down message order, blocking on a message count
 * or a byte total, wake-ups when either end is reset, and the swapping of buffers between the two
 * sides. Tests that need a blocked end put it in a second thread and let the main thread play the
 * other end. Progress that must happen is polled with wait_until, while progress that must not
 * happen can only be sampled after a short sleep.
 */
#include "support/bounded_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vemora {
namespace {

using namespace std::chrono_literals;

// Waits (without a deadline of its own; the test runner's timeout is the limit) until
// `done` holds.
template <class Predicate>
void wait_until(Predicate done) {
  while (!done()) std::this_thread::sleep_for(1ms);
}

TEST(BoundedChannelTest, DeliversInOrderAndDrainsAfterTheSenderIsGone) {
  auto [sender, receiver] = make_bounded_channel<std::string>(4);
  EXPECT_TRUE(sender.send("a"));
  EXPECT_TRUE(sender.send("b"));
  EXPECT_TRUE(sender.send("c"));
  // Reset comes before the first receive, so all three messages are still queued: closing must not
  // discard them.
  sender.reset();
  for (const char* expected : {"a", "b", "c"}) {
    Result<std::string> got = receiver.receive();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, expected);
  }
  // Asked twice because the error has to persist once the queue is drained, not be reported a
  // single time.
  for (int i = 0; i < 2; ++i) {
    Result<std::string> got = receiver.receive();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "sender dropped");
  }
}

TEST(BoundedChannelTest, ManyMessagesThroughAFullRingKeepTheirOrder) {
  constexpr int kCount = 20000;
  auto [sender, receiver] = make_bounded_channel<int>();
  // The init-capture gives the lambda a real reference; C++17 does not let a lambda capture a
  // structured binding by its plain name.
  std::thread producer([&sender = sender] {
    for (int i = 0; i < kCount; ++i) {
      if (!sender.send(i)) return;
    }
    // This ends the receive loop below, which has no other exit on success.
    sender.reset();
  });
  int expected = 0;
  while (true) {
    Result<int> got = receiver.receive();
    if (!got.ok()) {
      EXPECT_EQ(got.error(), "sender dropped");
      break;
    }
    // Comparing with a running count catches a lost, repeated or swapped message at once; the
    // final check against kCount catches a missing tail.
    ASSERT_EQ(*got, expected);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(expected, kCount);
}

TEST(BoundedChannelTest, SendBlocksWhileFull) {
  auto [sender, receiver] = make_bounded_channel<int>(2);
  std::atomic<int> sent = 0;
  std::thread producer([&sender = sender, &sent] {
    for (int i = 0; i < 3; ++i) {
      if (!sender.send(i)) return;
      ++sent;
    }
  });
  // The counter rises only after send returns, so 2 means both slots were filled and the producer
  // has just the third send left.
  wait_until([&] { return sent == 2; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent, 2) << "a third message went into a channel of two";
  ASSERT_EQ(*receiver.receive(), 0);
  wait_until([&] { return sent == 3; });
  producer.join();
  EXPECT_EQ(*receiver.receive(), 1);
  EXPECT_EQ(*receiver.receive(), 2);
}

TEST(BoundedChannelTest, SendBlocksWhileTheWaitingMessagesHoldTheByteLimit) {
  // Room for many messages, but only 100 bytes: 60 + 40 fit, a third waits until the
  // first is received; a message over the limit goes alone into an empty channel.
  auto [sender, receiver] = make_bounded_channel<int>(16, 100);
  std::atomic<int> sent = 0;
  std::thread producer([&sender = sender, &sent] {
    const size_t sizes[] = {60, 40, 10, 500};
    for (int i = 0; i < 4; ++i) {
      // send_exchange can write a handed-back value into its argument, so it gets a copy and the
      // loop counter stays intact.
      int item = i;
      if (!sender.send_exchange(item, sizes[i])) return;
      ++sent;
    }
  });
  wait_until([&] { return sent == 2; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent, 2) << "the waiting messages went past the byte limit";
  ASSERT_EQ(*receiver.receive(), 0);
  // With the 60 gone, 40 + 10 = 50 bytes fit. The 500 must still wait, as two messages remain
  // queued, and goes in only after both are received.
  wait_until([&] { return sent == 3; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent, 3) << "a message over the limit went into a channel holding others";
  EXPECT_EQ(*receiver.receive(), 1);
  EXPECT_EQ(*receiver.receive(), 2);
  wait_until([&] { return sent == 4; });
  producer.join();
  EXPECT_EQ(*receiver.receive(), 3);
}

TEST(BoundedChannelTest, DroppingTheReceiverReleasesABlockedSender) {
  auto [sender, receiver] = make_bounded_channel<int>(1);
  ASSERT_TRUE(sender.send(1));
  std::atomic<bool> blocked_send_returned = false;
  // Starts as true so that the false seen later must come from send. It can be a plain bool
  // because it is read only after join; the flag above is read while the thread runs and has to be
  // atomic.
  bool blocked_send_result = true;
  std::thread producer([&sender = sender, &blocked_send_returned, &blocked_send_result] {
    blocked_send_result = sender.send(2);
    blocked_send_returned = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(blocked_send_returned);
  receiver.reset();
  producer.join();
  EXPECT_FALSE(blocked_send_result);
  EXPECT_FALSE(sender.send(3));
}

TEST(BoundedChannelTest, DroppingTheSenderWakesAWaitingReceiver) {
  auto [sender, receiver] = make_bounded_channel<int>(1);
  std::string outcome;
  std::thread consumer([&receiver = receiver, &outcome] {
    Result<int> got = receiver.receive();
    outcome = got.ok() ? "message" : got.error();
  });
  // Gives the consumer time to be waiting inside receive. The expected outcome is the same if it
  // gets there late.
  std::this_thread::sleep_for(20ms);
  sender.reset();
  consumer.join();
  EXPECT_EQ(outcome, "sender dropped");
}

TEST(BoundedChannelTest, ExchangesHandBuffersBackToTheSender) {
  // A capacity of one makes both sends use the same slot, which is where the receiver leaves its
  // old buffer.
  auto [sender, receiver] = make_bounded_channel<std::vector<int>>(1);
  std::vector<int> outgoing = {1, 2, 3};
  ASSERT_TRUE(sender.send_exchange(outgoing));
  EXPECT_TRUE(outgoing.empty());  // nothing handed back yet: a default value

  std::vector<int> incoming;
  incoming.reserve(100);
  const int* spare = incoming.data();
  ASSERT_TRUE(receiver.receive_exchange(incoming).ok());
  EXPECT_EQ(incoming, (std::vector<int>{1, 2, 3}));

  // The next send into that slot gets the receiver's old buffer back.
  outgoing = {4};
  ASSERT_TRUE(sender.send_exchange(outgoing));
  // Equal addresses show that the allocation itself travelled back, which a copy of the contents
  // could not do.
  EXPECT_EQ(outgoing.data(), spare);
  EXPECT_GE(outgoing.capacity(), 100u);
}

// A refused exchange must not move from its argument, so the caller still owns the message.
TEST(BoundedChannelTest, ExchangeLeavesTheItemWhenTheReceiverIsGone) {
  auto [sender, receiver] = make_bounded_channel<std::string>(2);
  receiver.reset();
  std::string item = "kept";
  EXPECT_FALSE(sender.send_exchange(item));
  EXPECT_EQ(item, "kept");
}

}  // namespace
}  // namespace vemora
