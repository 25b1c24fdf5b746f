// Test helper: downloads with one transport, so connections are kept from one request to the next.
//   FetchTool REQUESTS RESULTS STALL_MS [MIN_BYTES_PER_SECOND LOW_SPEED_WINDOW_MS]
// REQUESTS holds one request a line, "URL", "URL<tab>USER<tab>PASSWORD" or
// "URL<tab>USER<tab>PASSWORD<tab>RESUME_FROM<tab>VALIDATOR<tab>CANCEL_MS" (another thread cancels the
// transport CANCEL_MS after the request starts), or the line "pause": then the tool creates RESULTS.paused
// and waits (at most a minute) until RESULTS.go exists, so that the test can change the servers between two
// requests. The line "together N" makes the next N requests run at once, each on a transport of its own
// and its own thread, as the downloads of a run do. For the request on line N (from 0, pauses not counted)
// the body goes to RESULTS.N and RESULTS gets the line
// "COMPLETE<tab>RESPONSE_CODE<tab>MILLISECONDS<tab>ERROR"; what the server said before the body goes to
// RESULTS.N.head as "OFFSET TOTAL".
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Transport.h"
#include "platform/win/WinText.h"

namespace {

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WaitForGo(const std::wstring& results) {
  std::ofstream((results + L".paused").c_str()).put('\n');
  for (int i = 0; i < 600 && !Exists(results + L".go"); ++i) Sleep(100);
}

// Runs the request `line` over `transport`, its body into RESULTS.number; gives its line of RESULTS.
std::string Fetch(vorn::Transport& transport, const std::string& line, const std::wstring& results_name,
                  int number) {
  std::vector<std::string> fields;
  for (size_t start = 0, tab;; start = tab + 1) {
    tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
  }
  fields.resize(6);
  vorn::TransferRequest request;
  request.url = fields[0];
  request.user = fields[1];
  request.password = fields[2];
  if (!fields[3].empty()) request.resume_from = std::stoull(fields[3]);
  request.validator = fields[4];
  const std::wstring body_name = results_name + L"." + std::to_wstring(number);
  std::ofstream body(body_name.c_str(), std::ios::binary);
  request.on_start = [&body_name](const vorn::TransferHead& head) {
    std::ofstream((body_name + L".head").c_str()) << head.offset << ' ' << head.total;
    return true;
  };
  std::thread canceller;
  if (!fields[5].empty()) {
    canceller = std::thread([&transport, delay = std::stoul(fields[5])] {
      Sleep(delay);
      transport.Cancel();
    });
  }
  auto start = std::chrono::steady_clock::now();
  vorn::TransferResult result = transport.Get(
      request,
      [&](const void* data, size_t size) {
        body.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return static_cast<bool>(body);
      },
      nullptr);
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (canceller.joinable()) canceller.join();
  return std::to_string(result.complete) + '\t' + std::to_string(result.response_code) + '\t' +
         std::to_string(elapsed.count()) + '\t' + result.error + '\n';
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr,
                 "usage: FetchTool REQUESTS RESULTS STALL_MS [MIN_BYTES_PER_SECOND LOW_SPEED_WINDOW_MS]\n");
    return 2;
  }
  std::ifstream requests(argv[1]);
  std::wstring results_name = argv[2];
  std::ofstream results(results_name.c_str(), std::ios::binary);
  if (!requests || !results) return 2;
  vorn::TransportSettings settings;
  settings.stall_timeout_ms = std::stoi(argv[3]);
  if (argc == 6) {
    settings.min_bytes_per_second = std::stoull(argv[4]);
    settings.low_speed_window_ms = std::stoi(argv[5]);
  }
  auto transport = vorn::CreateTransport(settings);

  int number = 0;
  size_t together = 0;
  std::vector<std::pair<std::string, int>> batch;  // request lines run at once, with their numbers
  for (std::string line; std::getline(requests, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line == "pause") {
      WaitForGo(results_name);
    } else if (line.starts_with("together ")) {
      together = std::stoul(line.substr(9));
    } else if (together > 0) {
      batch.emplace_back(line, number++);
      if (batch.size() < together) continue;
      std::vector<std::string> outcomes(batch.size());
      std::vector<std::thread> threads;
      for (size_t i = 0; i < batch.size(); ++i) {
        threads.emplace_back([&, i] {
          auto own = vorn::CreateTransport(settings);
          outcomes[i] = Fetch(*own, batch[i].first, results_name, batch[i].second);
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (const std::string& outcome : outcomes) results << outcome << std::flush;
      batch.clear();
      together = 0;
    } else {
      results << Fetch(*transport, line, results_name, number++) << std::flush;
    }
  }
  return 0;
}
