// A local HTTPS server for tests: python3's http.server serving the files of a directory with
// a certificate for 127.0.0.1 that it makes with openssl, so that clients that trust that
// certificate (and only those) can fetch over https on loopback.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/process_test_util.h"

extern char** environ;

namespace drx_test {

// Runs a program found on the PATH to its end with its outputs discarded; its exit code.
inline int RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A local HTTPS server (python3's http.server) serving the files of a directory with a
// certificate for 127.0.0.1 that the test makes; stopped when the object goes.
class HttpsServer {
 public:
  explicit HttpsServer(const drx_test::TempTree& tree) : tree_(tree) {
    cert_ = tree.Path("cert.pem");
    const std::string key = tree.Path("key.pem");
    if (RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key, "-out", cert_, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                 "subjectAltName=IP:127.0.0.1"}) != 0) {
      ADD_FAILURE() << "openssl cannot make the test certificate";
      return;
    }
    const std::string script =
        "import functools, http.server, ssl, sys\n"
        "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
        "server = http.server.HTTPServer(('127.0.0.1', 0), handler)\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
        "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
        "print(server.server_address[1], flush=True)\n"
        "server.serve_forever()\n";
    std::vector<std::string> args = {"/usr/bin/python3", "-c", script, tree.Dir("www"), cert_, key};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string portFile = tree.Path("port.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, portFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start python3";
      return;
    }
    port_ = ReadPidFile(portFile, 10000);
    if (port_ <= 0) ADD_FAILURE() << "the HTTPS server did not start";
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  const std::string& cert() const { return cert_; }
  // Serves content under /<name>.
  void Serve(const std::string& name, const std::string& content) const { tree_.File("www/" + name, content); }

 private:
  const drx_test::TempTree& tree_;
  std::string cert_;
  pid_t pid_ = -1;
  int port_ = -1;
};

}  // namespace drx_test
