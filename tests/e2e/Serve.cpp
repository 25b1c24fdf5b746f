// e2e_serve FOLDER COMMAND [ARGUMENT...]
// Serves FOLDER with the test servers for the length of one command, for scripts and demos: runs COMMAND
// with the addresses in its environment and stops the servers when it ends, passing on its exit status.
//   VORN_HTTP_URL, VORN_HTTPS_URL  nginx ("http://127.0.0.1:PORT/", "https://...")
//   VORN_CA_FILE                   the authority of the HTTPS certificate, which the patcher then trusts
//   VORN_FTP_URL, VORN_FTP_USER_URL  vsftpd, anonymous and with the test user (only when run as root)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "harness/FtpServer.h"
#include "harness/WebServer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: e2e_serve FOLDER COMMAND [ARGUMENT...]\n");
    return 2;
  }
  try {
    vorn::e2e::WebServer web(argv[1]);
    setenv("VORN_HTTP_URL", web.HttpUrl().c_str(), 1);
    setenv("VORN_HTTPS_URL", web.HttpsUrl().c_str(), 1);
    setenv("VORN_CA_FILE", web.CaFile().c_str(), 1);
    std::unique_ptr<vorn::e2e::FtpServer> ftp;
    if (geteuid() == 0) {
      ftp = std::make_unique<vorn::e2e::FtpServer>(argv[1]);
      setenv("VORN_FTP_URL", ftp->Url().c_str(), 1);
      setenv("VORN_FTP_USER_URL", ftp->UserUrl().c_str(), 1);
    }
    pid_t command = fork();
    if (command == 0) {
      execvp(argv[2], argv + 2);
      std::perror(argv[2]);
      _exit(127);
    }
    int status = 0;
    if (command < 0 || waitpid(command, &status, 0) != command) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e_serve: %s\n", error.what());
    return 1;
  }
}
