// Publishing and the Worker secret as the interface calls them, with the
// recording fake npx in place of wrangler: the argument vector, working
// folder, account variable, standard input and how exit codes are answered.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "deploy/deploy_fixture.hpp"
#include "deploy/wrangler_deployment.hpp"
#include "platform/process/tool_places.hpp"

namespace quorvane::testing {
namespace {

// Calls the deploy and secret commands as the interface does and compares what the fake npx
// recorded with what the caller is told. The fake takes its output and exit code from FAKE_NPX
// variables, which have to be set before the call. Its recorded calls add up within a test, so the
// tests compare totals, and an empty record proves that a refusal came before any run. The list
// below holds the entries a site folder's .assetsignore needs before deploying is allowed.
constexpr const char* complete_ignore_list = "/index.js\n/wrangler.toml\n/.wrangler\n";

class WranglerDeploymentTest : public DeployTest {
 protected:
  fs::path site_folder() const { return home.root() / "site"; }

  // Without this file every deployment from the site folder would be refused before npx starts.
  WranglerDeploymentTest() { write_file(site_folder() / ".assetsignore", complete_ignore_list); }

  Answer deploy(const std::string& folder, const std::string& account_id) {
    return call("deploy_wrangler_api",
                Arguments().text("currentDir", folder).text("accountId", account_id).json());
  }
  Answer set_secret(const std::string& folder, const std::string& project_name,
                    const std::string& secret) {
    return call("set_wrangler_secret_api", Arguments()
                                               .text("currentDir", folder)
                                               .text("projectName", project_name)
                                               .text("secretValue", secret)
                                               .json());
  }
};

// The program's working folder stands in for a blank folder argument.
class WorkingFolder {
 public:
  // The initializer saves the old folder before the body changes it; the other order would lose
  // the place to return to.
  explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Also runs when an ASSERT leaves the test early, so the process-wide folder does not leak into
  // later tests.
  ~WorkingFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(WranglerDeploymentTest, RunsDeployInTheFolderWithTheAccountAsPassed) {
  // The trailing blank is part of the folder's name. Trimming it would lead to the plain site
  // folder, and the comparison below would notice.
  const fs::path blank_named = home.root() / "site ";
  write_file(blank_named / ".assetsignore", complete_ignore_list);
  WorkingFolder own(site_folder());
  // Cleared so that a missing account in the blank cases means none was added, not that one was
  // inherited.
  home.env().set("CLOUDFLARE_ACCOUNT_ID", std::nullopt);

  struct Case {
    std::string folder;
    std::string account_id;
    fs::path expected_folder;
    std::optional<std::string> expected_account;
  };
  const Case cases[] = {
      {site_folder().string(), "acc", site_folder(), "acc"},
      {blank_named.string(), " acc ", blank_named, " acc "},  // used untrimmed
      {"", "", site_folder(), std::nullopt},                  // blank: own folder, no account
      {" \t", " \u3000", site_folder(), std::nullopt},        // Unicode blanks count as blank
  };
  home.env().set("FAKE_NPX_STDOUT", "Deployed site\n");
  for (const Case& c : cases) {
    const Answer answer = deploy(c.folder, c.account_id);
    ASSERT_TRUE(answer.ok) << c.folder << ": " << answer.error();
    EXPECT_EQ(answer.value().as_string(), "Deployed site\n");
  }
  const auto calls = npx_calls();
  // Must stop the test on a mismatch, because the loop uses one index for both calls and cases.
  ASSERT_EQ(calls.size(), std::size(cases));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(cases[i].folder);
    EXPECT_EQ(calls[i].argv, (std::vector<std::string>{"wrangler", "deploy"}));
    EXPECT_EQ(fs::path(calls[i].working_folder), cases[i].expected_folder);
    EXPECT_EQ(calls[i].account_id, cases[i].expected_account);
    EXPECT_TRUE(calls[i].stdin_null);
  }
}

TEST_F(WranglerDeploymentTest, AnswersStandardOutputOrTheFailureWithBothStreams) {
  struct Case {
    std::string stdout_text;
    std::string stderr_text;
    int exit_code;
    bool ok;
    std::string expected;
  };
  // A failure is built from the heading, standard output, a line break and standard error. Two
  // empty streams therefore leave two line breaks after the heading, and "partial\n" is followed
  // by an empty line.
  const Case cases[] = {
      {"Uploaded\n", "a warning", 0, true, "Uploaded\n"},  // standard error dropped
      {"", "", 1, false, "Deployment error:\n\n"},
      {"partial\n", "Authentication error\n", 2, false,
       "Deployment error:\npartial\n\nAuthentication error\n"},
  };
  for (const Case& c : cases) {
    // All three variables are set in each round, so nothing from the case before remains.
    home.env().set("FAKE_NPX_STDOUT", c.stdout_text);
    home.env().set("FAKE_NPX_STDERR", c.stderr_text);
    home.env().set("FAKE_NPX_EXIT", std::to_string(c.exit_code));
    const Answer answer = deploy(site_folder().string(), "acc");
    EXPECT_EQ(answer.ok, c.ok) << c.expected;
    EXPECT_EQ(c.ok ? answer.value().as_string() : answer.error(), c.expected);
  }
}

TEST_F(WranglerDeploymentTest, ReplacesInvalidUtf8InTheAnswer) {
  // The bytes ff and fe cannot occur in UTF-8, and each is replaced by its own U+FFFD. The
  // exclamation mark also ends the hex escape, which would otherwise swallow following hex digits.
  write_file(home.root() / "stdout.bin", "ok \xff\xfe!\n");
  home.env().set("FAKE_NPX_STDOUT_FILE", (home.root() / "stdout.bin").string());
  const Answer answer = deploy(site_folder().string(), "acc");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value().as_string(), "ok \uFFFD\uFFFD!\n");
}

TEST_F(WranglerDeploymentTest, RefusesAFolderThatWouldServeItsOwnScript) {
  const fs::path bare = home.root() / "bare";
  const fs::path partial = home.root() / "partial";
  fs::create_directories(bare);
  // Lists two of the three needed entries, without leading slashes. The error names .wrangler
  // alone, so the form without a slash counts as well.
  write_file(partial / ".assetsignore", "index.js\nwrangler.toml\n");

  const Answer missing = deploy(bare.string(), "acc");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.error().starts_with("ERR_ASSETSIGNORE_MISSING: ")) << missing.error();
  const Answer incomplete = deploy(partial.string(), "acc");
  EXPECT_FALSE(incomplete.ok);
  EXPECT_TRUE(incomplete.error().ends_with("does not list .wrangler")) << incomplete.error();
  // A folder that does not exist is reported as a system error, not as a missing .assetsignore.
  EXPECT_EQ(deploy((home.root() / "nowhere").string(), "acc").error(),
            "Deployment command execution failed: No such file or directory (os error 2)");
  EXPECT_TRUE(npx_calls().empty());
}

TEST_F(WranglerDeploymentTest, FeedsTheSecretOnStandardInputOnly) {
  // A competing value, so that finding acc in the recorded call proves the selected account wins
  // over the environment.
  home.env().set("CLOUDFLARE_ACCOUNT_ID", "inherited");
  home.env().set("FAKE_NPX_STDOUT", "Success! Uploaded secret API_SECRET_TOKEN\n");
  const Answer answer = set_secret(site_folder().string(), "site", "abc");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value().as_string(), "Success! Uploaded secret API_SECRET_TOKEN\n");
  // Covers an empty folder and an empty secret together. The empty value differs from abc, so
  // wrangler has to run again, and it receives an empty input.
  const Answer empty = set_secret("", "site", "");
  ASSERT_TRUE(empty.ok) << empty.error();

  const auto calls = npx_calls();
  ASSERT_EQ(calls.size(), 2u);
  // The whole vector is compared, which shows that the value itself is not among the arguments,
  // where a process list could reveal it.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"wrangler", "secret", "put",
                                                     "API_SECRET_TOKEN", "--name", "site"}));
  EXPECT_EQ(fs::path(calls[0].working_folder), site_folder());
  // The selected account is named (wrangler refuses to pick one of several),
  // and the value comes whole, with no line end.
  EXPECT_EQ(calls[0].account_id, "acc");
  EXPECT_FALSE(calls[0].stdin_null);
  EXPECT_EQ(calls[0].stdin_text, "abc");
  EXPECT_EQ(calls[1].stdin_text, "");
  // Without a site folder the run starts in the program's own working folder,
  // never in the folder the program was started from.
  const auto places = process::tool_places();
  ASSERT_TRUE(places) << places.error();
  EXPECT_EQ(fs::path(calls[1].working_folder), places->working_folder);
}

TEST_F(WranglerDeploymentTest, WithoutASelectedAccountTheSecretKeepsTheInheritedAccount) {
  // An empty configuration has no selected account, so the variable must reach wrangler as it
  // stands, whether set or absent.
  write_file(home.roaming() / "config.json", "{}");
  home.env().set("CLOUDFLARE_ACCOUNT_ID", "inherited");
  ASSERT_TRUE(set_secret(site_folder().string(), "site", "abc").ok);
  home.env().set("CLOUDFLARE_ACCOUNT_ID", std::nullopt);
  // Value and Worker are the same as before, yet wrangler runs a second time, as the count of two
  // below requires.
  ASSERT_TRUE(set_secret(site_folder().string(), "site", "abc").ok);
  const auto calls = npx_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].account_id, "inherited");
  EXPECT_EQ(calls[1].account_id, std::nullopt);
}

// A Worker keeps its secret across deployments: the same value for the same
// Worker of the same account starts wrangler once; any change, a refusal or
// the Worker's deletion sets it again.
TEST_F(WranglerDeploymentTest, SetsASecretAgainOnlyWhenItOrItsWorkerChanged) {
  const std::string folder = site_folder().string();
  struct Step {
    const char* what;
    std::string project;
    std::string secret;
    std::string selected_account;
    bool refused;
    bool runs;
  };
  // What counts is the last value set for a Worker in an account. Going back to token-1 after
  // token-2 runs again, while returning to acc does not, since site2 and acc2 are remembered
  // apart. The refused token-3 wipes the memory for site, so token-1 runs once more although it
  // was the last value accepted. Seven of the ten steps run wrangler.
  const Step steps[] = {
      {"first", "site", "token-1", "acc", false, true},
      {"unchanged", "site", "token-1", "acc", false, false},
      {"unchanged again", "site", "token-1", "acc", false, false},
      {"another value", "site", "token-2", "acc", false, true},
      {"the earlier value", "site", "token-1", "acc", false, true},
      {"another Worker", "site2", "token-1", "acc", false, true},
      {"another account", "site", "token-1", "acc2", false, true},
      {"back in the first account", "site", "token-1", "acc", false, false},
      {"refused", "site", "token-3", "acc", true, true},
      {"after the refusal", "site", "token-1", "acc", false, true},
  };
  std::size_t runs = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The account is chosen through the configuration file, so it is rewritten before each call.
    write_file(home.roaming() / "config.json",
               R"({"selected_account_id":")" + step.selected_account + R"("})");
    home.env().set("FAKE_NPX_EXIT", step.refused ? "1" : "0");
    const Answer answer = set_secret(folder, step.project, step.secret);
    EXPECT_EQ(answer.ok, !step.refused) << (answer.ok ? "" : answer.error());
    if (step.runs) ++runs;
    // The total grows by one on a run and stays put on a skipped one, so a needless run and a
    // missing run both show up here.
    ASSERT_EQ(npx_calls().size(), runs);
    if (!step.runs) {
      EXPECT_EQ(answer.value().as_string(), deploy::secret_unchanged_text);
    }
  }

  // A deleted Worker takes its secret with it.
  deploy::forget_worker_secret("site");
  // Forgetting site makes this the eighth run. The same value for site2 then adds none, so its
  // record was left alone.
  ASSERT_TRUE(set_secret(folder, "site", "token-1").ok);
  EXPECT_EQ(npx_calls().size(), runs + 1);
  ASSERT_TRUE(set_secret(folder, "site2", "token-1").ok);
  EXPECT_EQ(npx_calls().size(), runs + 1);
}

TEST_F(WranglerDeploymentTest, ReportsARefusedSecretWithStandardErrorOnly) {
  // Given so that the exact comparison below proves standard output stays out of the message.
  home.env().set("FAKE_NPX_STDOUT", "some output");
  home.env().set("FAKE_NPX_STDERR", "Worker not found");
  home.env().set("FAKE_NPX_EXIT", "1");
  const Answer answer = set_secret(site_folder().string(), "site", "top-secret-token");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Secret set error: Worker not found");
}

// The tool may echo the value it was fed (an error quoting its input): no
// answer made from its output shows it.
TEST_F(WranglerDeploymentTest, TheSecretNeverAppearsInAnAnswerMadeFromTheToolsOutput) {
  const std::string secret = "worker-token-7f3a91c2";
  const struct {
    const char* standard_output;
    const char* standard_error;
    const char* exit;
  } cases[] = {
      {"", "Invalid secret, input was: worker-token-7f3a91c2\n", "1"},
      {"Uploaded worker-token-7f3a91c2 as API_SECRET_TOKEN\n", "", "0"},
  };
  // One case fails and echoes the value on standard error, the other succeeds and echoes it on
  // standard output, so both ways of building an answer are covered.
  for (const auto& c : cases) {
    home.env().set("FAKE_NPX_STDOUT", c.standard_output);
    home.env().set("FAKE_NPX_STDERR", c.standard_error);
    home.env().set("FAKE_NPX_EXIT", c.exit);
    const Answer answer = set_secret(site_folder().string(), "site", secret);
    const std::string text = answer.ok ? answer.value().as_string() : answer.error();
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    // The marker proves that the tool's text did reach the answer; dropping the output altogether
    // would satisfy the check above too.
    EXPECT_NE(text.find("[hidden]"), std::string::npos) << text;
  }
}

TEST_F(WranglerDeploymentTest, RefusesWorkerNamesThatAreNoProjectNames) {
  // A name with leading dashes could be read by wrangler as an option. The others break the form
  // of a project name by a capital, a path, emptiness or a blank.
  for (const char* name : {"-rf", "--name", "Site", "../site", "", "a b"}) {
    const Answer answer = set_secret(site_folder().string(), name, "abc");
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_TRUE(answer.error().starts_with("ERR_INVALID_PROJECT_NAME")) << answer.error();
  }
  EXPECT_TRUE(npx_calls().empty());
}

TEST_F(WranglerDeploymentTest, ReportsAToolThatCannotBeStarted) {
  const fs::path empty_bin = home.root() / "empty-bin";
  fs::create_directories(empty_bin);
  // Both places are pointed at an empty folder, since npx might otherwise still be found through
  // the one left unchanged.
  home.env().set("PATH", empty_bin.string());
  home.env().set("QUORVANE_NODE_BIN", empty_bin.string());

  const Answer deployed = deploy(site_folder().string(), "acc");
  // The same text as for a folder that does not exist: both cases end in the system's error 2.
  EXPECT_EQ(deployed.error(),
            "Deployment command execution failed: No such file or directory (os error 2)");
  const Answer secret = set_secret(site_folder().string(), "site", "abc");
  EXPECT_EQ(secret.error(), "Secret set spawn failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvane::testing
