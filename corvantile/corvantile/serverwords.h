// What every server word of the utility shares: where the host, port, user name and password
// of a connection come from, the connect and login with their messages, secret options that
// may be typed on standard input, and the lookup of a server command by its name.
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_types.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/serverreasons.h"
#include "libcore/protocol/syncconnector.h"  // DRX_SplitHostPort

class DRX_CmdTool;
class DRX_SyncConfigUser;

// One word's connection to a server: connected and logged in; closed when it goes.
using DRX_ServerClient = std::unique_ptr<DRX_CorvantileInterface>;

// How long the connect of a server word may take (ms).
inline constexpr u32 DRX_SERVER_CONNECT_TIMEOUT = 2000;
// The environment variable that gives the password when -password is not given.
inline constexpr const char* DRX_PASSWORD_VARIABLE = "CORVANTILE_PASSWORD";
// The value of a secret option that asks for the secret on standard input.
inline constexpr const char* DRX_SECRET_FROM_INPUT = "-";

// Where a server word connects to and as whom.
struct tagDRX_SERVER_LOGIN {
  std::string host;
  u16 port = 0;
  std::string user;
  std::string password;
  // Both -user and -password were given on the command line with non-empty values (the
  // environment variable and the stored defaults do not count).
  int explicitCredentials = 0;
};

// The value of a secret option (-password, -user_password, -share_password, the password of
// -server_set_password), at most `size` - 1 bytes: as given, or for "-" one line read from
// standard input without echo on a terminal. 1 when the option was given (its value may be
// empty); 0 when it was not, or after "Cannot read the value of -<word> from standard
// input.\n" when the line cannot be read.
int DRX_ReadSecretOption(DRX_CmdTool* tool, const char* word, std::string* value, u32 size);

// -port of the server words, read whole: 1 with *port (0 when it is absent or 0, which
// counts as not given); 0 after "Port number is missing." or "Invalid port number - %s"
// for an empty value or one that is not a number of 0...65535.
int DRX_ReadPortOption(DRX_CmdTool* tool, u16* port);

// The cause of a failed connect (the error of DRX_CorvantileInterface::Connect) as an
// administrator reads it: "connection refused", "host not found", "not a Corvantile server"
// (the other end speaks no TLS or not this protocol), "the server's certificate has changed",
// "no answer within the time-out", "the server closed the connection", "the server closed the
// connection before answering: ..." (the desktop programs' text of it; a server with no free
// connection closes a new one unread), or the error's own text.
std::string DRX_DescribeConnectFailure(u32 error);

// Resolves the connection of a server word from the command line and `user`, the utility's
// connection profile. host: the caller's host when not empty (with its port, when it carries
// one, before every other source of the port), else -host, else ConnectHostName. port: -port when it is 1...65535,
// else ConnectControlPort when not 0, else the product's control port. user: -user when not
// empty, else ConnectUserName. password: -password (DRX_ReadSecretOption) when not empty,
// else CORVANTILE_PASSWORD when set and not empty, else ConnectPassword. 0 when a secret
// could not be read or -port is refused (after its message).
int DRX_ResolveServerLogin(DRX_CmdTool* tool, DRX_SyncConfigUser* user, const char* host,
                           tagDRX_SERVER_LOGIN* login);

// Numbers of the server words are read whole: decimal digits only (no sign, blank, "0x" or
// trailing text), within [low, high]. 1 with *value when `text` is such a number.
int DRX_ParseWholeNumber(const std::string& text, u32 low, u32 high, u32* value);
// A number option of a server word, read with DRX_ParseWholeNumber: 1 when the option is
// absent (*value unchanged) or holds such a number; otherwise 0 after the option's own
// refusal: `missing` (a plain line; null: `invalid` stands for it too) for an empty value,
// `invalid` (a template with the text as typed) for any other.
int DRX_ReadNumberOption(DRX_CmdTool* tool, const char* word, u32 low, u32 high, const char* missing,
                         const char* invalid, u32* value);

// Why the server refused a request (libcore/protocol/serverreasons.h): DRX_MarkServerLog
// before the request; after a refused request DRX_ShowServerReasons prints the reasons the
// server reported since the mark, one "Server: <text>" line each. The number of lines printed.
u32 DRX_ShowServerReasons(DRX_CorvantileInterface* client, u32 mark);

// The number of rows a server claims for a list that a word then asks for one request per row
// (`what`: "sync commands"): 1 when it is at most DRX_MAX_LIST_ROWS; else 0 after "The server
// claims <n> <what>; this client asks for at most 100000 rows of a list.", with no row asked.
int DRX_AcceptListCount(u32 count, const char* what);

// The id of the server's command `name`: 1 with *id; 0 after "Invalid command name - %s\n"
// when the server refused the lookup, silently when the request failed otherwise (its cause
// is told with the request).
int DRX_FindCommandId(DRX_CorvantileInterface* client, const std::string& name, u32* id);

// A command that a word adds to a server in order to set it: deleted again when this goes,
// unless the word keeps it, so a refused step after the add leaves no empty command behind
// (the server lets the account that added it take it back without the delete right, and
// takes it back itself when the connection ends first). A delete the server refuses is
// printed with the server's reasons: the command stays.
class DRX_AddedServerCommand {
 public:
  explicit DRX_AddedServerCommand(DRX_CorvantileInterface* client) : client_(client) {}
  ~DRX_AddedServerCommand();
  DRX_AddedServerCommand(const DRX_AddedServerCommand&) = delete;
  DRX_AddedServerCommand& operator=(const DRX_AddedServerCommand&) = delete;
  // AddCommand of `name`: 1 with *id.
  int Add(const char* name, u32* id);
  // The command's setting was taken: it stays.
  void Keep() { added_ = false; }

 private:
  DRX_CorvantileInterface* const client_;
  u32 id_ = DRX_INVALID_ID;
  std::string name_;
  bool added_ = false;
};

// "s" for a count other than 1, else "": the plural of the words' count lines.
inline const char* DRX_Plural(u64 count) { return count == 1 ? "" : "s"; }
// Prints one of the utility's own message templates (the rows of its word tables, never a
// text from outside) with its values, as printf does. The templates live in tables, so the
// compiler cannot check them at the call: each table's tests print every row.
int DRX_PrintTemplate(const char* format, ...);
