// Small helpers shared by the servers of the end-to-end tests.
#pragma once

#include <map>
#include <string>

#include "harness/ChildProcess.h"

namespace vorn::e2e {

// Makes clients of this process and its children reach 127.0.0.1 directly, even where the environment
// names a proxy: the tests' traffic never leaves the machine.
void KeepTrafficLocal();
// A TCP port of 127.0.0.1 that nobody listened on a moment ago.
int FreeLocalPort();
bool IsLocalPortFree(int port);
// A socket listening on a free port of 127.0.0.1, which goes to `port`; throws std::runtime_error naming
// `who` when there is none.
int ListenOnLocalPort(int& port, const std::string& who);
// A socket connected to `port` of 127.0.0.1, or -1.
int ConnectToLocalPort(int port);
// Waits until `port` of 127.0.0.1 accepts connections; false when `server` exits first or 10 s pass.
bool WaitUntilListening(int port, ChildProcess& server);
// `text` with every "@KEY@" replaced by its value.
std::string FillTemplate(std::string text, const std::map<std::string, std::string>& values);
// The servers drop their privileges: `path` becomes readable by all and every folder above it passable.
void MakeReadableByAll(const std::string& path);
// The config file of this name from the project's conf/ folder.
std::string ConfigTemplate(const std::string& name);

}  // namespace vorn::e2e
