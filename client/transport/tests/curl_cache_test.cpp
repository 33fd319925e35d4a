// The handle pool's reuse and sweeps, the byte queue's waits and growth, and the chunk progress wrapper.
#include "client/transport/curl_cache.h"
#include "client/transport/data_stream.h"
#include "client/transport/exceptions.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;

// Checks the parts a transfer rests on, without a server. The descriptor cache lends out libcurl
// handles through acquire and takes them back through release, which also sweeps idle ones; its
// clock can be passed in, so the idle tests need no sleeping. The byte queue carries data from a
// producer to a consumer thread, where push waits for room, pop waits for data and close ends both
// waits. The chunk wrapper turns the progress of one chunk into progress of the whole file before
// it reaches the file's callback.
TEST(CurlDescriptorCache, ReleasedHandlesAreReusedUntilIdleForMoreThanTenSeconds) {
    // The cache reads this variable through the lambda, so adding to it moves the cache's time.
    std::int64_t clock = 1000;
    curl_descriptor_cache cache([&clock] { return clock; });
    curl_descriptor* first = cache.acquire();
    CURL* handle = first->get_handle();
    ASSERT_NE(handle, nullptr);
    cache.release(first, false);
    clock += 10;  // ten seconds idle is not more than ten
    curl_descriptor* second = cache.acquire();
    EXPECT_EQ(second->get_handle(), handle);
    cache.release(second, false);
    EXPECT_EQ(cache.size(), 1u);
    // An idle handle goes at the next release, so the next request gets a fresh one.
    clock += 11;
    // The stamp is 1010 and the clock 1021, yet the handle is still lent out: acquire does not
    // look at the age, the sweep in release does.
    curl_descriptor* other = cache.acquire();
    EXPECT_EQ(other, second) << "the idle descriptor is still the first unlocked one";
    curl_descriptor* busy = cache.acquire();
    clock += 11;
    cache.release(busy, false);
    EXPECT_EQ(cache.size(), 2u) << "the one just released has a fresh stamp, the locked one stays";
    cache.release(other, false);
    EXPECT_EQ(cache.size(), 2u);
    clock += 11;
    // A null descriptor releases nothing and still runs the sweep. Both stamps are 1032 and the
    // clock is 1043, so 11 seconds idle removes both.
    cache.release(nullptr, false);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(CurlDescriptorCache, AFailedHandleAndForcedReleasesDestroyWhatIsIdle) {
    // The clock stands still, so no handle goes because of its age; what disappears here was
    // failed or forced.
    curl_descriptor_cache cache([] { return std::int64_t(5000); });
    curl_descriptor* a = cache.acquire();
    curl_descriptor* b = cache.acquire();
    curl_descriptor* c = cache.acquire();
    EXPECT_NE(a, b);
    cache.mark_failed(a);
    cache.release(a, false);
    EXPECT_EQ(cache.size(), 2u) << "a failed handle comes back only to be destroyed";
    // Released at the same instant, b is idle for 0 seconds and stays in the pool beside the
    // locked c.
    cache.release(b, false);
    EXPECT_EQ(cache.size(), 2u);
    cache.release(c, true);
    EXPECT_EQ(cache.size(), 0u) << "a forced release closes every idle handle";
}

TEST(CurlDescriptorCache, MisuseRaisesTheInternalNetworkError) {
    curl_descriptor_cache cache;
    curl_descriptor* d = cache.acquire();
    cache.release(d, false);
    // The pointer is still valid because a plain release keeps the descriptor in the pool, but its
    // handle may be used only while it is locked.
    EXPECT_THROW(d->get_handle(), curl_descriptor_exception);
    EXPECT_THROW(cache.release(d, false), curl_descriptor_exception);
    try {
        d->unlock(0);
        FAIL();
    } catch (const vfs::transport_exception& e) {
        EXPECT_STREQ(e.what(), "Internal network error");
    }
    // The copy starts unlocked although its source is locked, and needs a lock of its own before
    // it gives out a handle. A second lock raises at once instead of waiting.
    curl_descriptor copy(*cache.acquire());
    EXPECT_FALSE(copy.is_locked());
    copy.lock();
    EXPECT_NE(copy.get_handle(), nullptr);
    EXPECT_THROW(copy.lock(), curl_descriptor_exception);
}

TEST(CurlDescriptorCache, ConcurrentTransfersNeverShareAHandle) {
    curl_descriptor_cache cache;
    std::vector<std::thread> threads;
    std::atomic<int> shared{0};
    std::mutex seen_mutex;
    std::set<CURL*> seen;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                curl_descriptor* d = cache.acquire();
                {
                    std::lock_guard<std::mutex> lock(seen_mutex);
                    // The set holds the handles in use at this moment, so a failed insert means
                    // another thread has the same one.
                    if (!seen.insert(d->get_handle()).second)
                        ++shared;
                }
                std::lock_guard<std::mutex> lock(seen_mutex);
                // The erase must come before the release. The other way round, another thread
                // could acquire the handle while it is still listed and be counted as sharing it.
                seen.erase(d->get_handle());
                cache.release(d, false);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, 0);
    // Eight threads hold at most eight handles at once, and 1600 acquires add no more because free
    // ones are reused.
    EXPECT_LE(cache.size(), 8u);
}

TEST(CurlQueue, PopWaitsForAllItAsksUntilTheQueueCloses) {
    curl_queue queue;
    const std::string hundred(100, 'x');
    ASSERT_EQ(queue.push(hundred.data(), hundred.size()), 100u);
    char buffer[1024];
    auto popped = std::async(std::launch::async, [&] { return queue.pop(buffer, sizeof buffer); });
    // Only 100 of the 1024 bytes asked for are there, so pop is still waiting when the 100
    // milliseconds are over.
    EXPECT_EQ(popped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    queue.close();
    EXPECT_EQ(popped.get(), 100u);
    EXPECT_EQ(std::string(buffer, 100), hundred);
    // Once a closed queue is drained, 0 tells the consumer that the data has ended.
    EXPECT_EQ(queue.pop(buffer, sizeof buffer), 0u);
    EXPECT_EQ(queue.push(hundred.data(), hundred.size()), 0u) << "a closed queue takes nothing, at once";
}

TEST(CurlQueue, BufferHoldsFourPiecesOfTheLargestSizeAndPushWaitsForRoom) {
    curl_queue queue;
    std::string block(64 * 1024, 'a');
    ASSERT_EQ(queue.push(block.data(), block.size()), block.size());
    // The first push of 64 KiB sets the capacity to four times its size.
    EXPECT_EQ(queue.capacity(), 256u * 1024);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(queue.push(block.data(), block.size()), block.size());
    // Full: the fifth piece waits until the consumer takes one.
    auto pushed = std::async(std::launch::async, [&] { return queue.push(block.data(), block.size()); });
    EXPECT_EQ(pushed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    std::vector<char> out(block.size());
    EXPECT_EQ(queue.pop(out.data(), out.size()), out.size());
    EXPECT_EQ(pushed.get(), block.size());
    // Three pieces were left after the pop and the waiting one makes four, so the queue is full
    // again.
    EXPECT_EQ(queue.size(), 4u * block.size());
    // A blocked producer is released by close.
    auto refused = std::async(std::launch::async, [&] { return queue.push(block.data(), block.size()); });
    // The push may or may not be waiting yet when close runs; it returns 0 either way, so no pause
    // is needed.
    queue.close();
    EXPECT_EQ(refused.get(), 0u);
}

TEST(CurlQueue, BytesArriveInOrderBetweenTwoThreads) {
    curl_queue queue;
    std::string sent;
    // i * 7 alone repeats after 256 bytes, and a block displaced by that much would look right;
    // the second term shifts the pattern.
    for (int i = 0; i < 200000; ++i)
        sent += static_cast<char>(i * 7 + i / 251);
    std::thread producer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 1000)
            queue.push(sent.data() + at, std::min<std::size_t>(1000, sent.size() - at));
        // pop waits for a full 4096 bytes until the queue closes. 200000 bytes make 48 such pops
        // and a rest of 3392, which would wait for ever without this close.
        queue.close();
    });
    std::string received;
    char buffer[4096];
    for (std::size_t n; (n = queue.pop(buffer, sizeof buffer)) != 0;)
        received.append(buffer, n);
    producer.join();
    EXPECT_EQ(received, sent);
}

class recording_callback : public data_stream_callback {
public:
    void on_download_progress(std::int64_t, std::int64_t) override { ++downloads; }
    void on_upload_progress(std::int64_t total, std::int64_t done) override {
        last_total = total;
        last_done = done;
    }
    bool on_error(int operation, std::exception_ptr) override {
        last_operation = operation;
        return true;
    }
    bool is_cancelled() override { return cancelled; }

    int downloads = 0;
    // No case reports -1, so a value left at -1 shows that the call did not arrive.
    std::int64_t last_total = -1;
    std::int64_t last_done = -1;
    int last_operation = 0;
    bool cancelled = false;
};

TEST(ChunkWrapper, ChunkProgressBecomesFileProgressInWholePercentOfTheChunk) {
    struct progress_case {
        std::int64_t base, length, file_total, total, done, expected;
    };
    // Expected is base plus length times the whole percent: 333 of 1000 is 33 %, and 33 % of 1000
    // on top of 5000 gives 5330. 2500 of 5000 is 50 %, so 4096 + 2048 = 6144.
    const progress_case cases[] = {
        {5000, 1000, 10000, 1000, 333, 5330},
        {5000, 1000, 10000, 0, 0, 5000},       // libcurl does not know the size yet
        {5000, 1000, 10000, 1000, 1000, 6000},  // done: the chunk's end
        {0, 3, 3, 3, 1, 0},                     // 33 % of three bytes is still none
        {4096, 4096, 8192, 5000, 2500, 6144},   // the request's total includes the form around the bytes
    };
    for (const progress_case& c : cases) {
        auto file = boost::make_shared<recording_callback>();
        data_stream_callback_chunk_wrapper wrapper(file, c.base, c.length, c.file_total);
        wrapper.on_upload_progress(c.total, c.done);
        EXPECT_EQ(file->last_total, c.file_total);
        EXPECT_EQ(file->last_done, c.expected) << c.base << " " << c.done;
        // Download progress stops at the wrapper, since a chunk upload has none to add to the
        // file's.
        wrapper.on_download_progress(10, 5);
        EXPECT_EQ(file->downloads, 0);
    }
}

TEST(ChunkWrapper, QuestionsAndCancellationPassThroughAndAnEmptyCallbackAnswersNo) {
    auto file = boost::make_shared<recording_callback>();
    data_stream_callback_chunk_wrapper wrapper(file, 0, 10, 10);
    EXPECT_TRUE(wrapper.on_error(7, nullptr));
    EXPECT_EQ(file->last_operation, 7);
    EXPECT_FALSE(wrapper.is_cancelled());
    file->cancelled = true;
    EXPECT_TRUE(wrapper.is_cancelled());

    data_stream_callback_chunk_wrapper empty(nullptr, 0, 10, 10);
    // Without a callback, progress is dropped and both questions answer false; the recording
    // callback's on_error answers true, so the two cannot be confused.
    empty.on_upload_progress(10, 10);
    EXPECT_FALSE(empty.on_error(1, nullptr));
    EXPECT_FALSE(empty.is_cancelled());
}

} // namespace
