/*
 * Checks that media times behave as exact fractions and that the buffer pool reuses memory within
 * a fixed bound, without tying a buffer's life to the pool's.
 */
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>

using namespace kestrel;

TEST(MediaTime, ExactArithmeticAndOrderingAcrossTimescales)
{
    const MediaTime a{1001, 30000}; // one 29.97 fps frame
    EXPECT_EQ(a + a, (MediaTime{2002, 30000}));
    EXPECT_EQ((MediaTime{1, 30}), (MediaTime{1000, 30000}));
    EXPECT_LT((MediaTime{1, 30}), (MediaTime{1001, 30000}));
    EXPECT_LT(MediaTime::invalid(), MediaTime::zero());
    // 1/3 at scale 1000 is 333.33 and becomes 333.
    EXPECT_EQ((MediaTime{1, 3}).convertScale(1000), (MediaTime{333, 1000}));
    EXPECT_EQ((MediaTime{-1, 2}).convertScale(1).value, -1) << "half rounds away from zero";
    // On the common scale 4 this is 6/4 - 1/4 = 5/4.
    EXPECT_EQ((MediaTime{3, 2} - MediaTime{1, 4}), (MediaTime{5, 4}));
    EXPECT_FALSE((MediaTime{} + MediaTime{1, 1}).isValid());
    // Large values (a host clock in nanoseconds) must not overflow the comparison.
    const MediaTime host{9'000'000'000'000'000'000, 1'000'000'000};
    // Cross-multiplying would give about 9e27, while a signed 64-bit integer ends near 9.2e18.
    EXPECT_LT(host, (host + MediaTime{1, 1000000000}));
}

TEST(PixelBufferPool, RecyclesBuffersAndBoundsOutstanding)
{
    PixelBufferPool pool(PixelFormat::nv12, 1080, 1920, 2);
    const std::uint8_t* first = nullptr;
    {
        auto a = pool.acquire();
        auto b = pool.acquire();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(pool.acquire(), nullptr) << "a third buffer exceeds the bound";
        first = a->data(0);
        EXPECT_EQ(a->planeCount(), 2);
        // NV12 keeps interleaved chroma at half resolution in plane 1: 1080 bytes a row and 1920 /
        // 2 = 960 rows.
        EXPECT_GE(a->stride(1), 1080);
        EXPECT_EQ(a->planeHeight(1), 960);
    }
    EXPECT_EQ(pool.outstanding(), 0);
    auto again = pool.acquire();
    auto other = pool.acquire();
    // Either buffer may match, because the order of reuse is not fixed.
    EXPECT_TRUE(again->data(0) == first || other->data(0) == first) << "released buffers are reused";
}

TEST(PixelBufferPool, BufferOutlivingItsPoolIsFreed)
{
    // Declared outside the block so that it outlives the pool.
    PixelBufferRef survivor;
    {
        PixelBufferPool pool(PixelFormat::bgra, 64, 64, 1);
        survivor = pool.acquire();
    }
    ASSERT_TRUE(survivor);
    survivor->data(0)[0] = 1; // still valid memory; freed when dropped (checked by ASan)
    survivor.reset();
}
