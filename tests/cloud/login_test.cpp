// The login commands and the login-token cache, with the recording fake npx.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cloud/cloud_fixture.hpp"
#include "cloud/login_process.hpp"
#include "cloud/login_token.hpp"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;
// Compared with the recorded runs by the tests that must prove which command fetched the token.
const Strings auth_token_argv{"wrangler", "auth", "token", "--json"};

class LoginTest : public CloudTest {};

// The blanks around tok-1 prove that the token is not trimmed. The second answer differs from the
// first, so a needless run would show up as "another"; clearing the cache then lets exactly that
// answer through.
TEST_F(LoginTest, TokenIsFetchedOnceAndKeptAsPrinted) {
  answer({{.match = {"auth", "token"}, .stdout_text = R"({"type":"oauth","token":"  tok-1 "})"}});
  EXPECT_EQ(cloud::get_wrangler_auth_token(), "  tok-1 ");
  answer({{.match = {"auth", "token"}, .stdout_text = R"({"token":"another"})"}});
  EXPECT_EQ(cloud::get_wrangler_auth_token(), "  tok-1 ");  // from memory, no run
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].argv, auth_token_argv);
  EXPECT_FALSE(calls()[0].account_id.has_value());
  EXPECT_TRUE(calls()[0].stdin_null);

  cloud::clear_wrangler_token_cache();
  EXPECT_EQ(cloud::get_wrangler_auth_token(), "another");
}

// The warning holds a brace pair of its own, {config}, so a reader that parsed from the first
// brace would fail here.
TEST_F(LoginTest, TheTokenIsReadFromTheLastObjectAfterAWarning) {
  answer({{.match = {"auth", "token"},
           .stdout_text = "\x1b[33m\u25b2 [WARNING]\x1b[0m Processing wrangler.toml {config}\n"
                          "{\n  \"type\": \"oauth\",\n  \"token\": \"tok-after-warning\"\n}\n"}});
  EXPECT_EQ(cloud::get_wrangler_auth_token(), "tok-after-warning");
}

TEST_F(LoginTest, FailedFetchesLeaveTheCacheEmpty) {
  // Shared by three cases with exit status 0: a token that is a number, output without JSON, and
  // an object whose closing brace is missing.
  constexpr std::string_view parse_failure =
      "ERR_WRANGLER_AUTH_TOKEN_PARSE_FAILED: Success but failed to parse token from stdout (the "
      "output is not shown: it may hold a credential)";
  struct Case {
    FakeAnswer answer;
    std::string error;
  } cases[] = {
      {{.match = {"auth"}, .stdout_text = R"({"token":42})", .stderr_text = "warn"},
       std::string(parse_failure)},
      {{.match = {"auth"}, .stdout_text = "plain text"}, std::string(parse_failure)},
      // A token the reader cannot use is still never shown.
      {{.match = {"auth"}, .stdout_text = R"({"type":"oauth","token":"secret-oauth-token-1")"},
       std::string(parse_failure)},
      {{.match = {"auth"}, .stdout_text = "out", .stderr_text = "Not logged in", .exit = 1},
       "ERR_WRANGLER_AUTH_TOKEN_FAILED: wrangler command exited with error. status: "
       "ExitStatus(ExitStatus(1)), stderr: 'Not logged in'"},
      // A global key with its e-mail address cannot sign REST calls and is never echoed.
      {{.match = {"auth"},
        .stdout_text = "{\n  \"type\": \"api_key\",\n  \"key\": \"global-key-0123456789\",\n"
                       "  \"email\": \"me@example.com\"\n}\n"},
       "ERR_WRANGLER_AUTH_TOKEN_UNSUPPORTED: wrangler is signed in with CLOUDFLARE_API_KEY and "
       "CLOUDFLARE_EMAIL, which the Cloudflare REST calls cannot use; sign in with wrangler "
       "login or set CLOUDFLARE_API_TOKEN"},
  };
  // Each round makes one failing fetch and then one good fetch, so a cached failure would show in
  // the second result.
  for (const auto& c : cases) {
    // Resets the record so that the count of two below holds for this round alone.
    forget_calls();
    answer({c.answer});
    auto token = cloud::get_wrangler_auth_token();
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), c.error);
    answer({{.match = {"auth"}, .stdout_text = R"({"token":"good"})"}});
    EXPECT_EQ(cloud::get_wrangler_auth_token(), "good");  // the failure cached nothing
    EXPECT_EQ(calls().size(), 2u);
    // Drops "good" again; otherwise the next case would be answered from memory and never reach
    // its failure.
    cloud::clear_wrangler_token_cache();
  }
}

TEST_F(LoginTest, NoNpxGivesTheStartFailure) {
  // PATH is narrowed to a single folder below the test's root, so the lookup finds no npx.
  home.env().set("PATH", (home.root() / "empty").string());
  auto token = cloud::get_wrangler_auth_token();
  ASSERT_FALSE(token.has_value());
  // Compared by its beginning, since the rest of the message is the system's wording.
  EXPECT_TRUE(token.error().starts_with("Failed to run wrangler auth token command: No such file"))
      << token.error();
  auto check = call("check_wrangler_login");
  // The sign-in's own checks name what is missing, so that the window can say what to install.
  EXPECT_TRUE(check.error().starts_with("ERR_NODE_MISSING: ")) << check.error();
  auto login = call("run_wrangler_login");
  EXPECT_TRUE(login.error().starts_with("ERR_NODE_MISSING: ")) << login.error();
}

// The exit status alone does not decide: the last three cases exit with 0 and still count as not
// logged in, two of them without any JSON.
TEST_F(LoginTest, CheckLoginAnswersTheOutputOnlyForALogin) {
  struct Case {
    FakeAnswer answer;
    bool logged_in;
  } cases[] = {
      {{.stdout_text = R"({"loggedIn":true,"email":"me@example.com"})"}, true},
      {{.stdout_text = R"({"loggedIn":false})", .exit = 1}, false},
      {{.stdout_text = R"({"loggedIn":false,"note":"You are not logged in"})"}, false},
      {{.stdout_text = "No user logged in."}, false},
      {{.stdout_text = "Getting User settings..."}, false},
  };
  for (const auto& c : cases) {
    answer({c.answer});
    auto check = call("check_wrangler_login");
    EXPECT_EQ(check.ok, c.logged_in) << c.answer.stdout_text;
    if (c.logged_in) {
      // The value is the tool's output as one JSON string, not the object parsed from it.
      EXPECT_EQ(check.value(), json::Value(c.answer.stdout_text));
    } else {
      EXPECT_EQ(check.error(), "Wrangler is not logged in");
    }
    // The first case succeeds and its answer would be reused, so without this the second case
    // would wrongly pass as logged in.
    cloud::clear_wrangler_token_cache();  // each case asks the tool
  }
  EXPECT_EQ(calls().size(), std::size(cases));
  EXPECT_EQ(calls().back().argv, (Strings{"wrangler", "whoami", "--json"}));
}

// A check that showed a login stands for a few minutes: a publish right after
// another does not start the tool again. A failed check is never kept, and a
// logout or a new login forgets the answer.
TEST_F(LoginTest, ALoginCheckReusesARecentAnswerThatShowedALogin) {
  const std::string logged_in = R"({"loggedIn":true,"email":"me@example.com"})";
  // The failing check comes first, so the run count of two below can only be reached if the second
  // check started the tool again.
  answer({{.match = {"whoami"}, .stdout_text = R"({"loggedIn":false})", .exit = 1}});
  EXPECT_FALSE(call("check_wrangler_login").ok);
  answer({{.match = {"whoami"}, .stdout_text = logged_in}, {.match = {"logout"}}});
  ASSERT_TRUE(call("check_wrangler_login").ok);
  EXPECT_EQ(calls().size(), 2u);  // the failure was not kept

  // From here on whoami reports no login, so a successful check can only come from the remembered
  // answer.
  answer({{.match = {"whoami"}, .stdout_text = R"({"loggedIn":false})", .exit = 1},
          {.match = {"logout"}},
          {.match = {"login"}, .stdout_text = "started"}});
  auto reused = call("check_wrangler_login");
  ASSERT_TRUE(reused.ok);
  EXPECT_EQ(reused.value(), json::Value(logged_in));
  EXPECT_EQ(calls().size(), 2u);
  // Taken a little after the answer was stored, so the check just inside the lifetime leaves five
  // seconds for the time already gone; one second past it the answer must be gone.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      cloud::recent_login_answer(now + cloud::recent_login_lifetime - std::chrono::seconds(5)));
  EXPECT_FALSE(
      cloud::recent_login_answer(now + cloud::recent_login_lifetime + std::chrono::seconds(1)));

  ASSERT_TRUE(call("run_wrangler_logout").ok);
  EXPECT_FALSE(call("check_wrangler_login").ok);  // asked again after the logout
  // The four runs are the failed whoami, the good whoami, the logout and the whoami after it; the
  // reused check added none.
  EXPECT_EQ(calls().size(), 4u);

  // Put in directly, because the fake whoami no longer shows a login that a check could remember.
  cloud::remember_login_answer(logged_in);
  ASSERT_TRUE(call("run_wrangler_login").ok);
  EXPECT_FALSE(call("check_wrangler_login").ok);  // and after a new login
}

TEST_F(LoginTest, LogoutEmptiesTheCacheAndReportsARefusal) {
  answer({{.match = {"auth"}, .stdout_text = R"({"token":"cached"})"},
          {.match = {"logout"}, .stderr_text = "Not logged in", .exit = 1}});
  // Fills the cache, so that the "fresh" token further down proves it was emptied.
  ASSERT_TRUE(cloud::get_wrangler_auth_token());
  auto refused = call("run_wrangler_logout");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(),
            "ERR_WRANGLER_LOGOUT_FAILED: status: ExitStatus(ExitStatus(1)), stdout: '', stderr: "
            "'Not logged in'");

  answer({{.match = {"auth"}, .stdout_text = R"({"token":"fresh"})"}, {.match = {"logout"}}});
  auto done = call("run_wrangler_logout");
  EXPECT_TRUE(done.ok);
  // A successful logout answers null, not the tool's output.
  EXPECT_TRUE(done.value().is_null());
  EXPECT_EQ(cloud::get_wrangler_auth_token(), "fresh");  // the tool ran again
  auto all = calls();
  // In order: the first token fetch, the refused logout, the accepted logout, and the second token
  // fetch that the emptied cache forces.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].argv, (Strings{"wrangler", "logout"}));
  EXPECT_EQ(all[3].argv, auth_token_argv);
}

// The mask keeps the first ten characters: "abcdefghij-very-secret-rest" becomes "abcdefghij...",
// while the type field beside it stays readable.
TEST_F(LoginTest, DiagnosticsReportShowsBothRunsAndOnlyTheMaskedToken) {
  const std::string token = "abcdefghij-very-secret-rest";
  answer({{.match = {"whoami"}, .stdout_text = R"({"loggedIn":true})", .stderr_text = "w"},
          {.match = {"auth"}, .stdout_text = R"({"type":"oauth","token":")" + token + "\"}"}});
  auto report = call("debug_wrangler_auth_status_api");
  ASSERT_TRUE(report.ok) << report.error();
  EXPECT_EQ(
      report.value().as_string(),
      "=== 1. npx wrangler whoami --json ===\n"
      "Status: ExitStatus(ExitStatus(0))\nSTDOUT:\n{\"loggedIn\":true}\nSTDERR:\nw\n"
      "\n=== 2. npx wrangler auth token --json ===\n"
      "Status: ExitStatus(ExitStatus(0))\nSTDOUT:\n{\"type\":\"oauth\",\"token\":\"abcdefghij...\"}"
      "\nSTDERR:\n\n");
  // Searches the whole encoded reply, so the hidden part may not turn up outside the report text
  // either.
  EXPECT_EQ(report.json.find("very-secret"), std::string::npos);
}

// Here the secret sits under "key" and behind a warning line, so masking only a "token" field, or
// only output that is pure JSON, would let it through. The key is cut to ten characters, and the
// address's domain must not appear at all.
TEST_F(LoginTest, DiagnosticsReportMasksAGlobalKeyAndItsAddress) {
  answer({{.match = {"whoami"}, .stdout_text = R"({"loggedIn":true})"},
          {.match = {"auth"},
           .stdout_text = "warning\n{\n  \"type\": \"api_key\",\n  \"key\": "
                          "\"0123456789-global-key-rest\",\n  \"email\": "
                          "\"someone.private@example.com\"\n}\n"}});
  auto report = call("debug_wrangler_auth_status_api");
  ASSERT_TRUE(report.ok) << report.error();
  EXPECT_EQ(report.json.find("global-key-rest"), std::string::npos) << report.json;
  EXPECT_EQ(report.json.find("example.com"), std::string::npos) << report.json;
  EXPECT_NE(report.json.find("0123456789..."), std::string::npos) << report.json;
}

// An npx that stays running like a browser login waiting for the user.
class WaitingLoginTest : public CloudTest {
 protected:
  // The base set-up runs first, so the PATH set here is the one that stands. The script notes its
  // shell's pid and then replaces itself by exec, so the sleep keeps that pid and a signal to it
  // ends the sleep directly. /usr/bin and /bin stay on PATH for the script's own sleep.
  void SetUp() override {
    CloudTest::SetUp();
    auto folder = home.root() / "waiting-npx";
    std::filesystem::create_directories(folder);
    write_file(folder / "npx", "#!/bin/sh\necho \"$$\" >> \"$FAKE_LOGIN_PIDS\"\nexec sleep 30\n");
    ::chmod((folder / "npx").c_str(), 0755);
    home.env().set("PATH", folder.string() + ":/usr/bin:/bin");
    home.env().set("FAKE_LOGIN_PIDS", (home.root() / "pids").string());
  }
  // Signal 0 delivers nothing and just tests whether the pid exists.
  static bool is_running(pid_t pid) { return ::kill(pid, 0) == 0; }
  // An ended child stays visible until its reaper has collected it.
  static bool ends_soon(pid_t pid) {
    // Waits at most 100 times 20 ms, about two seconds, and returns as soon as the pid is gone.
    for (int i = 0; i < 100 && is_running(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !is_running(pid);
  }
};

TEST_F(WaitingLoginTest, ANewLoginEndsOnlyTheLoginItStarted) {
  // A bystander that could be holding the callback port: it must survive.
  pid_t bystander = ::fork();
  // The child must never return into the test: it becomes sleep, or leaves through _exit if the
  // exec fails.
  if (bystander == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto first = call("run_wrangler_login");
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value(), json::Value("login_triggered"));
  auto first_child = cloud::running_login_process();
  ASSERT_TRUE(first_child.has_value());
  EXPECT_TRUE(is_running(*first_child));

  auto second = call("run_wrangler_login");
  ASSERT_TRUE(second.ok) << second.error();
  auto second_child = cloud::running_login_process();
  ASSERT_TRUE(second_child.has_value());
  // A different pid shows that the second call started a process of its own instead of keeping the
  // first.
  EXPECT_NE(*second_child, *first_child);
  EXPECT_TRUE(ends_soon(*first_child));
  EXPECT_TRUE(is_running(*second_child));
  EXPECT_TRUE(is_running(bystander));

  ::kill(-*second_child, SIGTERM);
  // The signal above goes to a negative pid, which means a process group, so it relies on the
  // login leading its own group. The loop then gives the collecting up to two seconds.
  for (int i = 0; i < 100 && cloud::running_login_process(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(cloud::running_login_process().has_value());  // collected, no zombie
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

TEST_F(LoginTest, LoginRunsWranglerLoginWithoutAnAccount) {
  // Set in the environment on purpose: the recorded run must not carry it.
  home.env().set("CLOUDFLARE_ACCOUNT_ID", "inherited");
  auto login = call("run_wrangler_login");
  ASSERT_TRUE(login.ok) << login.error();
  // The command answers without waiting for the login to finish, so the recorded call can appear
  // later and is polled for.
  for (int i = 0; i < 100 && calls().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].argv, (Strings{"wrangler", "login"}));
  EXPECT_FALSE(calls()[0].account_id.has_value());
}

}  // namespace
}  // namespace quorvane::testing
