#include <gtest/gtest.h>

#include <string>

#include "support/unique_handle_win.h"

namespace zeto::win {
namespace {

UniqueKernelHandle NewEvent() { return UniqueKernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

TEST(UniqueHandle, ResetKeepsTheLastErrorOfTheCallThatMadeTheNewHandle) {
  // The pattern that needs it: reset(CreateX(...)), then GetLastError for CreateX.
  const std::wstring name = L"Local\\ZetoAdapterTest" + std::to_wstring(GetCurrentProcessId());
  const UniqueKernelHandle first(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(first);
  UniqueKernelHandle owner = NewEvent();
  owner.reset(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // Even a close that fails and sets an error of its own leaves the last error alone.
  UniqueKernelHandle broken(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x7FFFFFF0)));
  SetLastError(ERROR_FILE_NOT_FOUND);
  broken.reset();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(UniqueHandle, PutClosesWhatIsOwnedAndTakesTheOutParameter) {
  UniqueKernelHandle owner = NewEvent();
  const HANDLE first = owner.get();
  HANDLE* slot = owner.put();
  EXPECT_FALSE(owner);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(first, &flags));  // closed

  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), slot, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(owner);
  EXPECT_TRUE(GetHandleInformation(owner.get(), &flags));
}

}  // namespace
}  // namespace zeto::win
