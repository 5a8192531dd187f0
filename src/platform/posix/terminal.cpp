// The console on POSIX: standard output as a terminal shows it, and single
// key presses read from /dev/tty in raw mode and echoed there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "platform/posix/fd.h"
#include "platform/posix/key_decoder.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/terminal_text.h"

namespace plyx::posix {
namespace {

// A wait longer than this after ESC means the Esc key itself; a terminal
// sends the rest of a sequence in the same write.
constexpr int kEscapeWaitMs = 50;
// Once a sequence has begun, its rest is awaited longer, so that a slow
// link cannot split it into keys that would be read as letters.
constexpr int kSequenceWaitMs = 1000;

// The signals that end the program while a terminal may be in raw mode;
// the mode is put back before they take effect.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal and mode to restore when a signal ends the program at a key
// prompt; set only while RawTerminal holds raw mode.
volatile sig_atomic_t g_rawFd = -1;
struct termios g_savedMode;

extern "C" void RestoreModeAndEnd(int signal) {
  if (g_rawFd >= 0) ::tcsetattr(g_rawFd, TCSANOW, &g_savedMode);
  // The handler was reset to the default on entry; once this returns, the
  // signal raised again ends the program as it would have.
  ::raise(signal);
}

// Raw mode on a terminal for as long as it lives.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    g_savedMode = saved_;
    g_rawFd = fd_;
    struct sigaction restore = {};
    restore.sa_handler = RestoreModeAndEnd;
    restore.sa_flags = SA_RESETHAND;
    sigemptyset(&restore.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&restore.sa_mask, sig);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      // A signal the program was started to ignore stays ignored.
      ::sigaction(kEndingSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) {
        ::sigaction(kEndingSignals[i], &restore, nullptr);
      }
    }
    struct termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP |
                                          INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps keys typed ahead of the prompt.
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (g_rawFd < 0) return;
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
    g_rawFd = -1;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  struct termios saved_;
  struct sigaction previous_[std::size(kEndingSignals)];
  bool active_ = false;
};

// 1 when a byte is waiting within `timeout_ms`, 0 when none came, -1 on
// failure.
int WaitForByte(int fd, int timeoutMs) {
  struct pollfd waiting = {fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&waiting, 1, timeoutMs);
    if (ready >= 0) return ready > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

// One byte, or -1 at end of input or on failure.
int ReadByte(int fd) {
  for (;;) {
    unsigned char byte;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got == 0 || errno != EINTR) return -1;
  }
}

// What the console shows for a key code: printable bytes as they are,
// control codes in caret form so they cannot drive the terminal.
std::string EchoText(int code, bool prefix) {
  if (prefix) return "~";  // 0 or 224 ahead of a scan code
  if (code == 0x7f) return "^?";
  if (code < 0x20) return {'^', static_cast<char>('@' + code)};
  return std::string(1, static_cast<char>(code));
}

// Reads the bytes of one key press from the raw terminal.
bool ReadKeyCodes(int tty, KeyCodes* codes) {
  KeyDecoder decoder;
  int byte = ReadByte(tty);
  if (byte < 0) return false;
  while (!decoder.Add(static_cast<uint8_t>(byte))) {
    const int waited = WaitForByte(
        tty, decoder.OnlyEscape() ? kEscapeWaitMs : kSequenceWaitMs);
    if (waited < 0) return false;
    if (waited == 0) break;
    byte = ReadByte(tty);
    if (byte < 0) return false;
  }
  *codes = decoder.Codes();
  return true;
}

UniqueFd OpenTerminal() {
  return UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
}

}  // namespace

void PosixPlatform::WriteOut(std::string_view text) {
  // Held until the program does something the user waits for (FlushOut):
  // a terminal then shows the same screen with one write where there were
  // four, and a file or a pipe gets its text from the C runtime's buffer
  // at the same moments as before.
  if (stdout_is_terminal_) {
    expanded_.clear();
    AppendExpandedTabs(expanded_, text, &column_);
    held_.Append(expanded_);
  } else {
    held_.Append(text);
  }
}

void PosixPlatform::PassOnOut() {
  // A file or a pipe gets the text through the C runtime's buffer, which
  // hands it on a block at a time anyway: it is passed on by the block
  // too (FlushOut leaves less than kHeldForFile held), not a few bytes at
  // every part.
  WriteHeld();
}

void PosixPlatform::WriteHeld() {
  if (held_.empty()) return;
  if (!stdout_is_terminal_) {
    std::fwrite(held_.data(), 1, held_.size(), stdout);
    held_.clear();
    return;
  }
  // One write for all of it; the C runtime would cut a line-buffered
  // terminal's text at its last line break.
  std::fflush(stdout);
  int error = 0;
  WriteAll(STDOUT_FILENO, held_.data(), held_.size(), &error);
  held_.clear();
}

int PosixPlatform::ReadKey() {
  if (pending_scan_code_ >= 0) return std::exchange(pending_scan_code_, -1);
  WriteHeld();
  std::fflush(stdout);
  const UniqueFd tty = OpenTerminal();
  if (!tty.valid()) return -1;
  KeyCodes codes;
  {
    RawTerminal raw(tty.get());
    if (!raw.active()) return -1;
    if (!ReadKeyCodes(tty.get(), &codes)) return -1;
    const std::string echo = EchoText(codes.first, codes.second >= 0);
    int error = 0;
    if (WriteAll(tty.get(), echo.data(), echo.size(), &error) != echo.size()) {
      return -1;
    }
  }
  pending_scan_code_ = codes.second;
  return codes.first;
}

void PosixPlatform::DiscardTypeAhead() {
  const UniqueFd tty = OpenTerminal();
  if (tty.valid()) ::tcflush(tty.get(), TCIFLUSH);
}

}  // namespace plyx::posix
