// e2e_serve [--cut-after N] [--stall-after N] [--delay-ms N] [--flaky-log FILE] FOLDER COMMAND [ARGUMENT...]
// Serves FOLDER with the test servers for the length of one command, for scripts and demos: runs COMMAND
// with the addresses in its environment and stops the servers when it ends, passing on its exit status.
//   VORN_HTTP_URL, VORN_HTTPS_URL  nginx ("http://127.0.0.1:PORT/", "https://...")
//   VORN_CA_FILE                   the authority of the HTTPS certificate, which the patcher then trusts
//   VORN_FTP_URL, VORN_FTP_USER_URL  vsftpd, anonymous and with the test user (only when run as root)
//   VORN_CUT_URL                   with --cut-after: the folder's files, each cut after N body bytes the
//                                  first time it is asked for (see FlakyHttpServer)
//   VORN_STALL_URL                 with --stall-after: the folder's files, going silent after N body bytes
//   VORN_DELAYED_URL               with --delay-ms: nginx's HTTP port behind a relay that holds every request
//                                  N milliseconds (see DelayingProxy)
//   VORN_SILENT_FTP_URL            a port that takes connections and never answers (see SilentListener)
// With --flaky-log, the requests the last two received are written to FILE when the command has ended, one
// a line: SERVER PATH STATUS RANGE IF-RANGE BODY-BYTES CONNECTION ("-" for an absent header).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "harness/DelayingProxy.h"
#include "harness/FlakyHttpServer.h"
#include "harness/FtpServer.h"
#include "harness/SilentListener.h"
#include "harness/WebServer.h"

namespace {

using vorn::e2e::FlakyHttpServer;

// A flaky server of `script` holding every file of `folder`, its address in the variable `variable`.
std::unique_ptr<FlakyHttpServer> ServeFlaky(const std::string& folder, const FlakyHttpServer::Script& script,
                                            const char* variable) {
  auto server = std::make_unique<FlakyHttpServer>(script);
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    server->Serve(fs::relative(entry.path(), folder).generic_string(),
                  std::string(std::istreambuf_iterator<char>(file), {}));
  }
  setenv(variable, server->Url().c_str(), 1);
  return server;
}

void WriteLog(std::ofstream& log, const char* name, const FlakyHttpServer* server) {
  if (!server) return;
  auto or_dash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  for (const FlakyHttpServer::Request& request : server->Requests()) {
    log << name << ' ' << request.path << ' ' << request.status << ' ' << or_dash(request.range) << ' '
        << or_dash(request.if_range) << ' ' << request.body_bytes << ' ' << request.connection << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  FlakyHttpServer::Script cut, stall;
  std::string flaky_log;
  int delay_ms = 0;
  int first = 1;
  for (; first + 1 < argc && std::string(argv[first]).starts_with("--"); first += 2) {
    std::string option = argv[first];
    if (option == "--cut-after") {
      cut.cut_after = std::stoull(argv[first + 1]);
    } else if (option == "--stall-after") {
      stall.stall_after = std::stoull(argv[first + 1]);
    } else if (option == "--delay-ms") {
      delay_ms = std::stoi(argv[first + 1]);
    } else if (option == "--flaky-log") {
      flaky_log = argv[first + 1];
    } else {
      break;
    }
  }
  if (argc - first < 2) {
    std::fprintf(
        stderr,
        "usage: e2e_serve [--cut-after N] [--stall-after N] [--delay-ms N] [--flaky-log FILE] FOLDER COMMAND "
        "[ARGUMENT...]\n");
    return 2;
  }
  const std::string folder = argv[first];
  try {
    vorn::e2e::WebServer web(folder);
    setenv("VORN_HTTP_URL", web.HttpUrl().c_str(), 1);
    setenv("VORN_HTTPS_URL", web.HttpsUrl().c_str(), 1);
    setenv("VORN_CA_FILE", web.CaFile().c_str(), 1);
    std::unique_ptr<vorn::e2e::FtpServer> ftp;
    if (geteuid() == 0) {
      ftp = std::make_unique<vorn::e2e::FtpServer>(folder);
      setenv("VORN_FTP_URL", ftp->Url().c_str(), 1);
      setenv("VORN_FTP_USER_URL", ftp->UserSiteUrl().c_str(), 1);
    }
    vorn::e2e::SilentListener silent;
    setenv("VORN_SILENT_FTP_URL", silent.FtpUrl().c_str(), 1);
    std::unique_ptr<FlakyHttpServer> cutting, stalling;
    if (cut.cut_after > 0) cutting = ServeFlaky(folder, cut, "VORN_CUT_URL");
    if (stall.stall_after > 0) stalling = ServeFlaky(folder, stall, "VORN_STALL_URL");
    std::unique_ptr<vorn::e2e::DelayingProxy> delaying;
    if (delay_ms > 0) {
      delaying =
          std::make_unique<vorn::e2e::DelayingProxy>(web.HttpPort(), std::chrono::milliseconds(delay_ms));
      setenv("VORN_DELAYED_URL", delaying->Url().c_str(), 1);
    }
    pid_t command = fork();
    if (command == 0) {
      execvp(argv[first + 1], argv + first + 1);
      std::perror(argv[first + 1]);
      _exit(127);
    }
    int status = 0;
    if (command < 0 || waitpid(command, &status, 0) != command) return 1;
    if (!flaky_log.empty()) {
      std::ofstream log(flaky_log);
      WriteLog(log, "cut", cutting.get());
      WriteLog(log, "stall", stalling.get());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e_serve: %s\n", error.what());
    return 1;
  }
}
