// Calls a worker thread hands to the thread of a QObject. Under
// ThreadSanitizer the first test is also the check that what the worker wrote
// before posting is seen as ordered before the call: the worker is joined only
// after every call ran.
#include "platform/handover.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

TEST(PostCall, RunsOnTheReceiversThreadInOrderWithWhatTheWorkerWroteBefore) {
    QObject receiver;
    std::vector<std::string> seen;
    int offThread = 0;
    std::thread worker([&receiver, &seen, &offThread] {
        for (int i = 0; i < 40; ++i) {
            std::string text(500, char('a' + i % 26));  // written on this thread, read on the other
            PostCall(&receiver, [&receiver, &seen, &offThread, text = std::move(text)] {
                if (QThread::currentThread() != receiver.thread())
                    ++offThread;
                seen.push_back(text);
            });
        }
    });
    for (QDeadlineTimer deadline(30000); seen.size() < 40 && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();

    ASSERT_EQ(seen.size(), 40u);
    EXPECT_EQ(offThread, 0);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(seen[size_t(i)], std::string(500, char('a' + i % 26))) << "call " << i;
}

TEST(PostCall, ACallForAReceiverDestroyedFirstIsDroppedWithWhatItHolds) {
    auto receiver = std::make_unique<QObject>();
    auto held = std::make_shared<int>(7);
    bool ran = false;
    std::thread worker([&receiver, &ran, held] { PostCall(receiver.get(), [&ran, held] { ran = true; }); });
    worker.join();
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1);
}
