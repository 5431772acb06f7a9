// Overlapped reads, writes and connects on the pipe's handles, each waited
// for at most a time-out or until a stop event is set: neither end of the
// pipe may hang on a peer that stopped reading or writing.
#pragma once

#include <windows.h>

#include "support/unique_handle_win.h"

namespace zeto::win {

enum class PipeIo { Done, Failed, TimedOut, Stopped };

// An OVERLAPPED with an event of its own, made fresh for each operation.
class OverlappedIo {
 public:
  OverlappedIo();
  OverlappedIo(const OverlappedIo&) = delete;
  OverlappedIo& operator=(const OverlappedIo&) = delete;

  // For the next operation on the handle.
  OVERLAPPED& Fresh();
  // Waits for the operation started with Fresh(); `started` is what the call
  // that started it returned. A pending operation that times out or is
  // stopped is cancelled. After Failed, GetLastError tells why
  // (ERROR_MORE_DATA: a message longer than the buffer).
  PipeIo Wait(HANDLE pipe, BOOL started, DWORD& transferred, DWORD timeoutMs, HANDLE stop = nullptr);
  // Set when the operation has ended: for waiting on several at once.
  HANDLE Event() const { return event_.get(); }
  OVERLAPPED& Data() { return data_; }

 private:
  UniqueKernelHandle event_;
  OVERLAPPED data_{};
};

PipeIo ReadPipe(HANDLE pipe, void* buffer, DWORD size, DWORD& received, DWORD timeoutMs, HANDLE stop = nullptr);
// Done only when all of `data` was written.
PipeIo WritePipe(HANDLE pipe, const void* data, DWORD size, DWORD timeoutMs, HANDLE stop = nullptr);

}  // namespace zeto::win
