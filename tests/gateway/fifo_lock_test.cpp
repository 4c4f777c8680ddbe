// The device's I/O lock: granted in the order it was asked for, and a wait
// that gives up leaves the line, so that nobody behind it is held up.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "devices.h"

namespace {

using namespace std::chrono_literals;

// Waits (with a deadline) until `count` threads wait for the lock.
bool await_waiting(gw::FifoLock& lock, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (lock.waiting() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(FifoLock, GrantedInTheOrderAskedFor) {
    gw::FifoLock lock;
    lock.lock();
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int k = 0; k < 5; ++k) {
        threads.emplace_back([&, k] {
            // Timed and untimed waits alike.
            std::unique_lock held(lock, std::defer_lock);
            if (k % 2 == 0)
                held.lock();
            else
                ASSERT_TRUE(held.try_lock_for(60s));
            std::lock_guard guard(order_mutex);
            order.push_back(k);
        });
        ASSERT_TRUE(await_waiting(lock, static_cast<std::size_t>(k + 1)));
    }
    lock.unlock();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(FifoLock, AWaitThatGivesUpHoldsNobodyUp) {
    gw::FifoLock lock;
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock()) << "held";
    EXPECT_FALSE(lock.try_lock_for(20ms));
    EXPECT_EQ(lock.waiting(), 0u);

    // One waits for long, one behind it gives up: the first still gets the
    // lock, and after it anyone at once.
    std::thread first([&] {
        ASSERT_TRUE(lock.try_lock_for(60s));
        lock.unlock();
    });
    ASSERT_TRUE(await_waiting(lock, 1));
    EXPECT_FALSE(lock.try_lock_for(20ms));
    lock.unlock();
    first.join();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();

    // The first in line gives up while the lock is held: the one behind it
    // gets the lock when it is let go.
    lock.lock();
    std::thread front([&] { EXPECT_FALSE(lock.try_lock_for(1s)); });  // long enough for the one behind to queue
    ASSERT_TRUE(await_waiting(lock, 1));
    std::thread behind([&] {
        ASSERT_TRUE(lock.try_lock_for(60s));
        lock.unlock();
    });
    ASSERT_TRUE(await_waiting(lock, 2));
    front.join();
    EXPECT_EQ(lock.waiting(), 1u);
    lock.unlock();
    behind.join();
    EXPECT_EQ(lock.waiting(), 0u);
}

}  // namespace
