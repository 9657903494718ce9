// The folders the writer makes on the way to a file: owner-only for a private file whatever
// the umask, 0777 less the umask for any other.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "hv/core/private_file.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::FilesBeneath;
using hv::core::Links;
using hv::core::WriteOptions;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A fresh folder, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "hv-pfm-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets the umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// The three ways a file is written, each making the folders a/b (under the base, itself made
// when `base_too`) on the way to a/b/f.
using Write = void (*)(const fs::path& base, const WriteOptions& how);
const struct {
  const char* name;
  Write write;
  bool base_too;
} kWriters[] = {
    {"write_file", [](const fs::path& base, const WriteOptions& how) { hv::core::write_file(base / "a" / "b" / "f", "x", how); },
     true},
    {"write_file_beneath",
     [](const fs::path& base, const WriteOptions& how) {
       hv::core::write_file_beneath(base, "a/b/f", "x", Links::None, how);
     },
     true},
    {"FilesBeneath", [](const fs::path& base, const WriteOptions& how) { FilesBeneath(base, how).write("a/b/f", "x"); },
     false},
};

TEST(PrivateFolderMode, FoldersMadeForAPrivateFileAreTheOwnersAloneWhateverTheUmask) {
  const struct {
    mode_t umask;
    std::optional<unsigned> file_mode;
    unsigned folders;
  } cases[] = {
      {000, 0600, 0700}, {022, 0600, 0700}, {077, 0600, 0700}, {0700, 0600, 0700}, {000, 0400, 0700},
      // Not private: the umask decides, as for any folder.
      {000, 0644, 0777}, {022, 0644, 0755}, {000, std::nullopt, 0777}, {027, std::nullopt, 0750},
  };
  for (const auto& writer : kWriters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + " umask " + std::to_string(c.umask) + " file " +
                   std::to_string(c.file_mode.value_or(0)));
      TempDir dir;
      const fs::path base = writer.base_too ? dir.path() / "base" : dir.path();
      {
        const Umask mask(c.umask);
        WriteOptions how;
        how.mode = c.file_mode;
        writer.write(base, how);
      }
      if (writer.base_too) EXPECT_EQ(mode_of(base), c.folders);
      EXPECT_EQ(mode_of(base / "a"), c.folders);
      EXPECT_EQ(mode_of(base / "a" / "b"), c.folders);
      EXPECT_TRUE(fs::exists(base / "a" / "b" / "f"));
    }
  }
}

TEST(PrivateFolderMode, AFolderThatIsThereKeepsItsMode) {
  // Only the folders the writer makes get the private mode: the user's own stay as they are.
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  fs::permissions(dir.path() / "a", static_cast<fs::perms>(0755));
  const Umask mask(0);
  hv::core::write_file(dir.path() / "a" / "b" / "f", "x", WriteOptions::exact_mode(0600));
  EXPECT_EQ(mode_of(dir.path() / "a"), 0755u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "f"), 0600u);
}

}  // namespace
