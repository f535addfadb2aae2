// The tests' main on Windows. A test program leaves without any exit work at all, neither the C
// runtime's nor the libraries' detach handlers: threads a test left running on purpose (a detached
// worker, a thread ended by the panic handler, WinHTTP's own) can otherwise hold the process's exit
// under Wine for good.

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);
}
