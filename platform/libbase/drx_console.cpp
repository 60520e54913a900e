// Terminal facts and raw key reading for the console programs (termios, ioctl, poll).

#include "libbase/drx_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr unsigned char kEscapeKey = 27;

}  // namespace

int DRX_IsConsoleOutput() { return isatty(STDOUT_FILENO) == 1 ? 1 : 0; }

u32 DRX_GetConsoleWidth(u32 fallback) {
  winsize size = {};
  // The call can succeed and still report 0 columns, as on a pseudo-terminal whose size was never
  // set, so that case takes the fallback too.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return fallback;
}

struct DRX_ConsoleKeys::Saved {
  termios settings = {};
};

DRX_ConsoleKeys::DRX_ConsoleKeys() {
  // A job in the background must not change the terminal of the one in the foreground.
  if (isatty(STDIN_FILENO) != 1 || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  auto saved = std::make_unique<Saved>();
  if (tcgetattr(STDIN_FILENO, &saved->settings) != 0) return;
  termios raw = saved->settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both at 0, a read returns at once even when no byte is waiting.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Ownership moves only once the new settings are in force, so a non-null saved_ tells the
  // destructor and IsEscPressed that the mode was changed.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) saved_ = std::move(saved);
}

DRX_ConsoleKeys::~DRX_ConsoleKeys() {
  if (saved_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
}

int DRX_ConsoleKeys::IsEscPressed() {
  if (!saved_) return 0;
  int esc = 0;
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  // The zero timeout keeps this from waiting, and the loop goes on after an Esc so that the whole
  // queue is emptied.
  while (poll(&input, 1, 0) == 1 && (input.revents & POLLIN) != 0) {
    unsigned char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) break;
    if (key == kEscapeKey) esc = 1;
  }
  return esc;
}

int DRX_ReadSecretLine(std::string* line, size_t maxBytes) {
  if (line == nullptr) return 0;
  line->clear();
  termios saved = {};
  const bool hidden = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0 && [&saved] {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also discards input typed before the echo went off.
    return tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }();
  int ended = 0;
  int c = 0;
  while ((c = std::getchar()) != EOF) {
    // Set before the line-end test, so an empty line returns 1 while immediate end of input
    // returns 0.
    ended = 1;
    if (c == '\n') break;
    if (line->size() < maxBytes) line->push_back(static_cast<char>(c));
  }
  const bool failed = std::ferror(stdin) != 0;
  if (hidden) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (failed) line->clear();
  return ended && !failed ? 1 : 0;
}
