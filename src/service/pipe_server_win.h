// The service's end of \\.\pipe\ZETO: one thread takes the pipe's name (again
// and again while another program holds it) and keeps several instances
// waiting for clients; each admitted client gets a thread of its own that
// reads its single request and writes the answer.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/pipe_guard.h"
#include "service/service_events.h"
#include "service/sync_broker.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

class PipeServer {
 public:
  // `log` takes a line for the log file; `now` gives monotonic seconds;
  // `events` takes what an administrator should see in the event log (a
  // program holding the pipe's name). All are called from the pipe's threads.
  PipeServer(svc::SyncBroker& broker, std::function<void(const std::string&)> log, std::function<svc::Seconds()> now,
             svc::EventSink& events);
  // The same, reporting to an event sink of its own (OpenServiceEvents()).
  PipeServer(svc::SyncBroker& broker, std::function<void(const std::string&)> log, std::function<svc::Seconds()> now);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Starts the listener, which creates the pipe as soon as its name is free.
  // False only when the listener could not be prepared.
  bool Start();
  // Ends every pipe thread; returns when they have ended.
  void Stop();

 private:
  struct Listening;
  void Listen();
  void Listen(UniqueFileHandle first);
  bool StartConnect(Listening& slot);
  void Accept(Listening& slot);
  void Serve(HANDLE pipe);
  void LogRefusal(svc::Refusal kind);
  void ReportNameTaken();
  void ReapEndedClients();
  UniqueFileHandle CreateInstance(bool first);

  svc::SyncBroker& broker_;
  std::function<void(const std::string&)> log_;
  std::function<svc::Seconds()> now_;
  std::unique_ptr<svc::EventSink> ownEvents_;  // where no sink was given
  svc::EventSink& events_;
  UniqueKernelHandle stopEvent_;
  UniqueLocalMemory security_;  // the pipe's security descriptor
  svc::ConnectionLimits limits_;
  svc::RefusalSummary refusals_;
  std::thread listener_;
  std::mutex clientsMutex_;
  struct Client {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Client> clients_;
};

}  // namespace zeto::win
