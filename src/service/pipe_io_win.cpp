/*
 * Wraps each ReadFile or WriteFile on an overlapped pipe handle in an OverlappedIo, whose event
 * Wait blocks on, together with a stop event when one is given.
 */
#include "service/pipe_io_win.h"

namespace zeto::win {

OverlappedIo::OverlappedIo() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// The event is manual-reset: a signal left over from the last operation would end the next wait at
// once.
OVERLAPPED& OverlappedIo::Fresh() {
  ResetEvent(event_.get());
  data_ = OVERLAPPED{};
  data_.hEvent = event_.get();
  return data_;
}

PipeIo OverlappedIo::Wait(HANDLE pipe, BOOL started, DWORD& transferred, DWORD timeoutMs, HANDLE stop) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return PipeIo::Failed;
  if (!started) {
    HANDLE events[2] = {event_.get(), stop};
    const DWORD which = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeoutMs);
    if (which != WAIT_OBJECT_0) {
      // Cancelling, then waiting for the result with TRUE, ensures the system no longer uses the
      // buffer or data_ once this returns.
      CancelIo(pipe);
      GetOverlappedResult(pipe, &data_, &transferred, TRUE);
      return stop && which == WAIT_OBJECT_0 + 1 ? PipeIo::Stopped : PipeIo::TimedOut;
    }
  }
  return GetOverlappedResult(pipe, &data_, &transferred, FALSE) ? PipeIo::Done : PipeIo::Failed;
}

PipeIo ReadPipe(HANDLE pipe, void* buffer, DWORD size, DWORD& received, DWORD timeoutMs, HANDLE stop) {
  OverlappedIo io;
  const BOOL started = ReadFile(pipe, buffer, size, nullptr, &io.Fresh());
  return io.Wait(pipe, started, received, timeoutMs, stop);
}

PipeIo WritePipe(HANDLE pipe, const void* data, DWORD size, DWORD timeoutMs, HANDLE stop) {
  OverlappedIo io;
  DWORD written = 0;
  const BOOL started = WriteFile(pipe, data, size, nullptr, &io.Fresh());
  const PipeIo result = io.Wait(pipe, started, written, timeoutMs, stop);
  return result == PipeIo::Done && written != size ? PipeIo::Failed : result;
}

}  // namespace zeto::win
