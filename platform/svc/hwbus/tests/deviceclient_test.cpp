/*
 * Runs driver services and their clients within one process, with clients blocking on threads of
 * their own while the test marks the service ready or closes it. The cases cover an answer given
 * at once, one held back, a time-out followed by a new connection, and a service that ends early.
 * Each test takes a fresh name, so none meets a channel left by another.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <vector>
#include <chrono>
#include <string>
#include <thread>

#include "svc/hwbus/deviceclient.h"

namespace {
Ref<String> uniqueName(const char* tag) {
  static std::atomic<u32> n{0};
  // The process id keeps test programs running at the same time apart, the counter the names
  // within one: tag "none" in process 1234 starts as "HWBnone1234_0".
  std::string s = std::string("HWB").append(tag).append(std::to_string(getpid())).append("_");
  return S(s.append(std::to_string(n.fetch_add(1))).c_str());
}

// A served name with one client connected to it.
struct Served {
  // name must stay declared before service, whose initialiser uses it. The client stays null when
  // the service failed, so a test need only check the client.
  explicit Served(const char* tag) : name(uniqueName(tag)), service(DeviceService::create(name)) {
    if (service) client = DeviceClient::create(name, 0);
  }
  Ref<String> name;
  Ref<DeviceService> service;
  Ref<DeviceClient> client;
};

double secondsOf(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

TEST(DeviceClient, ANameNobodyServesFailsAtOnce) {
  Ref<String> name = uniqueName("none");
  Ref<DeviceClient> c;
  double s = secondsOf([&] { c = DeviceClient::create(name, 0); });
  EXPECT_FALSE(c);
  EXPECT_LT(s, 0.5);
  EXPECT_FALSE(DeviceClient::create(nullptr, 0));
  EXPECT_FALSE(DeviceClient::create(S("a/b"), 0));
  EXPECT_FALSE(DeviceService::create(S("..")));
}

TEST(DeviceClient, AReadyServiceAnswersAtOnce) {
  Ref<String> name = uniqueName("ready");
  Ref<DeviceService> svc = DeviceService::create(name);
  ASSERT_TRUE(svc);
  EXPECT_FALSE(DeviceService::create(name)) << "a name is served once";
  svc->setReady();
  Ref<DeviceClient> c = DeviceClient::create(name, 0);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->wait(100000));
  EXPECT_TRUE(c->wait(100000)) << "ready stays ready";
}

TEST(DeviceClient, AWaiterIsAnsweredWhenTheDriverGetsReady) {
  Served s("later");
  ASSERT_TRUE(s.client);
  Ref<DeviceService> svc = s.service;
  Ref<DeviceClient> c = s.client;
  std::atomic<bool> answered{false};
  bool result = false;
  std::thread waiter([&] {
    // result is a plain bool: it is written before the thread ends and read only after the join.
    result = c->wait(kInfinite);
    answered = true;
  });
  // Gives the waiter time to send its request. A slower waiter does not break the test, as
  // answered is then still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(answered.load()) << "no answer before the service is ready";
  svc->setReady();
  waiter.join();
  EXPECT_TRUE(result);
}

TEST(DeviceClient, AWaitTimesOutAndALaterWaitConnectsAgain) {
  Served s("timeout");
  ASSERT_TRUE(s.client);
  Ref<DeviceService> svc = s.service;
  Ref<DeviceClient> c = s.client;
  EXPECT_FALSE(c->wait(50));
  // The timed-out request is still parked in the service, so setReady answers it too; the next
  // wait connects anew and is answered from ready_.
  svc->setReady();
  EXPECT_TRUE(c->wait(100000));
}

TEST(DeviceClient, AServiceEndedBeforeReadyAnswersNotReady) {
  Served s("ended");
  ASSERT_TRUE(s.client);
  Ref<DeviceService> svc = s.service;
  Ref<DeviceClient> c = s.client;
  // Starts as true, so only the outcome of wait can make it false.
  bool result = true;
  std::thread waiter([&] { result = c->wait(kInfinite); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  svc->close();
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(DeviceClient::create(s.name, 0)) << "the name is gone";
  // Released without close: the name goes with the last reference.
  Ref<String> other = uniqueName("released");
  Ref<DeviceService> s2 = DeviceService::create(other);
  ASSERT_TRUE(s2);
  // The service's thread holds a bare pointer, not a count, so this releases the last reference
  // and the destructor runs close.
  s2 = nullptr;
  EXPECT_FALSE(DeviceClient::create(other, 0));
}

TEST(DeviceClient, ManyClientsWaitTogether) {
  Ref<String> name = uniqueName("many");
  Ref<DeviceService> svc = DeviceService::create(name);
  ASSERT_TRUE(svc);
  std::atomic<u32> ready{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i)
    waiters.emplace_back([&] {
      // One client for each thread, since a DeviceClient serves one thread at a time.
      Ref<DeviceClient> c = DeviceClient::create(name, 0);
      if (c && c->wait(kInfinite)) ++ready;
    });
  // Lets requests gather in the list. A thread that comes later finds the service ready and is
  // answered at once, so the count of 8 does not depend on timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  svc->setReady();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(ready.load(), 8u);
}
