#include <memory>

#include "front/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::unique_ptr<plyx::Platform> platform =
      plyx::CreateNativePlatform(argc, argv);
  plyx::SetPlatform(platform.get());
  plyx::RunPlyx();
}
