// The console of a command-line program: whether standard output is a terminal and how wide
// it is, and the keys typed on a terminal's standard input (Esc cancels a run). Output itself
// goes through stdio; the stop signals are drx_signal.h's.
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_types.h"

// 1 when standard output is a terminal (progress may be drawn in place).
int DRX_IsConsoleOutput();
// The number of columns of the terminal on standard output; `fallback` when standard output
// is no terminal or its size cannot be read.
u32 DRX_GetConsoleWidth(u32 fallback);

// Reads one line from standard input, without its line end, for a secret typed by the user:
// when standard input is a terminal its echo is off while the line is typed (a line end is
// printed after it). Bytes beyond `maxBytes` are read and dropped. 0 at the end of input
// before any byte or on a read error (*line is then empty).
int DRX_ReadSecretLine(std::string* line, size_t maxBytes);

// While the object lives, a terminal on standard input whose foreground this process is
// reads key by key without echo, so that a key counts without Enter; the terminal's settings
// are put back when the object goes. Standard input that is no terminal, or a terminal of
// another foreground job, is left alone and gives no keys. Used by one thread.
class DRX_ConsoleKeys {
 public:
  DRX_ConsoleKeys();
  ~DRX_ConsoleKeys();
  DRX_ConsoleKeys(const DRX_ConsoleKeys&) = delete;
  DRX_ConsoleKeys& operator=(const DRX_ConsoleKeys&) = delete;

  // 1 when Esc is among the keys typed since the last call; never waits. The other keys
  // are dropped.
  int IsEscPressed();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;  // the terminal settings to put back; null when none were changed
};
