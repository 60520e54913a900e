// DRX_CmdTool: the base of a command-line tool. It parses "-word value" arguments into an
// options record (one field per option word, holding the value text) and gives the typed
// lookups every word handler uses. What a tool does with its options is its own Execute.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_ProcessLog;
class KRL_ProcManager;

// Longest option word, in bytes (the command words sit in 264-byte buffers).
inline constexpr u32 DRX_MAX_OPTION_WORD = 263;

// How a tool takes an option word (DRX_CmdTool::GetOptionKind).
enum class DRX_OptionKind : u8 {
  kUnknown,  // not a word of the tool: the command line is refused
  kFlag,     // presence only: the argument after it is never its value, "-word=value" is refused
  kValue,    // the argument after it is its value unless it is an option word itself
};

// The progress line of a followed run on standard output. On a terminal each Show rewrites
// the line in place (DRX_CmdTool::BuildProgressStep, within the terminal's width); into a
// file or a pipe it writes nothing, so that only the caller's plain lines reach them (no
// backspaces in a cron mail or a saved log). Used by one thread.
class DRX_ProgressLine {
 public:
  DRX_ProgressLine();
  DRX_ProgressLine(const DRX_ProgressLine&) = delete;
  DRX_ProgressLine& operator=(const DRX_ProgressLine&) = delete;

  // Whether the line is drawn (standard output is a terminal).
  bool Animates() const { return animate_; }
  // Shows `text` over what the line held; nothing when it does not animate.
  void Show(const std::string& text);
  // Blanks the line, the cursor at its start; nothing when it does not animate.
  void Clear() { Show(""); }
  // The text of a last line that ends the progress (the caller prints it with its line end):
  // on a terminal it is drawn over the progress, elsewhere it is the text alone (control
  // characters shown as "?").
  std::string Last(const std::string& text);

 private:
  const bool animate_;
  const size_t max_width_;
  size_t width_ = 0;  // what the line shows now
};

// What a refusal of a keyword value adds so that it names the valid ones: " (accepted: A, B,
// C)" with the keywords in the given order.
std::string DRX_AcceptedKeywords(const std::vector<std::string>& keywords);

// Command-line syntax accepted by ParseCommandLine:
//  - an option word is an argument that starts with "-" followed by a letter or "_"; the
//    word (the text after the dash) holds letters, digits and "_" only and is case-sensitive;
//  - the argument after an option word of kind kValue is its value unless it is an option
//    word itself, so "-streams -3" gives -streams the value "-3"; "-word=value" gives a value
//    that starts with a dash and a letter ("-password=-secret");
//  - a word given without a value holds an empty value;
//  - refused (the reason is printed, the options record stays empty): an argument that is
//    neither an option word nor the value of one ("Unexpected command line argument - %s"),
//    a word the tool does not know, a malformed word or one that starts with two dashes
//    ("Unknown option - %s", the argument as typed up to its "="), a too long word, a value
//    given to a kFlag word, and a word given twice (which of two values was meant cannot be
//    known).
class DRX_CmdTool : public DRX_Object {
 public:
  explicit DRX_CmdTool(const char* toolName);
  // Copies the validity, the tool name and the options record's content.
  DRX_CmdTool(const DRX_CmdTool& other);
  DRX_CmdTool& operator=(const DRX_CmdTool& other);
  ~DRX_CmdTool() override;

  // Parses argv[1..argc-1] into the options record (replacing what it held). The overload
  // with a list also gives, for each option word in command-line order, an item named by
  // the word whose value is its position in argv. 1 on success; 0 after printing why.
  virtual int ParseCommandLine(int argc, char** argv, DRX_List<u32>* positions);
  virtual int ParseCommandLine(int argc, char** argv);
  // Runs the tool; nonzero on success.
  virtual int Execute(int argc, char** argv) = 0;
  // How the tool takes an option word (without its dash). The base takes every word, each
  // with a value; a tool with a fixed set of words refuses the others here.
  virtual DRX_OptionKind GetOptionKind(const std::string& word) const;

  // A fixed text for a process status code: "Error" (0, 24), "Ready" (1, 22, 23), "Idle"
  // (10), "Active" (11), "Paused" (12), "Canceled" (17), "INV" for any other code.
  static const char* GetStatusDescription(u32 status);

  // ---- console display of a process (the caller's thread; output on standard output) ----
  // Shows the progress of a started process until it ends: while its status is 11 the status
  // text (UpdateStatusString) is shown on one line, rewritten in place with backspaces when
  // standard output is a terminal; otherwise nothing is printed until the end. Esc on a
  // terminal's standard input or a stop signal cancels the run: SIGINT (Ctrl+C), SIGTERM and
  // SIGHUP are caught from the first call on for the rest of the process (drx_signal.h), and
  // the caller reads which came with DRX_GetStopRequest. A canceled run goes the one way of
  // every cancel: StopProcess(1), so nothing of it is committed. When the run ends,
  // StopProcess publishes its results (status, results record) and the last status text is
  // printed as one line. 1 when the run was published (also with errors, and after a
  // cancel, whose status text is printed); 0 when it failed or was aborted (status 0 or 24)
  // or StopProcess failed: its status text and process errors are then printed too.
  int DoProcess(KRL_ProcManager* process);
  // Prints a results record: one "%-30s - %s" line per field (a field without a value shows
  // its name alone); child records are printed below their name, indented. 0 for null.
  int ShowResults(DRX_ConfigObj* results);
  // Prints the errors of a process log: "\n%u Sync Error(s):\n\n", then one line per listed
  // operation (date, time, object, description) and the count of errors not listed. Nothing
  // for a log without errors. 0 for null.
  int ShowProcessErrors(DRX_ProcessLog* log);
  // One step of the console progress line: backspaces back over the previous text (shown
  // `previousWidth` characters wide), the new text cut to `maxWidth` bytes (backspaces do not
  // go back over a wrapped line), then blanks and backspaces over what the previous text had
  // beyond it. The width of what is now shown goes into *width.
  static std::string BuildProgressStep(size_t previousWidth, const std::string& text, size_t* width,
                                       size_t maxWidth = 79);

  const char* GetToolName() const { return tool_name_.c_str(); }
  DRX_ConfigObj* GetOptions() { return &options_; }

  // ---- option lookups (the options record's own GetField works as well) ----
  // 1 when the word was given, with or without a value.
  int IsOption(const char* word);
  // 1 when the word was given; *value receives its value (empty when none followed it).
  int GetOption(const char* word, std::string* value);
  // As GetOption, with the value cut to fewer than `size` bytes on a UTF-8 character
  // boundary: the option texts that sit in fixed buffers of `size` bytes (names: 260).
  int GetOptionText(const char* word, std::string* value, u32 size);
  // For values that name something (paths, command or configuration names), where a cut
  // value could name something else: 1 when the word was given and its value is shorter
  // than `size` bytes; a longer value is refused with the message "The value of -%s is too
  // long (at most %u bytes).\n" (*tooLong, optional, is then 1) and *value is left empty.
  int GetOptionValue(const char* word, std::string* value, u32 size, int* tooLong = nullptr);
  // Numbers: 1 when the word was given with a value that reads as a number of the type
  // (decimal); otherwise 0 and *value is unchanged.
  int GetOption(const char* word, u32* value);
  int GetOption(const char* word, u16* value);
  int GetOption(const char* word, int* value);

 private:
  int AddOption(const std::string& word, const char* value, u32 position, DRX_List<u32>* positions);

  std::string tool_name_;  // at most DRX_MAX_NAME - 1 bytes
  DRX_ConfigObj options_{"Options"};
};
