// The service's end of \\.\pipe\ZETO: one thread waits for clients, one
// thread per client reads its single request and writes the answer.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/sync_broker.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

class PipeServer {
 public:
  // `log` takes a line for the log file; `now` gives monotonic seconds. Both
  // are called from the pipe's threads.
  PipeServer(svc::SyncBroker& broker, std::function<void(const std::string&)> log, std::function<svc::Seconds()> now);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  bool Start();
  // Ends every pipe thread; returns when they have ended.
  void Stop();

 private:
  void Listen(UniqueFileHandle pipe);
  void Serve(HANDLE pipe);
  void ReapEndedClients();
  UniqueFileHandle CreateInstance(bool first);

  svc::SyncBroker& broker_;
  std::function<void(const std::string&)> log_;
  std::function<svc::Seconds()> now_;
  UniqueKernelHandle stopEvent_;
  UniqueLocalMemory security_;  // the pipe's security descriptor
  std::thread listener_;
  std::mutex clientsMutex_;
  struct Client {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Client> clients_;
};

}  // namespace zeto::win
