#pragma once
// One program per profile. The first start holds a lock in the state folder
// (and one in the data folder, which a profile may place elsewhere) for its
// whole run; a second start finds one held, asks the running program to bring
// its window forward and ends before it touches anything. So nothing the
// running program writes (a publish's built copy, a restore's staging file)
// is swept or raced by another start.

#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/file_io.hpp"
#include "support/result.hpp"

namespace quorvane::folders {

// The lock's file in each folder; it holds the running program's process id.
inline constexpr std::string_view instance_lock_file_name = ".instance.lock";

// The signal that asks the running program to bring its window forward. Not
// SIGUSR1: JavaScriptCore takes that one in the program for its collector.
inline constexpr int come_forward_signal = SIGUSR2;

struct ProfileClaim {
  // Open for as long as this program holds the profile (not inherited by
  // children, so that none keeps it after the program ends).
  std::vector<FileDescriptor> locks;
  // When another program holds the profile: its process id, as the kernel
  // records the lock's holder, when that is this user's copy of this program;
  // 0 otherwise (nothing to signal).
  pid_t holder = 0;

  bool held() const { return !locks.empty(); }
};

// Takes the locks in `folders` (each made when missing) without waiting and
// writes this process's id into them. When another process holds one, answers
// a claim that holds nothing, naming that process when it is this user's
// copy of this program. Fails with the file system's text.
Result<ProfileClaim> claim_profile(const std::vector<std::filesystem::path>& folders);

// Sends `holder` the come-forward signal; false when it cannot be sent.
bool ask_to_come_forward(pid_t holder);

}  // namespace quorvane::folders
