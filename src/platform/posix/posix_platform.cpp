// The POSIX platform's own start: its clock, and the state a process must
// be in before anything runs. Its other methods live in the rooms named in
// posix_platform.h.
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace plyx {
namespace posix {

namespace {

// The monotonic clock in milliseconds, asked of the C library directly (a
// join reads it twice for every part). Linux's coarse clock is read from
// memory the kernel keeps, where the fine one reads the CPU's counter and
// scales it: a seventh of the cost, for a clock that moves in steps of a
// few milliseconds. Windows' tick count, the clock this one stands in for,
// moves in steps of 10 to 16, and no time shown is finer than a second.
#ifdef CLOCK_MONOTONIC_COARSE
constexpr clockid_t kMonotonicClock = CLOCK_MONOTONIC_COARSE;
#else
constexpr clockid_t kMonotonicClock = CLOCK_MONOTONIC;
#endif

int64_t MonotonicMilliseconds() {
  struct timespec now;
  ::clock_gettime(kMonotonicClock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

PosixPlatform::PosixPlatform(int argc, char** argv)
    : StdioPlatform(argc, argv),
      start_(MonotonicMilliseconds()),
      stdout_is_terminal_(::isatty(STDOUT_FILENO) == 1) {
  // A terminal gets its tabs as blanks; a file or a pipe the text as is.
  if (!stdout_is_terminal_) {
    verbatimOut_ = &held_;
    verbatimBlock_ = kHeldForFile;
  }
}

// A run that returns from main instead of ending through Exit still shows
// all it printed.
PosixPlatform::~PosixPlatform() { WriteHeld(); }

int32_t PosixPlatform::ClockMilliseconds() {
  return static_cast<int32_t>(
      static_cast<uint32_t>(MonotonicMilliseconds() - start_));
}

}  // namespace posix

namespace {

// A standard stream closed at the start would be taken by the first file
// opened, and the console's text would go into a result.
void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  OpenClosedStandardStreams();
  // A write beyond the file size limit, or to a pipe that was closed, fails
  // and is reported like any other failed write; neither ends the run.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<posix::PosixPlatform>(argc, argv);
}

}  // namespace plyx
