#pragma once
// Release-signing key pairs made by openssl for one test, and detached
// signatures under them, the way the release build signs an archive.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/helpers.hpp"
#include "platform/process/process_runner.hpp"

namespace quorvane::testing {

// A key pair made by openssl for one test, and detached signatures under it.
class KeyPair {
 public:
  KeyPair(const std::filesystem::path& folder, const std::string& kind)
      : folder_(folder), kind_(kind) {
    std::filesystem::create_directories(folder_);
    std::vector<std::string> generate = {"genpkey", "-out", private_key().string()};
    if (kind == "ed25519") {
      generate.insert(generate.begin() + 1, {"-algorithm", "ed25519"});
    } else {
      generate.insert(generate.begin() + 1,
                      {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    }
    openssl(generate);
    openssl({"pkey", "-in", private_key().string(), "-pubout", "-out", public_key().string()});
  }
  std::filesystem::path private_key() const { return folder_ / "private.pem"; }
  std::filesystem::path public_key() const { return folder_ / "public.pem"; }

  std::string sign(const std::string& data) const {
    const std::filesystem::path input = folder_ / "input.bin";
    const std::filesystem::path output = folder_ / "signature.bin";
    write_file(input, data);
    if (kind_ == "ed25519") {
      openssl({"pkeyutl", "-sign", "-rawin", "-inkey", private_key().string(), "-in",
               input.string(), "-out", output.string()});
    } else {
      openssl({"dgst", "-sha256", "-sign", private_key().string(), "-out", output.string(),
               input.string()});
    }
    return read_file(output);
  }

 private:
  static void openssl(std::vector<std::string> arguments) {
    auto run = process::run_child({.program = "openssl", .arguments = std::move(arguments)});
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->succeeded()) << run->standard_error;
  }
  std::filesystem::path folder_;
  std::string kind_;
};

}  // namespace quorvane::testing
