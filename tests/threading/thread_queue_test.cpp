#include "threading/thread_queue.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Counts constructions and destructions, so every test can prove that each object was either
// handed out or freed exactly once.
struct TCounted {
  static inline std::atomic<int> Made{0};
  static inline std::atomic<int> Freed{0};
  explicit TCounted(int AValue, std::function<void()> AOnFree = {})
      : Value(AValue), OnFree(std::move(AOnFree)) {
    ++Made;
  }
  ~TCounted() {
    ++Freed;
    if (OnFree) OnFree();
  }
  int Value;
  std::function<void()> OnFree;
};

std::mutex gLogLock;
QStringList gLog;

void CaptureLog(QtMsgType, const QMessageLogContext &AContext, const QString &AMessage) {
  if (QByteArray(AContext.category) != "corvella.log") return;
  std::lock_guard<std::mutex> guard(gLogLock);
  gLog << AMessage.section(',', 1);  // without the time stamp
}

class ThreadQueueTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    TCounted::Made = 0;
    TCounted::Freed = 0;
    std::lock_guard<std::mutex> guard(gLogLock);
    gLog.clear();
    FOldHandler = qInstallMessageHandler(CaptureLog);
  }
  void TearDown() override {
    qInstallMessageHandler(FOldHandler);
    EXPECT_EQ(TCounted::Made.load(), TCounted::Freed.load()) << "an object leaked";
  }
  static QStringList Log() {
    std::lock_guard<std::mutex> guard(gLogLock);
    return gLog;
  }
  static int Alive() { return TCounted::Made - TCounted::Freed; }
  using TQueue = TThreadQueue<TCounted>;
  static std::unique_ptr<TCounted> Item(int AValue) { return std::make_unique<TCounted>(AValue); }

  testsupport::TLogChannelOn FChannelOn;
  QtMessageHandler FOldHandler = nullptr;
};

TEST_P(ThreadQueueTest, FullRingDropsTheNewObjectAndGetsComeOutInOrder) {
  TQueue queue(100, GetParam());
  queue.SetName("FramePlayerQueue");
  EXPECT_FALSE(queue.Put(nullptr));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.Put(Item(i)));
  EXPECT_FALSE(queue.Put(Item(100)));
  EXPECT_EQ(Alive(), 100) << "the dropped object is freed, the queued ones stay";
  EXPECT_EQ(Log(),
            QStringList({"[Drop Frame: FramePlayerQueue] Put Item => not Null (W: 99 R: -1)"}));
  EXPECT_EQ(queue.Gap(), 100);

  for (int i = 0; i < 100; ++i) {
    auto item = queue.Get();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Value, i);
  }
  EXPECT_FALSE(queue.Get());
  EXPECT_EQ(queue.ReadIndex(), 99);
  EXPECT_EQ(queue.WriteIndex(), 99);
  EXPECT_EQ(Alive(), 0);

  // The ring goes round: sequence numbers keep growing, slots are reused.
  for (int round = 0; round < 250; ++round) {
    ASSERT_TRUE(queue.Put(Item(round)));
    ASSERT_TRUE(queue.Put(Item(round + 1000)));
    EXPECT_EQ(queue.Get()->Value, round);
    EXPECT_EQ(queue.Get()->Value, round + 1000);
  }
  EXPECT_EQ(queue.WriteIndex(), 599);
  EXPECT_EQ(queue.Gap(), 0);
}

TEST_P(ThreadQueueTest, EmptyGetLeavesIndicesAlone) {
  TQueue queue(4, GetParam());
  EXPECT_FALSE(queue.Get());
  EXPECT_EQ(queue.ReadIndex(), -1);
  EXPECT_EQ(queue.WriteIndex(), -1);
  EXPECT_EQ(queue.Gap(), 0);
}

TEST_P(ThreadQueueTest, BusyQueueTurnsTheOtherSideAwaySilently) {
  TQueue queue(10, GetParam());
  // An object whose destructor runs while ClearList is inside the queue and acts as the other
  // side: its Put is dropped and freed, its Get finds nothing, a nested clear does nothing.
  bool putResult = true, gotSomething = true;
  ASSERT_TRUE(queue.Put(std::make_unique<TCounted>(0, [&] {
    putResult = queue.Put(Item(99));
    gotSomething = queue.Get() != nullptr;
    queue.ClearList(0);
  })));
  ASSERT_TRUE(queue.Put(Item(1)));
  queue.ClearList(1);
  EXPECT_FALSE(putResult);
  EXPECT_FALSE(gotSomething);
  EXPECT_TRUE(Log().isEmpty()) << "a busy drop writes no log line";
  EXPECT_EQ(Alive(), 1);
  EXPECT_EQ(queue.Get()->Value, 1);
}

TEST_P(ThreadQueueTest, ClearListKeepsTheNewest) {
  struct Case {
    int waiting, remaind, left;
  } cases[] = {{5, 2, 2}, {5, 0, 0}, {5, -3, 0}, {5, 5, 5}, {5, 9, 5}, {0, 0, 0}};
  for (const auto &c : cases) {
    TQueue queue(8, GetParam());
    for (int i = 0; i < 3; ++i) queue.Put(Item(-1));  // start the ring off slot 0
    queue.ClearList(0);
    for (int i = 0; i < c.waiting; ++i) queue.Put(Item(i));
    queue.ClearList(c.remaind);
    EXPECT_EQ(queue.Gap(), c.left) << c.waiting << " " << c.remaind;
    EXPECT_EQ(Alive(), c.left);
    for (int i = c.waiting - c.left; i < c.waiting; ++i) EXPECT_EQ(queue.Get()->Value, i);
    EXPECT_FALSE(queue.Get());
  }
}

TEST_P(ThreadQueueTest, ClearGapDropsTheBacklogOnlyAboveTheLimit) {
  struct Case {
    int waiting, max, remaind, left;
    const char *line;
  } cases[] = {{51, 50, 0, 0, "[CLEAR CAP] : 51/50...0"},
               {50, 50, 0, 50, nullptr},
               {4, 3, 0, 0, "[CLEAR CAP] : 4/3...0"},
               {3, 3, 0, 3, nullptr},
               {60, 50, 2, 2, "[CLEAR CAP] : 60/50...2"}};
  for (const auto &c : cases) {
    {
      std::lock_guard<std::mutex> guard(gLogLock);
      gLog.clear();
    }
    TQueue queue(100, GetParam());
    for (int i = 0; i < c.waiting; ++i) queue.Put(Item(i));
    queue.ClearGap(c.max, c.remaind);
    EXPECT_EQ(queue.Gap(), c.left) << c.waiting;
    EXPECT_EQ(Alive(), c.left);
    EXPECT_EQ(Log(), c.line ? QStringList({c.line}) : QStringList()) << c.waiting;
  }
}

TEST_P(ThreadQueueTest, DestroyFreesEveryWaitingObject) {
  {
    TQueue queue(10, GetParam());
    for (int i = 0; i < 7; ++i) queue.Put(Item(i));
    queue.Get();  // handed out, freed here by its new owner
    EXPECT_EQ(Alive(), 6);
  }
  EXPECT_EQ(Alive(), 0);
}

TEST_P(ThreadQueueTest, QueueWithoutSlotsDropsEverything) {
  for (int size : {0, -5}) {
    TQueue queue(size, GetParam());
    EXPECT_FALSE(queue.Put(Item(1)));
    EXPECT_FALSE(queue.Get());
    queue.ClearGap(0, 0);
    EXPECT_EQ(queue.Size(), 0);
    EXPECT_EQ(Alive(), 0);
  }
}

// One producer and one consumer hammer the queue; the consumer also discards backlog and the
// producer clears now and then. Whatever happens, every object is taken or freed exactly once and
// the consumer sees objects in the order they were put.
TEST_P(ThreadQueueTest, ProducerAndConsumerStress) {
  // Drops are frequent here; their log lines are not the subject, so they are discarded.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  TQueue queue(64, GetParam());
  queue.SetName("Stress");
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0}, putOk{0};
  int made = 0;

  std::thread consumer([&] {
    int last = -1;
    int spins = 0;
    while (!stop.load() || queue.Gap() > 0) {
      if (auto item = queue.Get()) {
        EXPECT_GT(item->Value, last);
        last = item->Value;
        ++taken;
      }
      if (++spins % 97 == 0) queue.ClearGap(50, 0);
      if (spins % 1000 == 0) std::this_thread::yield();
      if (stop.load() && spins % 4096 == 0) break;  // a last busy clash must not hang the test
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    for (int k = 0; k < 256; ++k) {
      if (queue.Put(Item(made++))) ++putOk;
      if (made % 5003 == 0) queue.ClearList(10);
    }
    std::this_thread::yield();
  }
  stop = true;
  consumer.join();

  EXPECT_GT(taken.load(), 0);
  EXPECT_LE(taken.load(), putOk.load());
  EXPECT_EQ(TCounted::Made.load(), made);
  EXPECT_EQ(Alive(), queue.Gap()) << "only what still waits is alive";
}

INSTANTIATE_TEST_SUITE_P(ListLock, ThreadQueueTest, ::testing::Bool(),
                         [](const auto &AInfo) { return AInfo.param ? "Locked" : "Plain"; });

}  // namespace
