/*
 * Checks that the queue hands back the pushed pointers themselves, in order, and a null pointer
 * when it is empty. The first test mixes pushes and pops on one thread; the second runs one
 * producer against one consumer.
 */
#include "bx/spscqueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(SpScUnboundedQueue, FifoOnOneThread) {
    bx::SpScUnboundedQueueT<int> q;
    int values[3] = {1, 2, 3};
    EXPECT_EQ(q.pop(), nullptr);
    for (int& v : values) {
        q.push(&v);
    }
    EXPECT_EQ(q.peek(), &values[0]);
    EXPECT_EQ(q.pop(), &values[0]);
    EXPECT_EQ(q.pop(), &values[1]);
    q.push(&values[0]);
    EXPECT_EQ(q.pop(), &values[2]);
    EXPECT_EQ(q.pop(), &values[0]);
    EXPECT_EQ(q.pop(), nullptr);
    EXPECT_EQ(q.peek(), nullptr);
}

TEST(SpScUnboundedQueue, TwoThreadsKeepOrderAndLoseNothing) {
    constexpr int kCount = 200000;
    // Sized once and never grown, so the pointers pushed stay valid while both threads run.
    std::vector<int> items(kCount);
    for (int i = 0; i < kCount; ++i) {
        items[i] = i;
    }
    bx::SpScUnboundedQueueT<int> q;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            q.push(&items[i]);
            if (i % 1024 == 0) {
                std::this_thread::yield();
            }
        }
    });
    int expected = 0;
    while (expected < kCount) {
        // Null only means nothing is there yet, so the consumer tries again until it has counted
        // every item.
        if (int* p = q.pop()) {
            ASSERT_EQ(*p, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_EQ(q.pop(), nullptr);
}

} // namespace
