/*
 * Posts signals and quit requests to a GtkLoop from other threads, then runs the loop on the
 * test's own thread. Everything is posted before run(), so the tests need no timing: the loop
 * works through what is waiting, in order, until a quit ends it.
 */
#include "frontend/gtk/gtk_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tallyhawk {
namespace {

TEST(GtkLoop, SignalsFromManyThreadsRunOnTheLoopThreadInOrderThenTheQuit) {
  GtkLoop loop;
  const auto loop_thread = std::this_thread::get_id();
  int statuses = 0, elsewhere = 0;
  std::vector<int> order;
  loop.set_handler(WakeSignal::status, [&] {
    ++statuses;
    if (std::this_thread::get_id() != loop_thread) ++elsewhere;
  });
  // Records the count seen at this moment: 4 threads times 500 posts gives 2000 only if every
  // status ran before the update.
  loop.set_handler(WakeSignal::update, [&] { order.push_back(statuses); });
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&loop] {
      for (int i = 0; i < 500; ++i) loop.post(WakeSignal::status);
    });
  for (auto& t : posters) t.join();
  loop.post(WakeSignal::update);
  loop.post(WakeSignal::signed_in);  // no handler: nothing happens
  loop.quit();                       // before the loop runs: it still ends it
  loop.post(WakeSignal::status);     // after the quit: not run
  loop.run();
  EXPECT_EQ(statuses, 2000);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(order, std::vector<int>{2000});
}

TEST(GtkLoop, AQuitRequestEndsTheLoopOnlyWhenTheDecisionSaysSo) {
  GtkLoop loop;
  std::vector<int> asked;
  loop.set_quit_request_handler([&](int kind) {
    asked.push_back(kind);
    return kind == 2;
  });
  int after = 0;
  loop.set_handler(WakeSignal::status, [&] { ++after; });
  // The loop goes on after request 1 is declined, so the first status runs; request 2 ends it
  // before the second.
  std::thread([&loop] {
    loop.post_quit_request(1);
    loop.post(WakeSignal::status);
    loop.post_quit_request(2);
    loop.post(WakeSignal::status);
  }).join();
  loop.run();
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace tallyhawk
