/*
 * Tests SyncBroker, which links pipe clients and the service thread. Request registers a
 * subscriber and either starts a run, joins the current one or is rate-limited, and each start
 * calls the wake callback. The service thread claims a pending request with TakeRequest or begins
 * a scheduled run with BeginScheduled. PublishStatus and Finish then send messages to every
 * subscriber, which read them through Next with a timeout. Finish also stores the last outcome and
 * ends the run.
 */
#include <gtest/gtest.h>

#include <thread>

#include "service/sync_broker.h"

namespace zeto::svc {
namespace {

using namespace std::chrono_literals;

// A 0 ms timeout returns only what is already queued, so draining never blocks.
std::vector<Message> Drain(Subscriber& subscriber) {
  std::vector<Message> messages;
  while (auto message = subscriber.Next(0ms)) messages.push_back(*message);
  return messages;
}

TEST(SyncBroker, ARequestStartsOneRunThatStreamsStatusesAndTheOutcome) {
  int wakes = 0;
  // The wake callback counts how often the service thread would be woken.
  SyncBroker broker([&] { ++wakes; });
  auto client = std::make_shared<Subscriber>();
  EXPECT_EQ(broker.Request(client, 100), Admission::Started);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(broker.TakeRequest());
  // TakeRequest succeeds only once per run, so the thread cannot start the same request twice.
  EXPECT_FALSE(broker.TakeRequest());  // taken once
  broker.PublishStatus("Starte Anfrage");
  broker.PublishStatus("Verbindung beendet");
  const Outcome done{OutcomeKind::Success, "Letzter Abgleich am 1.2.2026 um 10:00:00"};
  broker.Finish(done);
  EXPECT_EQ(Drain(*client), (std::vector<Message>{StatusMessage("Starte Anfrage"), StatusMessage("Verbindung beendet"),
                                                  OutcomeMessage(done)}));
  EXPECT_EQ(broker.LastOutcome(), done);
  EXPECT_FALSE(broker.Running());
}

// Subscribers that join a run get the statuses published so far, then the rest as they arrive.
TEST(SyncBroker, ARequestWhileOneRunsJoinsItFromTheCurrentStatus) {
  SyncBroker broker;
  auto first = std::make_shared<Subscriber>();
  ASSERT_EQ(broker.Request(first, 100), Admission::Started);
  auto early = std::make_shared<Subscriber>();
  // Joining before TakeRequest still counts as joining the same run, not as a second start.
  EXPECT_EQ(broker.Request(early, 101), Admission::Joined);  // not yet taken by the thread
  ASSERT_TRUE(broker.TakeRequest());
  broker.PublishStatus("Starte Anfrage");
  auto late = std::make_shared<Subscriber>();
  EXPECT_EQ(broker.Request(late, 102), Admission::Joined);
  broker.PublishStatus("Verbindung beendet");
  broker.Finish({OutcomeKind::Failed, "Keine Daten erhalten"});
  EXPECT_EQ(Drain(*first).size(), 3u);
  EXPECT_EQ(Drain(*early).size(), 3u);
  // late joined after "Starte Anfrage" was published yet still receives it, followed by the rest.
  EXPECT_EQ(Drain(*late), (std::vector<Message>{StatusMessage("Starte Anfrage"), StatusMessage("Verbindung beendet"),
                                                OutcomeMessage({OutcomeKind::Failed, "Keine Daten erhalten"})}));
}

// The 10 seconds count from the start of the last run: the run started at 1000 blocks 1009 but
// allows 1010.
TEST(SyncBroker, StartsAtMostOneRunPerTenSeconds) {
  SyncBroker broker;
  auto client = std::make_shared<Subscriber>();
  ASSERT_EQ(broker.Request(client, 1000), Admission::Started);
  ASSERT_TRUE(broker.TakeRequest());
  broker.Finish({OutcomeKind::Success, "ok"});
  // Counted from the start of the last run, scheduled runs included.
  EXPECT_EQ(broker.Request(std::make_shared<Subscriber>(), 1009), Admission::RateLimited);
  EXPECT_EQ(broker.Request(std::make_shared<Subscriber>(), 1010), Admission::Started);
  ASSERT_TRUE(broker.TakeRequest());
  broker.Finish({OutcomeKind::Success, "ok"});
  ASSERT_TRUE(broker.BeginScheduled(2000));
  broker.Finish({OutcomeKind::Success, "ok"});
  // The scheduled run started at 2000 blocks a client's request at 2005.
  EXPECT_EQ(broker.Request(std::make_shared<Subscriber>(), 2005), Admission::RateLimited);
  // A monotonic clock that went backwards (another boot) does not lock requests out.
  EXPECT_EQ(broker.Request(std::make_shared<Subscriber>(), 5), Admission::Started);
}

// A scheduled run begun while a request waits takes that request over and reports to its
// subscriber.
TEST(SyncBroker, AScheduledRunServesAWaitingRequestAndNeverOverlaps) {
  SyncBroker broker;
  auto client = std::make_shared<Subscriber>();
  ASSERT_EQ(broker.Request(client, 100), Admission::Started);
  EXPECT_TRUE(broker.BeginScheduled(100));
  // A second scheduled run cannot begin while one runs, and the request is no longer there to
  // take.
  EXPECT_FALSE(broker.BeginScheduled(200));
  EXPECT_FALSE(broker.TakeRequest());
  broker.Finish({OutcomeKind::Success, "ok"});
  // The client sees only the outcome, as the run published no statuses.
  EXPECT_EQ(Drain(*client), (std::vector<Message>{OutcomeMessage({OutcomeKind::Success, "ok"})}));
}

TEST(SyncBroker, HandsMessagesToAnotherThread) {
  SyncBroker broker;
  auto client = std::make_shared<Subscriber>();
  ASSERT_EQ(broker.Request(client, 1), Admission::Started);
  std::thread runner([&] {
    while (!broker.TakeRequest()) std::this_thread::yield();
    broker.PublishStatus("Starte Anfrage");
    broker.Finish({OutcomeKind::Success, "ok"});
  });
  std::vector<Message> received;
  while (received.size() < 2) {
    // Next blocks up to 5 s per call, so the loop waits for the other thread's two messages.
    if (auto message = client->Next(5s)) received.push_back(*message);
  }
  runner.join();
  EXPECT_EQ(received.back(), OutcomeMessage({OutcomeKind::Success, "ok"}));
  EXPECT_FALSE(client->Next(0ms));
}

}  // namespace
}  // namespace zeto::svc
