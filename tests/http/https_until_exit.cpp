// Ends while its threads are still fetching over TLS, as the program does when
// its window closes with transfers under way. Each fetch runs on a thread of
// its own, so threads also finish and clean up while the process ends.
//
//   https_until_exit URL MILLISECONDS
// The CA file and the connect mapping come from the environment, as for the
// program. Exits 0 after MILLISECONDS once one fetch has succeeded, 1 when
// none succeeds within ten seconds.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/http/http_client.hpp"

namespace {

std::atomic<bool> any_fetched{false};

void fetch_for_ever(std::string url) {
  for (;;) {
    std::thread([&url] {
      quorvane::http::HttpClient client({.total_timeout = std::chrono::seconds(5)});
      if (client.send({.url = url})) any_fetched = true;
    }).join();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: https_until_exit URL MILLISECONDS\n", stderr);
    return 2;
  }
  for (int index = 0; index < 4; ++index)
    std::thread(fetch_for_ever, std::string(argv[1])).detach();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!any_fetched) {
    if (std::chrono::steady_clock::now() > give_up) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
  return 0;
}
