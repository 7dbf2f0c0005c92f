/*
 * Checks that ZTBlockingQueue hands elements out in order on one thread, that pop() blocks while
 * the queue is empty, and that a batch can be taken out and partly put back at the front. The last
 * test shares one queue between several threads and judges the result only after joining them all.
 */
#include <zentor/threads/ZTQueue.hxx>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(ZTBlockingQueue, FirstInFirstOut)
{
    ZTBlockingQueue<std::string> q;
    EXPECT_TRUE(q.empty());
    q.push("a");
    q.push(std::string("b"));
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.front(), "a"); // stays queued
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.pop(), "a");
    EXPECT_EQ(q.pop(), "b");
    EXPECT_TRUE(q.empty());
}

TEST(ZTBlockingQueue, PopWaitsForAPush)
{
    ZTBlockingQueue<int> q;
    std::atomic<bool> popped{false};
    int value = 0;
    std::thread consumer([&] {
        value = q.pop();
        popped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(popped);
    q.push(7);
    // The join also makes the consumer's write visible, so value can be a plain int.
    consumer.join();
    EXPECT_EQ(value, 7);
}

TEST(ZTBlockingQueue, PopAllAndPushFrontKeepTheOrder)
{
    ZTBlockingQueue<int> q;
    for (int i = 0; i < 5; ++i) q.push(i);
    // The -1 already here shows that popAll appends to its target.
    std::deque<int> batch{-1};
    q.popAll(batch);
    EXPECT_EQ(batch, (std::deque<int>{-1, 0, 1, 2, 3, 4}));
    EXPECT_TRUE(q.empty());
    q.push(9);
    // begin() + 4 points at 3, so 3 and 4 go ahead of the waiting 9.
    q.pushFront(batch.begin() + 4, batch.end());
    EXPECT_EQ(q.pop(), 3);
    EXPECT_EQ(q.pop(), 4);
    EXPECT_EQ(q.pop(), 9);
}

// Several producers and consumers: every element arrives once, and each
// producer's elements in order.
TEST(ZTBlockingQueue, ManyProducersAndConsumers)
{
    constexpr int kProducers = 4, kConsumers = 4, kItems = 20000;
    ZTBlockingQueue<int> q; // producer * kItems + i; -1 ends a consumer
    std::vector<std::vector<int>> seen(kConsumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            for (int v; (v = q.pop()) >= 0;) seen[c].push_back(v);
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i) q.push(p * kItems + i);
        });
    }
    for (std::thread& t : producers) t.join();
    // Pushed after the producers are joined, so the markers queue behind every item; one for each
    // consumer, as each stops at its first.
    for (int c = 0; c < kConsumers; ++c) q.push(-1);
    for (std::thread& t : threads) t.join();

    std::vector<int> count(kProducers * kItems, 0);
    for (const std::vector<int>& s : seen) {
        // Order holds within what one consumer took, so last starts afresh for each: 40003 is item
        // 3 of producer 2.
        std::vector<int> last(kProducers, -1);
        for (int v : s) {
            ++count[v];
            EXPECT_LT(last[v / kItems], v % kItems);
            last[v / kItems] = v % kItems;
        }
    }
    for (int n : count) ASSERT_EQ(n, 1);
}
