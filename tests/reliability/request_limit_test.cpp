// The cap on open command requests: slots up to the limit, refusals beyond it, and a slot
// comes back exactly when its last holder lets go, from whichever thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/request_limit.hpp"

using tidewell_desktop::shell::RequestLimit;

// Each slot is a shared_ptr, so the limit counts owners of slots rather than calls; three are held
// here to fill the limit exactly.
TEST(RequestLimit, RefusesBeyondTheLimitAndFreesOnRelease) {
  auto limit = RequestLimit::create(3);
  std::vector<std::shared_ptr<void>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(limit->try_acquire());
    ASSERT_TRUE(held.back());
  }
  EXPECT_FALSE(limit->try_acquire());
  EXPECT_EQ(limit->open(), 3U);
  // Copying the pointer adds an owner, not a slot. Erasing the original leaves the copy as sole
  // owner, so the count stays at 3 until the reset below brings it to 2.
  auto copy = held.front();
  held.erase(held.begin());
  EXPECT_FALSE(limit->try_acquire()) << "a copy still holds the slot";
  copy.reset();
  EXPECT_EQ(limit->open(), 2U);
  EXPECT_TRUE(limit->try_acquire());
}

// The count limit of 100 is far out of reach here, so the refusals come from the 1000-byte bound.
// The bound is inclusive: 600 + 400 fills it exactly.
TEST(RequestLimit, BytesOfOpenRequestsAreBoundedToo) {
  auto limit = RequestLimit::create(100, 1000);
  auto big = limit->try_acquire(600);
  ASSERT_TRUE(big);
  EXPECT_FALSE(limit->try_acquire(401)) << "600 + 401 is past the byte bound";
  auto rest = limit->try_acquire(400);
  ASSERT_TRUE(rest);
  EXPECT_EQ(limit->open_bytes(), 1000U);
  EXPECT_FALSE(limit->try_acquire(1));
  EXPECT_TRUE(limit->try_acquire(0)) << "an empty request still fits";
  big.reset();
  EXPECT_EQ(limit->open_bytes(), 400U);
  // With 400 bytes open, 600 more fit exactly. The returned slot is a temporary and gives its
  // bytes back at the end of the statement.
  EXPECT_TRUE(limit->try_acquire(600));
  EXPECT_FALSE(limit->try_acquire(std::size_t{1} << 62)) << "no overflow";
}

TEST(RequestLimit, OutlivedByItsSlots) {
  auto limit = RequestLimit::create(1);
  auto slot = limit->try_acquire();
  limit.reset();
  slot.reset();  // must not touch freed memory (ASan)
}

TEST(RequestLimit, NeverExceededUnderContention) {
  constexpr std::size_t kMax = 8;
  auto limit = RequestLimit::create(kMax);
  std::atomic<std::size_t> peak{0};
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        auto slot = limit->try_acquire();
        if (!slot) continue;
        granted.fetch_add(1);
        std::size_t now = limit->open();
        std::size_t seen = peak.load();
        // A failed exchange reloads seen, so the loop ends once this thread has stored its count
        // or another has stored one at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(peak.load(), kMax);
  EXPECT_GT(granted.load(), 0);
  EXPECT_EQ(limit->open(), 0U);
}
