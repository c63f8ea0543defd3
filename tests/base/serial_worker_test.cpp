#include "base/serial_worker.hpp"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(SerialWorker, RunsJobsOneAtATimeInOrder) {
    std::vector<int> ran;
    SerialWorker worker;
    for (int i = 0; i < 100; ++i) {
        worker.wait_until_free();
        worker.post([&ran, i] { ran.push_back(i); });
    }
    worker.wait_all();
    std::vector<int> expected;
    for (int i = 0; i < 100; ++i) expected.push_back(i);
    EXPECT_EQ(ran, expected);
}

// A failure is not lost: every later wait reports it, and nothing more runs.
TEST(SerialWorker, KeepsTheFirstFailureAndDropsLaterJobs) {
    SerialWorker worker;
    worker.post([] { throw std::runtime_error("disk full"); });
    EXPECT_THROW(worker.wait_all(), std::runtime_error);
    bool ran = false;
    worker.post([&ran] { ran = true; });
    try {
        worker.wait_until_free();
        ADD_FAILURE() << "the failure was forgotten";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_THROW(worker.wait_all(), std::runtime_error);
    EXPECT_FALSE(ran);
}

TEST(SerialWorker, DestroyedWithAJobQueuedEndsCleanly) {
    int ran = 0;
    {
        SerialWorker worker;
        worker.post([&ran] { ++ran; });
        worker.wait_until_free();
        worker.post([&ran] { ++ran; });
    }
    // The running job finishes; the queued one may be dropped, never half run.
    EXPECT_GE(ran, 1);
    EXPECT_LE(ran, 2);
}

}  // namespace
}  // namespace korvane
