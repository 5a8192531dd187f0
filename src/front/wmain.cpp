// The entry of plyx.exe: the command line as UTF-16, split by the C
// runtime's rules, handed on as UTF-8.
#include <memory>
#include <string>
#include <vector>

#include "front/driver.h"
#include "platform/platform.h"
#include "platform/win32/unicode.h"

// The mingw-w64 start-up code expands wildcards in the command line unless
// told not to; plyx takes patterns such as *.001 literally.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i)
    arguments.push_back(plyx::win32::Narrow(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  std::unique_ptr<plyx::Platform> platform =
      plyx::CreateNativePlatform(argc, pointers.data());
  plyx::SetPlatform(platform.get());
  plyx::RunPlyx();
}
