// Move-only owners for Windows handles. Each kind of handle names its invalid
// value and how it is closed in a small traits type.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <utility>

namespace zeto::win {

template <typename Traits>
class UniqueHandle {
 public:
  using type = typename Traits::type;

  UniqueHandle() noexcept : handle_(Traits::invalid()) {}
  explicit UniqueHandle(type handle) noexcept : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  type get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }

  type release() noexcept { return std::exchange(handle_, Traits::invalid()); }
  // Keeps the thread's last error: `owner.reset(CreateX(...))` followed by
  // GetLastError must see CreateX's error, not that of closing the old handle.
  void reset(type handle = Traits::invalid()) noexcept {
    const type old = std::exchange(handle_, handle);
    if (old != Traits::invalid()) {
      const DWORD lastError = GetLastError();
      Traits::close(old);
      SetLastError(lastError);
    }
  }
  // For functions that hand out a handle through an out-parameter: closes
  // what is owned and gives the address to fill.
  type* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  type handle_;
};

struct RegistryKeyTraits {
  using type = HKEY;
  static type invalid() noexcept { return nullptr; }
  static void close(type key) noexcept { RegCloseKey(key); }
};
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;

struct KernelHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return nullptr; }
  static void close(type handle) noexcept { CloseHandle(handle); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

// CreateFile reports failure with INVALID_HANDLE_VALUE instead of null.
struct FileHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type handle) noexcept { CloseHandle(handle); }
};
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;

struct IconTraits {
  using type = HICON;
  static type invalid() noexcept { return nullptr; }
  static void close(type icon) noexcept { DestroyIcon(icon); }
};
using UniqueIcon = UniqueHandle<IconTraits>;

template <typename GdiObject>
struct GdiObjectTraits {
  using type = GdiObject;
  static type invalid() noexcept { return nullptr; }
  static void close(type object) noexcept { DeleteObject(object); }
};
using UniqueFont = UniqueHandle<GdiObjectTraits<HFONT>>;
using UniqueBrush = UniqueHandle<GdiObjectTraits<HBRUSH>>;
using UniqueBitmap = UniqueHandle<GdiObjectTraits<HBITMAP>>;

struct LocalMemoryTraits {
  using type = HLOCAL;
  static type invalid() noexcept { return nullptr; }
  static void close(type memory) noexcept { LocalFree(memory); }
};
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits>;

struct ServiceHandleTraits {
  using type = SC_HANDLE;
  static type invalid() noexcept { return nullptr; }
  static void close(type handle) noexcept { CloseServiceHandle(handle); }
};
using UniqueServiceHandle = UniqueHandle<ServiceHandleTraits>;

}  // namespace zeto::win

namespace zeto::win {

struct MemoryDcTraits {
  using type = HDC;
  static type invalid() noexcept { return nullptr; }
  static void close(type dc) noexcept { DeleteDC(dc); }
};
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;

// A window's device context (the screen's for no window), released with it.
class WindowDc {
 public:
  explicit WindowDc(HWND window) noexcept : window_(window), dc_(GetDC(window)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  HDC get() const noexcept { return dc_; }
  explicit operator bool() const noexcept { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

}  // namespace zeto::win
