// Asks the updater about an installation as the running program would ask
// about its own: `installation_probe <prefix>/bin/quorvane` prints
// "replaceable" and exits 0, or prints the refusal and exits 1. The install
// and package tests put it to the trees the project's own rules make.

#include <cstdio>
#include <filesystem>

#include "updater/installation.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: installation_probe <prefix>/bin/quorvane\n");
    return 2;
  }
  std::error_code error;
  const auto program = std::filesystem::canonical(argv[1], error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.message().c_str());
    return 2;
  }
  const auto installation = quorvane::updater::installation_of(program);
  if (!installation) {
    std::printf("%s\n", installation.error().c_str());
    return 1;
  }
  const auto replaceable = quorvane::updater::check_replaceable(*installation);
  std::printf("%s\n", replaceable ? "replaceable" : replaceable.error().c_str());
  return replaceable ? 0 : 1;
}
