#include "harness/WebServer.h"

#include <sstream>
#include <stdexcept>

#include "harness/ServerSupport.h"

namespace vorn::e2e {

WebServer::WebServer(const std::string& root) {
  MakeReadableByAll(root);
  KeepTrafficLocal();
  MakeCertificate();
  // A free port can be taken by someone else before nginx binds it: try again with new ones.
  for (int attempt = 0; attempt < 5; ++attempt) {
    http_port_ = FreeLocalPort();
    https_port_ = FreeLocalPort();
    WriteTextFile(work_.Path("nginx.conf"),
                  FillTemplate(ConfigTemplate("nginx.conf"), {{"WORK", work_.root()},
                                                              {"ROOT", root},
                                                              {"HTTP_PORT", std::to_string(http_port_)},
                                                              {"HTTPS_PORT", std::to_string(https_port_)}}));
    nginx_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", work_.root(), "-e", work_.Path("error.log"), "-c",
                                 work_.Path("nginx.conf")},
        work_.Path("nginx.out"));
    if (WaitUntilListening(http_port_, *nginx_) && WaitUntilListening(https_port_, *nginx_)) return;
    nginx_->Stop();
  }
  throw std::runtime_error("nginx did not start: " + ReadTextFile(work_.Path("error.log")) +
                           ReadTextFile(work_.Path("nginx.out")));
}

std::string WebServer::HttpUrl() const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/";
}

std::string WebServer::HttpsUrl() const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + "/";
}

std::vector<std::string> WebServer::AccessLog() const {
  std::vector<std::string> lines;
  std::istringstream log(ReadTextFile(work_.Path("access.log")));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

int WebServer::CountRequests(const std::string& uri) const {
  int count = 0;
  for (const std::string& line : AccessLog()) {
    std::istringstream fields(line);
    std::string method, requested;
    fields >> method >> requested;
    if (requested == uri) ++count;
  }
  return count;
}

void WebServer::MakeCertificate() {
  const std::string openssl = "/usr/bin/openssl";
  const std::string log = work_.Path("openssl.log");
  const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                            "-nodes"};
  std::vector<std::string> ca = {openssl,
                                 "req",
                                 "-x509",
                                 "-config",
                                 "/dev/null",
                                 "-days",
                                 "2",
                                 "-subj",
                                 "/CN=Vorn Test CA",
                                 "-addext",
                                 "basicConstraints=critical,CA:TRUE",
                                 "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign",
                                 "-keyout",
                                 work_.Path("ca.key"),
                                 "-out",
                                 work_.Path("ca.pem")};
  ca.insert(ca.begin() + 3, new_key.begin(), new_key.end());
  ChildProcess::Run(ca, log);

  std::vector<std::string> request = {openssl,
                                      "req",
                                      "-new",
                                      "-config",
                                      "/dev/null",
                                      "-subj",
                                      "/CN=127.0.0.1",
                                      "-keyout",
                                      work_.Path("server.key"),
                                      "-out",
                                      work_.Path("server.csr")};
  request.insert(request.begin() + 3, new_key.begin(), new_key.end());
  ChildProcess::Run(request, log);

  WriteTextFile(work_.Path("server.ext"),
                "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n");
  ChildProcess::Run({openssl, "x509", "-req", "-in", work_.Path("server.csr"), "-CA", work_.Path("ca.pem"),
                     "-CAkey", work_.Path("ca.key"), "-set_serial", "1", "-days", "2", "-extfile",
                     work_.Path("server.ext"), "-out", work_.Path("server.pem")},
                    log);
}

}  // namespace vorn::e2e
