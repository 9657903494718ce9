// The configuration file, its locations and contexts, and the `context` command end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "hv/cli/config.hpp"
#include "hv/cli/run.hpp"
#include "hv/core/error.hpp"
#include "process_helper.hpp"

namespace {

namespace fs = std::filesystem;
using hv::cli::Config;
using hv::cli::Ctx;
using hv::cli::EnvDefaults;
using hv::test::RunOptions;
using hv::test::RunResult;
using hv::test::TempDir;

// Checks how the configuration is located, read, changed, written and selected from, first by
// calling the library and then by running `context` as a process of its own. Environment values
// give the path, reading turns the TOML text into a Config, and a change is made on that value and
// written back as a fresh private file, without comments or unknown keys. Small helpers read and
// write raw bytes and permission bits, so the library's results are not judged by the library
// alone. Tests that write files do so in a temporary folder of their own.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes missing parent folders and replaces any earlier content. The stream is a temporary, closed
// at the end of the statement, so the bytes are in place before the next call reads them.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Follows links, so for a linked file it gives the target's mode. The zeroed struct makes a
// missing file come out as 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

// ---- Locations ----

struct LocationCase {
  // A name left out is an unset variable; one mapped to "" is set but empty.
  std::map<std::string, std::string> env;
  // What the password database answers; nullopt when it has no home to give.
  std::optional<std::string> passwd_home;
  // The expected path; empty means that there is no location.
  std::string config;
  std::string cache;
};

TEST(EnvDefaults, Locations) {
  // HALVORNCTL_CONFIG comes first and is taken as it stands, even when relative, then
  // XDG_CONFIG_HOME, then the home folder. It moves only the file: in its row the cache still lies
  // under /h.
  const std::vector<LocationCase> cases = {
      {{{"HOME", "/h"}}, "/pw", "/h/.config/halvornctl/config.toml", "/h/.cache/halvornctl"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}, {"XDG_CACHE_HOME", "/c"}},
       "/pw",
       "/x/halvornctl/config.toml",
       "/c/halvornctl"},
      {{{"HOME", "/h"}, {"HALVORNCTL_CONFIG", "rel/my.toml"}, {"XDG_CONFIG_HOME", "/x"}},
       "/pw",
       "rel/my.toml",
       "/h/.cache/halvornctl"},
      // Empty variables count as unset.
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"HALVORNCTL_CONFIG", ""}},
       "/pw",
       "/h/.config/halvornctl/config.toml",
       "/h/.cache/halvornctl"},
      // Relative XDG directories are ignored.
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "x"}, {"XDG_CACHE_HOME", "c"}},
       "/pw",
       "/h/.config/halvornctl/config.toml",
       "/h/.cache/halvornctl"},
      // No HOME (or an empty one): the password database; never the working directory.
      {{}, "/pw", "/pw/.config/halvornctl/config.toml", "/pw/.cache/halvornctl"},
      {{{"HOME", ""}}, "/pw", "/pw/.config/halvornctl/config.toml", "/pw/.cache/halvornctl"},
      // Nowhere at all: no location rather than a relative one.
      {{}, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    // Both lookups are passed in, so the cases do not depend on the environment or the account
    // that runs the tests.
    EnvDefaults d = hv::cli::env_defaults_from(
        [&](const char* n) -> std::optional<std::string> {
          auto it = c.env.find(n);
          if (it == c.env.end()) return std::nullopt;
          // An empty value is handed on as present; treating it as unset is the job of the
          // function under test.
          return it->second;
        },
        [&] { return c.passwd_home; });
    EXPECT_EQ(d.config_path.string(), c.config);
    EXPECT_EQ(d.cache_dir.string(), c.cache);
    // None of these variables touches the poll interval, so its default holds in each case.
    EXPECT_EQ(d.poll_interval, std::chrono::seconds(2));
  }
}

TEST(EnvDefaults, OverridesNeedAValue) {
  // The byte 0xff cannot occur in UTF-8, so it makes the token unusable as text while the
  // certificate path stays a valid file name.
  std::map<std::string, std::string> env = {{"HOME", "/h"},
                                            {"HALVORNCTL_SERVER", ""},
                                            {"HALVORNCTL_TOKEN", "t\xff"},
                                            {"HALVORNCTL_CA_CERT", "/ca\xff.pem"}};
  // Captures the map by reference, so the values changed further down are seen by the second call.
  auto lookup = [&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EnvDefaults d = hv::cli::env_defaults_from(lookup, [] { return std::nullopt; });
  EXPECT_FALSE(d.server);  // empty
  EXPECT_FALSE(d.token);   // not UTF-8
  ASSERT_TRUE(d.ca_cert);  // a path needs no UTF-8
  EXPECT_EQ(d.ca_cert->string(), "/ca\xff.pem");
  env["HALVORNCTL_SERVER"] = "https://s";
  env["HALVORNCTL_TOKEN"] = "tok";
  d = hv::cli::env_defaults_from(lookup, [] { return std::nullopt; });
  EXPECT_EQ(d.server, "https://s");
  EXPECT_EQ(d.token, "tok");
}

// An account may have no entry or no usable home; then there is nothing to check.
TEST(EnvDefaults, PasswdHomeIsAbsolute) {
  auto home = hv::cli::passwd_home_dir();
  if (home) EXPECT_TRUE(fs::path(*home).is_absolute());
}

// ---- Reading and writing ----

TEST(ConfigFile, MissingFileIsEmpty) {
  TempDir dir;
  // A missing file means an empty configuration, not an error, and reading must not create it.
  EXPECT_EQ(hv::cli::read_config(dir.path() / "none.toml"), Config{});
  EXPECT_FALSE(fs::exists(dir.path() / "none.toml"));
}

TEST(ConfigFile, ReadsContextsAndIgnoresUnknownKeys) {
  TempDir dir;
  // The quotes make a.example.com a single name; written bare, its dots would open nested tables.
  spit(dir.path() / "c.toml",
       "current = \"b\"\nother = 1\n[contexts.b]\nserver = \"https://b\"\ntoken = \"tb\"\nextra = true\n"
       "[contexts.\"a.example.com\"]\nserver = \"https://a\"\ntoken = \"ta\"\nca_cert = \"/ca.pem\"\n");
  Config c = hv::cli::read_config(dir.path() / "c.toml");
  EXPECT_EQ(c.current, "b");
  ASSERT_EQ(c.contexts.size(), 2u);
  EXPECT_EQ(c.contexts.at("b"), (Ctx{"https://b", "tb", std::nullopt}));
  EXPECT_EQ(c.contexts.at("a.example.com"), (Ctx{"https://a", "ta", fs::path("/ca.pem")}));
}

// The outer message names the file and the cause says what is wrong in it, so both are checked
// apart.
TEST(ConfigFile, ReadErrorsNameThePathAndTheCause) {
  TempDir dir;
  const fs::path p = dir.path() / "c.toml";
  struct Case {
    std::string text;
    // Only the start of the cause is compared. An empty prefix accepts any wording and leaves just
    // the check that a cause exists.
    std::string cause_prefix;
  };
  const std::vector<Case> cases = {
      {"[contexts.dev]\nserver = \"s\"\n", "missing field `token` at line 1"},
      {"[contexts.dev]\ntoken = \"s\"\n", "missing field `server` at line 1"},
      {"[contexts.dev]\nserver = 5\ntoken = \"t\"\n", "invalid type: integer, expected a string at line 2"},
      {"[contexts]\ndev = \"secret-token\"\n", "invalid type: string, expected struct Ctx at line 2"},
      {"contexts = 3\n", "invalid type: integer, expected a map at line 1"},
      {"current = [\n", ""},
      {"current = \"\xff\"\n", "stream did not contain valid UTF-8"},
      // Beyond the spec loader's limits the reader never sees the text (a dotted key of
      // 160,000 segments once crashed every command).
      {[] {
         std::string key = "a";
         for (int i = 0; i < 160000; ++i) key += ".a";
         return key + " = 1\n";
       }(),
       "nesting deeper than 32"},
      {[] {
         std::string text = "[contexts]\n";
         // The names k0 to k10000 make 10,001 keys, one above the limit.
         for (int i = 0; i < 10001; ++i) text += "k" + std::to_string(i) + " = 1\n";
         return text;
       }(),
       "more than 10000 keys"},
      // A letter beyond ASCII outside a string is refused before the reader sees it.
      {"\xc3\xa9 = 2\n", "Error while parsing: unexpected character '\xc3\xa9' (bare keys are ASCII) at line 1 column 1"},
      {"current = [ \xc3\x9c ]\n", "Error while parsing: unexpected character '\xc3\x9c' (bare keys are ASCII) at line 1 column 13"},
      {"current = 1\"\xc3\xa9\"\n", "Error while parsing decimal integer: expected digit, saw '\"' at line 1 column 12"},
  };
  for (const auto& c : cases) {
    spit(p, c.text);
    try {
      hv::cli::read_config(p);
      // Reached only when the bad text was accepted.
      ADD_FAILURE() << c.text;
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.message(), "reading " + p.string());
      ASSERT_NE(e.cause(), nullptr);
      EXPECT_EQ(e.cause()->message().rfind(c.cause_prefix, 0), 0u) << e.cause()->message();
      // A value in the wrong place is never echoed: it may be a token.
      EXPECT_EQ(e.full().find("secret-token"), std::string::npos);
    }
  }
  // Only a regular file of a sane size is read: a FIFO would block forever and a device
  // would be read without end.
  const fs::path fifo = dir.path() / "fifo";
  // Must succeed, or the FIFO case would be reported as a missing file instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Two characters, 1,048,576 x's and a newline give 1,048,579 bytes, over the limit of 1,048,576.
  // The text is a plain TOML comment, so only its size can be the reason for refusal.
  spit(dir.path() / "big.toml", "# " + std::string(1 << 20, 'x') + "\n");
  // The last path uses c.toml as a folder and relies on the loop above having left that file
  // behind.
  const std::vector<std::pair<fs::path, std::string>> paths = {
      {dir.path(), "Is a directory (os error 21)"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path() / "big.toml", "file is larger than 1048576 bytes"},
      {dir.path() / "c.toml" / "x", "Not a directory (os error 20)"},
  };
  for (const auto& [path, cause] : paths) {
    try {
      hv::cli::read_config(path);
      ADD_FAILURE() << path;
    } catch (const hv::Error& e) {
      // The full text is the message and its cause joined by a colon and a space.
      EXPECT_EQ(e.full(), "reading " + path.string() + ": " + cause);
    }
  }
}

TEST(ConfigFile, WrittenFormReadsBack) {
  Config c;
  c.current = "a.example.com";
  // Holds what needs care in TOML: dots in the name, a quote, a backslash and a newline in the
  // token, and a space in the path.
  c.contexts["a.example.com"] = {"https://a", "tok\"en\\\n", fs::path("/c a/ca.pem")};
  c.contexts["B"] = {"https://b", "tb", std::nullopt};
  c.contexts["b_-1"] = {"https://x", "\x7f\x01", std::nullopt};
  const std::string text = hv::cli::config_to_toml(c);
  // `current` has to stand before the first table header, or TOML would read it as a key of that
  // table. Contexts follow in byte order, capital B (0x42) before a (0x61), and ca_cert is left
  // out when there is none.
  EXPECT_EQ(text,
            "current = \"a.example.com\"\n"
            "\n[contexts.B]\nserver = \"https://b\"\ntoken = \"tb\"\n"
            "\n[contexts.\"a.example.com\"]\nserver = \"https://a\"\ntoken = \"tok\\\"en\\\\\\n\"\n"
            "ca_cert = \"/c a/ca.pem\"\n"
            "\n[contexts.b_-1]\nserver = \"https://x\"\ntoken = \"\\u007F\\u0001\"\n");
  TempDir dir;
  // The folder sub does not exist yet; the write has to make it.
  hv::cli::write_config(c, dir.path() / "sub" / "c.toml");
  EXPECT_EQ(hv::cli::read_config(dir.path() / "sub" / "c.toml"), c);
  // The file holds tokens, so only its owner may read it.
  EXPECT_EQ(mode_of(dir.path() / "sub" / "c.toml"), 0600u);
}

// A change made under the configuration's lock makes the missing folders 0700 whatever the
// umask, as the file's own write does: the lock is made before the file.
// The configuration's folder is its owner's alone whatever the umask; one made on the way to it
// (~/.config) is others' to look into, never to change.
TEST(ConfigFile, AChangeMakesItsFolderPrivateWhateverTheUmask) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "c.toml";
  // With a mask of 0 nothing is taken away, so the folders show just the modes the code asked for.
  // The mask belongs to the whole process and is put back before any check can end the test.
  const mode_t before = ::umask(0);
  // The file does not exist, so the change is handed an empty Config and its result creates the
  // file.
  hv::cli::change_config(path, [](Config& c, const hv::cli::ContextRenames&) { c.current = "x"; });
  ::umask(before);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0755u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(hv::cli::read_config(path).current, std::optional<std::string>("x"));
}

// Names an earlier release took from a password URL: renamed with `current`, also a current
// name that names no context; a name the change brings loses its password at the same write.
TEST(ConfigFile, NamesHoldingAPasswordAreRenamedAtTheNextWrite) {
  Config c;
  c.current = "http://a:pw@gone";
  c.contexts["http://a:pw@gw"] = Ctx{"http://a:pw@gw", "hvt_1", std::nullopt};
  // Has an @ but is no URL, so it is an ordinary name and must survive.
  c.contexts["ops@prod"] = Ctx{"https://prod", "hvt_2", std::nullopt};
  Config renamed = c;
  EXPECT_EQ(hv::cli::rename_userinfo_contexts(renamed), (hv::cli::ContextRenames{{"http://a:pw@gw", "http://gw"}}));
  EXPECT_EQ(renamed.current, std::optional<std::string>("http://gone"));
  EXPECT_EQ(renamed.contexts.size(), 2u);
  // Only the name loses the password; the server address inside the context is kept whole.
  EXPECT_EQ(renamed.contexts.at("http://gw"), c.contexts.at("http://a:pw@gw"));
  EXPECT_EQ(renamed.contexts.at("ops@prod"), c.contexts.at("ops@prod"));

  TempDir dir;
  const fs::path path = dir.path() / "c.toml";
  // A plain write leaves names as they are, so the old ones are on disk for change_config to find.
  hv::cli::write_config(c, path);
  std::string selected;
  // The callback gets the configuration already renamed, together with the map from old to new
  // names. A name chosen before the change has to go through selected_name, or it would no longer
  // be found.
  const std::vector<std::string> notes = hv::cli::change_config(path, [&](Config& now, const hv::cli::ContextRenames& r) {
    selected = hv::cli::selected_name(r, "http://a:pw@gw");
    // This name is cleaned after the callback returns and before the write, so it never reaches
    // the file.
    hv::cli::set_context(now, "https://b:pw@new", Ctx{"https://new", "hvt_3", std::nullopt});
  });
  EXPECT_EQ(selected, "http://gw");
  // One note for each context renamed, those found in the file before the one just added. The
  // current name that matched no context gets none.
  EXPECT_EQ(notes, (std::vector<std::string>{"note: a context's name held a user name or password: it is now http://gw",
                                             "note: a context's name held a user name or password: it is now https://new"}));
  const Config written = hv::cli::read_config(path);
  // set_context made the new context current, and that reference followed when the name was
  // cleaned.
  EXPECT_EQ(written.current, std::optional<std::string>("https://new"));
  std::vector<std::string> names;
  for (const auto& [name, ctx] : written.contexts) names.push_back(name);
  // "http:" sorts before "https" because the colon (0x3a) is less than s (0x73).
  EXPECT_EQ(names, (std::vector<std::string>{"http://gw", "https://new", "ops@prod"}));
}

// Run by root on a user's file (through sudo), the file, reached through a link or not, stays
// the user's: its owner and group are kept, the mode is the private one.
TEST(ConfigFile, ReplacingKeepsTheOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  TempDir dir;
  const fs::path file = dir.path() / "dotfiles" / "c.toml";
  const fs::path link = dir.path() / "c.toml";
  Config c;
  c.contexts["a"] = {"https://a", "t", std::nullopt};
  hv::cli::write_config(c, file);
  fs::create_symlink(file, link);
  // Plain numbers, unlike root's 0, are enough: chown does not ask whether such a user exists.
  const uid_t uid = 4321;
  const gid_t gid = 4322;
  ASSERT_EQ(::chown(file.c_str(), uid, gid), 0);
  // The second round goes through the link and has to end at the same file with the same owner.
  for (const fs::path& path : {file, link}) {
    c.contexts["b"] = {"https://" + path.filename().string(), "t", std::nullopt};
    hv::cli::write_config(c, path);
    struct stat st {};
    // lstat does not follow links, so this describes the file itself.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << path;
    EXPECT_EQ(st.st_gid, gid) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    EXPECT_EQ(hv::cli::read_config(file), c) << path;
  }
  // The write replaced the target; replacing the path as given would have put a regular file here.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(ConfigFile, NonUnicodeCaPathIsNotWritten) {
  Config c;
  // TOML is UTF-8 text and cannot hold this path, so the write is refused before a file appears.
  c.contexts["a"] = {"https://a", "t", fs::path("/ca\xff.pem")};
  TempDir dir;
  try {
    hv::cli::write_config(c, dir.path() / "c.toml");
    ADD_FAILURE();
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), "path contains invalid UTF-8 characters");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "c.toml"));
}

TEST(ConfigFile, AWriteErrorNamesItsFile) {
  TempDir dir;
  // A regular file standing where a folder is needed.
  spit(dir.path() / "plain", "x");
  try {
    hv::cli::write_config(Config{}, dir.path() / "plain" / "c.toml");
    ADD_FAILURE();
  } catch (const hv::Error& e) {
    // The error names the parent that could not serve as a folder, not the c.toml inside it.
    EXPECT_EQ(e.full(), (dir.path() / "plain").string() + ": Not a directory (os error 20)");
  }
  // Now the folder is fine and the target itself is a directory.
  fs::create_directories(dir.path() / "c.toml");
  try {
    hv::cli::write_config(Config{}, dir.path() / "c.toml");
    ADD_FAILURE();
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), (dir.path() / "c.toml").string() + ": Is a directory (os error 21)");
  }
}

// An empty path is what the location lookup gives when there is no home at all.
TEST(ConfigFile, NoLocationIsAnError) {
  EXPECT_THROW(hv::cli::read_config(""), hv::Error);
  EXPECT_THROW(hv::cli::write_config(Config{}, ""), hv::Error);
}

// ---- Selection ----

TEST(Resolve, SelectionAndOverrides) {
  Config c;
  c.current = "a";
  c.contexts["a"] = {"https://a", "ta", fs::path("/a.pem")};
  c.contexts["b"] = {"https://b", "tb", std::nullopt};
  EnvDefaults env;
  using P = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // Without a name the current context is used; a name given, as in the next line, goes before it.
  EXPECT_EQ(hv::cli::resolve_server_and_token(c, std::nullopt, env), (P{"https://a", "ta"}));
  EXPECT_EQ(hv::cli::resolve_server_and_token(c, std::string("b"), env), (P{"https://b", "tb"}));
  EXPECT_EQ(hv::cli::resolve_ca_cert(c, std::nullopt, env), fs::path("/a.pem"));
  EXPECT_EQ(hv::cli::resolve_ca_cert(c, std::string("b"), env), std::nullopt);
  // An unknown name gives no certificate and no error here. Reporting it is left to
  // resolve_server_and_token, which throws for the same name.
  EXPECT_EQ(hv::cli::resolve_ca_cert(c, std::string("zz"), env), std::nullopt);
  try {
    hv::cli::resolve_server_and_token(c, std::string("zz"), env);
    ADD_FAILURE();
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), "no context zz");
  }
  // Each override replaces only its own value.
  env.token = "envtok";
  EXPECT_EQ(hv::cli::resolve_server_and_token(c, std::nullopt, env), (P{"https://a", "envtok"}));
  env.server = "https://env";
  env.ca_cert = fs::path("/env.pem");
  // With both values overridden nothing of context b is left in the result.
  EXPECT_EQ(hv::cli::resolve_server_and_token(c, std::string("b"), env), (P{"https://env", "envtok"}));
  EXPECT_EQ(hv::cli::resolve_ca_cert(c, std::string("a"), env), fs::path("/env.pem"));
  // `current` naming a missing context: no context, no error.
  c.current = "gone";
  // Unlike an unknown name given by the user, a stale `current` is let pass. The fresh EnvDefaults
  // matters: the overrides set above would fill in both values.
  EXPECT_EQ(hv::cli::resolve_server_and_token(c, std::nullopt, EnvDefaults{}), (P{std::nullopt, std::nullopt}));
}

TEST(Resolve, SetContextReplacesAndMakesCurrent) {
  Config c;
  c.contexts["a"] = {"https://a", "ta", std::nullopt};
  c.contexts["b"] = {"https://b", "tb", std::nullopt};
  // Replaces the entry of that name, leaves the others alone and sets `current`, which was unset
  // until now.
  hv::cli::set_context(c, "a", {"https://new", "tn", std::nullopt});
  EXPECT_EQ(c.current, "a");
  EXPECT_EQ(c.contexts.at("a").server, "https://new");
  EXPECT_EQ(c.contexts.at("b").server, "https://b");
}

TEST(PromptLine, PipedInputTakesTheFirstLineTrimmed) {
  // Trimming covers the \r of a CRLF ending and Unicode spaces: C2 A0 is a no-break space, E3 80
  // 80 an ideographic one. Ended input gives an empty string, not an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  tok-1 \r\nsecond line\n", "tok-1"}, {"tok", "tok"}, {"\xC2\xA0tok\xE3\x80\x80\n", "tok"}, {"", ""}};
  for (const auto& [input, want] : cases) {
    hv::cli::ProcessStreams s;
    s.stdin_ = std::make_unique<hv::core::StringReader>(input);
    auto err = std::make_unique<hv::core::StringWriter>();
    // Taken before ownership moves into the streams, and valid as long as they live.
    auto* err_raw = err.get();
    s.stderr_ = std::move(err);
    EXPECT_EQ(hv::cli::prompt_line(s, "API token: "), want);
    EXPECT_EQ(err_raw->text(), "");  // no prompt when input is not a terminal
  }
  hv::cli::ProcessStreams s;
  // A line that is not UTF-8 is refused rather than passed on as a damaged token.
  s.stdin_ = std::make_unique<hv::core::StringReader>("t\xff\n");
  s.stderr_ = std::make_unique<hv::core::StringWriter>();
  EXPECT_THROW(hv::cli::prompt_line(s, "x"), hv::IoError);
}

// ---- The context command, end to end ----

class ContextCommand : public ::testing::Test {
 protected:
  // The cfg folder does not exist at first, so a test can tell whether a command created anything.
  fs::path config() const { return dir_.path() / "cfg" / "config.toml"; }
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    RunOptions opt;
    // Both variables point into the temporary folder, which keeps the runs away from the
    // configuration of whoever runs the tests.
    opt.env = {{"HOME", dir_.path().string()}, {"HALVORNCTL_CONFIG", config().string()}};
    // Extra values come last, so they can replace the two above.
    for (auto& [k, v] : extra) opt.env[k] = v;
    return hv::test::run_program(args, opt);
  }
  // The contexts are out of order on purpose, and a comment and an unknown key are included, so
  // that sorting and dropping show. Each token contains "secret", which lets a test search output
  // for leaks.
  void write_sample() {
    spit(config(),
         "# hand-written\ncurrent = \"a\"\nunknown = 1\n"
         "[contexts.b]\nserver = \"https://b.example\"\ntoken = \"secret-b\"\n"
         "[contexts.A]\nserver = \"https://upper.example\"\ntoken = \"secret-A\"\n"
         "[contexts.a]\nserver = \"https://a.example\"\ntoken = \"secret-a\"\nca_cert = \"/etc/ca.pem\"\n");
  }
  TempDir dir_;
};

TEST_F(ContextCommand, ListWithoutFile) {
  RunResult r = run({"context", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "CURRENT  NAME  SERVER\n");
  EXPECT_EQ(r.err, "");
  r = run({"context", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "[]\n");
  // Listing nothing must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(ContextCommand, ListTableAndJsonInByteOrderWithoutSecrets) {
  write_sample();
  const std::string before = slurp(config());
  RunResult r = run({"context", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "CURRENT  NAME  SERVER\n"
            "         A     https://upper.example\n"
            "*        a     https://a.example\n"
            "         b     https://b.example\n");
  RunResult j = run({"--output", "json", "context", "list"});
  EXPECT_EQ(j.code, 0);
  EXPECT_EQ(j.out,
            "[\n"
            "  {\n    \"current\": false,\n    \"name\": \"A\",\n    \"server\": \"https://upper.example\"\n  },\n"
            "  {\n    \"current\": true,\n    \"name\": \"a\",\n    \"server\": \"https://a.example\"\n  },\n"
            "  {\n    \"current\": false,\n    \"name\": \"b\",\n    \"server\": \"https://b.example\"\n  }\n"
            "]\n");
  // Neither form may show a token or the certificate path.
  for (const auto& out : {r.out, j.out}) {
    EXPECT_EQ(out.find("secret"), std::string::npos);
    EXPECT_EQ(out.find("ca.pem"), std::string::npos);
  }
  EXPECT_EQ(slurp(config()), before);  // list never writes
}

TEST_F(ContextCommand, CurrentNamingAMissingContextMarksNoRow) {
  // The table comes out without a star, and the stale name is no error.
  spit(config(), "current = \"gone\"\n[contexts.a]\nserver = \"https://a\"\ntoken = \"t\"\n");
  EXPECT_EQ(run({"context", "list"}).out, "CURRENT  NAME  SERVER\n         a     https://a\n");
}

TEST_F(ContextCommand, UseRewritesThePrivateFile) {
  write_sample();
  ::chmod(config().c_str(), 0644);
  // A file under the fixed temporary name of earlier versions is neither used nor touched.
  spit(fs::path(config().string() + ".tmp"), "partial");
  RunResult r = run({"context", "use", "b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "using context b\n");
  EXPECT_EQ(r.err, "");
  // Comment and unknown key are gone and the tables are sorted: the file is written anew from the
  // parsed values, not edited in place.
  EXPECT_EQ(slurp(config()),
            "current = \"b\"\n"
            "\n[contexts.A]\nserver = \"https://upper.example\"\ntoken = \"secret-A\"\n"
            "\n[contexts.a]\nserver = \"https://a.example\"\ntoken = \"secret-a\"\nca_cert = \"/etc/ca.pem\"\n"
            "\n[contexts.b]\nserver = \"https://b.example\"\ntoken = \"secret-b\"\n");
  // The mode was set to 0644 above; the rewrite makes it private again.
  EXPECT_EQ(mode_of(config()), 0600u);
  EXPECT_EQ(slurp(fs::path(config().string() + ".tmp")), "partial");
  // The temporary file of the write itself is gone; the lock file of the change stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(config().parent_path()), fs::directory_iterator()), 3);
  // The three entries counted are the configuration, this lock and the planted .tmp file.
  EXPECT_TRUE(fs::is_regular_file(config().string() + ".lock"));
  // Using the current context again still rewrites the file.
  fs::remove(config().string());
  // The unknown key x is the marker: its absence afterwards proves a rewrite even though `current`
  // was b already.
  spit(config(), "current = \"b\"\n[contexts.b]\nserver = \"s\"\ntoken = \"t\"\nx = 1\n");
  r = run({"context", "use", "b"});
  EXPECT_EQ(r.out, "using context b\n");
  EXPECT_EQ(slurp(config()), "current = \"b\"\n\n[contexts.b]\nserver = \"s\"\ntoken = \"t\"\n");
}

TEST_F(ContextCommand, UseOfAnUnknownContextFailsWithoutWriting) {
  // With no file there are no contexts, so the name is unknown; the failed command must not create
  // one.
  RunResult r = run({"context", "use", "prod"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no context prod\n");
  EXPECT_FALSE(fs::exists(config()));
  write_sample();
  const std::string before = slurp(config());
  // Names are case-sensitive: the sample has b and A, but no B.
  r = run({"context", "use", "B"});
  EXPECT_EQ(r.err, "error: no context B\n");
  EXPECT_EQ(slurp(config()), before);
}

TEST_F(ContextCommand, InvalidFileFailsWithThePath) {
  spit(config(), "[contexts.a]\nserver = \"https://a\"\n");
  for (const auto& args : {std::vector<std::string>{"context", "list"}, {"context", "use", "a"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.code, 1);
    // Only the start is compared, as the position in the file follows.
    EXPECT_EQ(r.err.rfind("error: reading " + config().string() + ": missing field `token`", 0), 0u) << r.err;
  }
}

TEST_F(ContextCommand, ALinkedFileIsWrittenThroughAndStaysALink) {
  // Kept in a folder of dotfiles, by a link relative to the link's own folder.
  const fs::path dotfiles = dir_.path() / "dotfiles";
  spit(dotfiles / "halvornctl.toml", "[contexts.a]\nserver = \"https://a\"\ntoken = \"t\"\n");
  ::chmod((dotfiles / "halvornctl.toml").c_str(), 0644);
  fs::create_directories(config().parent_path());
  // The target is resolved from cfg, the link's own folder, so it must climb out with "..".
  fs::create_symlink("../dotfiles/halvornctl.toml", config());
  RunResult r = run({"context", "use", "a"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "using context a\n");
  // The content below changed while the link remained, so the write went to the target.
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(slurp(dotfiles / "halvornctl.toml"), "current = \"a\"\n\n[contexts.a]\nserver = \"https://a\"\ntoken = \"t\"\n");
  EXPECT_EQ(mode_of(dotfiles / "halvornctl.toml"), 0600u);
  // The temporary file went beside the target, and is gone; the lock of the change is the
  // target's (one configuration reached by two names has one lock). Beside the link: the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 2);
  // This lock and the file itself are the two entries counted above.
  EXPECT_TRUE(fs::is_regular_file(dotfiles / "halvornctl.toml.lock"));
  EXPECT_EQ(std::distance(fs::directory_iterator(config().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ContextCommand, EmptyXdgConfigHomeUsesHome) {
  RunOptions opt;
  // HALVORNCTL_CONFIG is left out, unlike in the fixture's run, because it would decide the path
  // before the XDG rule is reached.
  opt.env = {{"HOME", dir_.path().string()}, {"XDG_CONFIG_HOME", ""}};
  const fs::path file = dir_.path() / ".config" / "halvornctl" / "config.toml";
  spit(file, "[contexts.a]\nserver = \"https://a\"\ntoken = \"t\"\n");
  // Taken literally, the empty variable would give the relative path halvornctl/config.toml.
  // Running in the temporary folder makes such a stray folder visible to the last check.
  opt.cwd = dir_.path();
  RunResult r = hv::test::run_program({"context", "use", "a"}, opt);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(file).rfind("current = \"a\"\n", 0), 0u);
  EXPECT_FALSE(fs::exists(dir_.path() / "halvornctl"));
}

}  // namespace
