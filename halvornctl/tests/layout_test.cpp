// The built program's layout, as the linker script (hot_text.ld) arranges it: the sections it
// moves keep the protection of their kind, and the program exports no function of its own for
// the shared libraries to bind to.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

template <typename T>
std::vector<T> table(std::ifstream& in, std::uint64_t offset, std::size_t count) {
  std::vector<T> out(count);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(T)));
  return out;
}

std::string bytes_at(std::ifstream& in, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), static_cast<std::streamsize>(size));
  return out;
}

class ProgramLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    in_.read(reinterpret_cast<char*>(&eh_), sizeof eh_);
    ASSERT_TRUE(in_ && eh_.e_ident[EI_CLASS] == ELFCLASS64) << HALVORNCTL_BIN;
    segments_ = table<Elf64_Phdr>(in_, eh_.e_phoff, eh_.e_phnum);
    sections_ = table<Elf64_Shdr>(in_, eh_.e_shoff, eh_.e_shnum);
    ASSERT_TRUE(in_ && eh_.e_shstrndx < sections_.size());
    const Elf64_Shdr& names = sections_[eh_.e_shstrndx];
    names_ = bytes_at(in_, names.sh_offset, names.sh_size);
    ASSERT_TRUE(in_);
  }

  std::string name_of(const Elf64_Shdr& s) const { return names_.c_str() + s.sh_name; }

  std::ifstream in_{HALVORNCTL_BIN, std::ios::binary};
  Elf64_Ehdr eh_{};
  std::vector<Elf64_Phdr> segments_;
  std::vector<Elf64_Shdr> sections_;
  std::string names_;
};

TEST_F(ProgramLayout, NoDataInExecutablePages) {
  for (const Elf64_Shdr& s : sections_) {
    if (!(s.sh_flags & SHF_ALLOC) || (s.sh_flags & SHF_EXECINSTR) || s.sh_size == 0) continue;
    for (const Elf64_Phdr& p : segments_) {
      if (p.p_type != PT_LOAD || !(p.p_flags & PF_X)) continue;
      const bool overlaps = s.sh_addr < p.p_vaddr + p.p_memsz && p.p_vaddr < s.sh_addr + s.sh_size;
      EXPECT_FALSE(overlaps) << name_of(s) << " is mapped executable";
    }
  }
}

// A function the program exports takes the place of the one a shared library (the C library,
// the maths library) defines, for every library loaded with it or later.
TEST_F(ProgramLayout, ExportsNoFunction) {
  bool saw_symbols = false;
  for (const Elf64_Shdr& s : sections_) {
    if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections_.size() || s.sh_entsize != sizeof(Elf64_Sym)) continue;
    saw_symbols = true;
    const Elf64_Shdr& strings = sections_[s.sh_link];
    const std::string names = bytes_at(in_, strings.sh_offset, strings.sh_size);
    for (const Elf64_Sym& sym : table<Elf64_Sym>(in_, s.sh_offset, s.sh_size / sizeof(Elf64_Sym))) {
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_name >= names.size()) continue;
      ADD_FAILURE() << "the program exports " << names.c_str() + sym.st_name;
    }
  }
  ASSERT_TRUE(in_);
  EXPECT_TRUE(saw_symbols);
}

// Setting up the standard streams (and with them the C++ locale) costs every start a few
// dozen page faults: no part of the program may bring it in (a header that includes
// <iostream> does). The YAML reader, which does, is a library of its own.
TEST_F(ProgramLayout, NothingSetsUpTheStandardStreams) {
  bool saw_symbols = false;
  for (const Elf64_Shdr& s : sections_) {
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= sections_.size()) continue;
    saw_symbols = true;
    const Elf64_Shdr& strings = sections_[s.sh_link];
    const std::string names = bytes_at(in_, strings.sh_offset, strings.sh_size);
    EXPECT_EQ(names.find("_ZNSt8ios_base4InitC"), std::string::npos) << "the program sets up the standard streams";
  }
  ASSERT_TRUE(in_);
  if (!saw_symbols) GTEST_SKIP() << "the program has no symbol table";
}

// The libraries opened on first use (the maths library among them, unless built with
// -DHV_LATE_MATHS=OFF) must not be needed at start: a new call of a maths function the program
// does not wrap makes libm needed again.
TEST_F(ProgramLayout, NeedsOnlyTheCLibraryAtStart) {
  std::vector<std::string> needed;
  for (const Elf64_Shdr& s : sections_) {
    if (s.sh_type != SHT_DYNAMIC || s.sh_link >= sections_.size()) continue;
    const Elf64_Shdr& strings = sections_[s.sh_link];
    const std::string names = bytes_at(in_, strings.sh_offset, strings.sh_size);
    for (const Elf64_Dyn& d : table<Elf64_Dyn>(in_, s.sh_offset, s.sh_size / sizeof(Elf64_Dyn))) {
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < names.size()) needed.emplace_back(names.c_str() + d.d_un.d_val);
    }
  }
  ASSERT_TRUE(in_);
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
  for (const std::string& lib : needed) {
    const bool maths_at_start = !HV_LATE_MATHS_ON && lib == "libm.so.6";
    EXPECT_TRUE(lib == "libc.so.6" || lib.starts_with("ld-linux") || maths_at_start)
        << "the program needs " << lib << " at start";
  }
}

// The function order (hot_text.ld) names each function by its section, ".text.NAME". A list
// that has drifted far from the code costs start-up page faults back without a word, so it is
// written again (scripts/hot-text) only when more than a fifth of its entries name no function
// of the program; a few stale ones cost little and every commit need not touch it.
TEST_F(ProgramLayout, TheFunctionOrderStillMatchesTheProgram) {
  std::set<std::string> functions;
  for (const Elf64_Shdr& s : sections_) {
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= sections_.size() || s.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr& strings = sections_[s.sh_link];
    const std::string names = bytes_at(in_, strings.sh_offset, strings.sh_size);
    for (const Elf64_Sym& sym : table<Elf64_Sym>(in_, s.sh_offset, s.sh_size / sizeof(Elf64_Sym))) {
      if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_name < names.size()) functions.emplace(names.c_str() + sym.st_name);
    }
  }
  ASSERT_TRUE(in_);
  if (functions.empty()) GTEST_SKIP() << "the program has no symbol table";

  std::ifstream list(HV_HOT_TEXT_LD);
  ASSERT_TRUE(list) << HV_HOT_TEXT_LD;
  const std::string prefix = "*(.text.";
  std::size_t entries = 0;
  std::vector<std::string> stale;
  for (std::string line; std::getline(list, line);) {
    line.erase(0, line.find_first_not_of(' '));
    // One function's section; the start-up groups (".text.startup ...") are not functions.
    if (!line.starts_with(prefix) || !line.ends_with(")") || line.find(' ') != std::string::npos) continue;
    ++entries;
    const std::string name = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (!functions.contains(name)) stale.push_back(name);
  }
  ASSERT_GT(entries, 100u) << HV_HOT_TEXT_LD << " lists no functions";
  EXPECT_LE(stale.size() * 5, entries) << stale.size() << " of the " << entries << " functions of " << HV_HOT_TEXT_LD
                                       << " are no longer in the program (the first: " << stale.front()
                                       << "): run scripts/hot-text to write the list again";
}

}  // namespace
