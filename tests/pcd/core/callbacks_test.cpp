/*
 * Exercises the progress and abort callbacks of an image record, calling PCDdoCallbacks directly
 * instead of reading a picture. The callbacks write into log structures passed as their data
 * pointer, which the tests then inspect. Progress is tracked in each image's record, while the
 * time of the last abort question sits in toolkitState and is shared by all images.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "pcd/core/bare_image.h"
#include "pcd/core/toolkit_state.h"

namespace {

using ir::pcd::test::BareImage;

struct ProgressLog {
  std::vector<int32_t> percents;
  int32_t lastTotal = 0;
};

int32_t logProgress(int32_t percent, int32_t total, void *data) {
  auto *log = static_cast<ProgressLog *>(data);
  log->percents.push_back(percent);
  log->lastTotal = total;
  return 0;
}

struct AbortState {
  int calls = 0;
  // Any test that sets this to 1 makes PCDdoCallbacks return pcdAborted once the question is
  // asked.
  uint8_t answer = 0;
};

uint8_t countAbort(void *data) {
  auto *state = static_cast<AbortState *>(data);
  ++state->calls;
  return state->answer;
}

TEST(DoCallbacks, ProgressRunsInStepsOfThreeThenReportsOneHundred) {
  BareImage image{std::span<const uint8_t>{}};
  ProgressLog log;
  ASSERT_EQ(PCDsetProgress(image.handle(), logProgress, &log), pcdSuccess);
  image.record().progressStep = 2048;
  for (int i = 0; i < 33; ++i) ASSERT_EQ(PCDdoCallbacks(image.handle()), pcdSuccess);

  ASSERT_EQ(log.percents.size(), 33u);
  // Each step of 2048 counts as 3 percent. After 31 calls the sum is 63488, still under the limit,
  // and the report is 93; call 32 reaches 65536 and jumps to 100.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(log.percents[static_cast<size_t>(i)], 3 * (i + 1));
  EXPECT_EQ(log.percents[31], 100);  // 32 x 2048 passes 0xFFFE
  EXPECT_EQ(log.percents[32], 100);
  EXPECT_EQ(log.lastTotal, 100);
  EXPECT_EQ(image.record().progressStep, 0xFFFF);
  EXPECT_EQ(image.record().progressAccumulator, 100);

  // A null function switches reporting off, so the log must not grow.
  ASSERT_EQ(PCDsetProgress(image.handle(), nullptr, nullptr), pcdSuccess);
  EXPECT_EQ(PCDdoCallbacks(image.handle()), pcdSuccess);
  EXPECT_EQ(log.percents.size(), 33u);
}

// Runs `body` within one wall-clock second, retrying when the second changed meanwhile.
template <typename Body>
void withinOneSecond(Body body) {
  // The body may run several times, so it has to reset its own counters and return whether the
  // counts came out as wanted.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const time_t before = time(nullptr);
    const bool done = body(before);
    if (done && time(nullptr) == before) return;
  }
  FAIL() << "the clock kept changing";
}

TEST(DoCallbacks, AbortIsAskedAtMostOncePerSecondOverAllImages) {
  BareImage first{std::span<const uint8_t>{}};
  BareImage second{std::span<const uint8_t>{}};
  AbortState a, b;
  ASSERT_EQ(PCDsetAbort(first.handle(), countAbort, &a), pcdSuccess);
  ASSERT_EQ(PCDsetAbort(second.handle(), countAbort, &b), pcdSuccess);

  withinOneSecond([&](time_t) {
    a.calls = b.calls = 0;
    ir::pcd::toolkitState.pcdLastTime = 0;  // never asked yet: the first call asks
    EXPECT_EQ(PCDdoCallbacks(first.handle()), pcdSuccess);
    EXPECT_EQ(PCDdoCallbacks(first.handle()), pcdSuccess);
    // The second image has never asked, yet stays silent because the first image's question
    // already used up this second.
    EXPECT_EQ(PCDdoCallbacks(second.handle()), pcdSuccess);
    return a.calls == 1 && b.calls == 0;
  });
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 0);

  // A time that differs from now, in either direction, asks again.
  b.answer = 1;
  // The time is set again before each call, since a question asked just before would suppress the
  // next one. Five seconds ahead still differs if the clock ticks in between.
  ir::pcd::toolkitState.pcdLastTime = time(nullptr) + 5;
  EXPECT_EQ(PCDdoCallbacks(second.handle()), pcdAborted);
  EXPECT_EQ(b.calls, 1);
  ir::pcd::toolkitState.pcdLastTime = 1;
  EXPECT_EQ(PCDdoCallbacks(second.handle()), pcdAborted);
  EXPECT_EQ(b.calls, 2);
  EXPECT_EQ(PCDdoCallbacks(nullptr), pcdBadParameter);
}

TEST(Callbacks, AreStoredWithTheirDataAndReportedBack) {
  BareImage image{std::span<const uint8_t>{}};
  ProgressLog log;
  AbortState state;
  ASSERT_EQ(PCDsetProgress(image.handle(), logProgress, &log), pcdSuccess);
  ASSERT_EQ(PCDsetAbort(image.handle(), countAbort, &state), pcdSuccess);

  PCDprogressFunction progress = nullptr;
  PCDabortFunction abort = nullptr;
  void *data = nullptr;
  ASSERT_EQ(PCDgetProgress(image.handle(), &progress, &data), pcdSuccess);
  EXPECT_EQ(progress, &logProgress);
  EXPECT_EQ(data, &log);
  ASSERT_EQ(PCDgetAbort(image.handle(), &abort, &data), pcdSuccess);
  EXPECT_EQ(abort, &countAbort);
  EXPECT_EQ(data, &state);

  // Both outputs are required: leaving out either the function or the data pointer is refused.
  EXPECT_EQ(PCDgetProgress(image.handle(), nullptr, &data), pcdBadParameter);
  EXPECT_EQ(PCDgetAbort(image.handle(), &abort, nullptr), pcdBadParameter);
  EXPECT_EQ(PCDsetAbort(nullptr, countAbort, nullptr), pcdBadParameter);
  EXPECT_EQ(PCDgetProgress(nullptr, &progress, &data), pcdBadParameter);
}

}  // namespace
