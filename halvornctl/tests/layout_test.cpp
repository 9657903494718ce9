// The built program's layout, as the linker script (hot_text.ld) arranges it: the sections it
// moves keep the protection of their kind.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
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

TEST(ProgramLayout, NoDataInExecutablePages) {
  std::ifstream in(HALVORNCTL_BIN, std::ios::binary);
  Elf64_Ehdr eh{};
  in.read(reinterpret_cast<char*>(&eh), sizeof eh);
  ASSERT_TRUE(in && eh.e_ident[EI_CLASS] == ELFCLASS64) << HALVORNCTL_BIN;
  const auto segments = table<Elf64_Phdr>(in, eh.e_phoff, eh.e_phnum);
  const auto sections = table<Elf64_Shdr>(in, eh.e_shoff, eh.e_shnum);
  ASSERT_TRUE(in && eh.e_shstrndx < sections.size());
  const Elf64_Shdr& names_header = sections[eh.e_shstrndx];
  std::string names(names_header.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names_header.sh_offset));
  in.read(names.data(), static_cast<std::streamsize>(names.size()));
  ASSERT_TRUE(in);

  bool saw_hot_rodata = false;
  for (const Elf64_Shdr& s : sections) {
    if (!(s.sh_flags & SHF_ALLOC) || (s.sh_flags & SHF_EXECINSTR) || s.sh_size == 0) continue;
    const std::string name = names.c_str() + s.sh_name;
    saw_hot_rodata |= name == ".rodata.hot_start";
    for (const Elf64_Phdr& p : segments) {
      if (p.p_type != PT_LOAD || !(p.p_flags & PF_X)) continue;
      const bool overlaps = s.sh_addr < p.p_vaddr + p.p_memsz && p.p_vaddr < s.sh_addr + s.sh_size;
      EXPECT_FALSE(overlaps) << name << " is mapped executable";
    }
  }
  EXPECT_TRUE(saw_hot_rodata);  // the check covers the section the script adds
}

}  // namespace
