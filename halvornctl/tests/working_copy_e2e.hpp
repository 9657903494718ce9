// The fixture of the end-to-end tests of commands that write a working copy: the working copy
// they start from (revision 3 holding one pulled layer), the Telegraf sources beside it to
// import, and runs of the program held at a point.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "held_run.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "platform_e2e.hpp"

namespace hv::test {

// The files below `dir` by their path, the marker left out; a folder that holds nothing is named
// with a final "/" (and no text), so that a folder left behind shows.
inline std::map<std::string, std::string> working_files(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".halvorn") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string path = fs::relative(it->path(), dir).string();
    if (it->is_symlink() || !(it->is_regular_file() || it->is_directory())) {
      out[path] = "(no file)";
    } else if (it->is_regular_file()) {
      out[path] = get(it->path());
    } else if (fs::is_empty(it->path())) {
      out[path + "/"] = "";
    }
  }
  return out;
}

class WorkingCopyE2e : public PlatformE2e {
 protected:
  // The one layer of the working copy's base.
  static constexpr const char* kBaseLayer =
      "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"base\"\nowner = \"ops\"\n\n"
      "[spec]\nagentKind = \"telegraf\"\nprecedence = 10\nselector = {}\n";

  // Writes the working copy at `dir`: revision 3 holding layers/base.toml.
  static void write_working_copy(const std::filesystem::path& dir) {
    hv::cmd::write_checkout(dir, {{"layers/base.toml", kBaseLayer}}, 3);
  }
  // The Telegraf sources: src/cpu.conf (a cpu input) and src/mem.conf (a mem input).
  std::filesystem::path src() const { return dir_.path() / "src"; }
  void write_sources() const {
    put(src() / "cpu.conf", "[[inputs.cpu]]\npercpu = true\n");
    put(src() / "mem.conf", "[[inputs.mem]]\n");
  }

  // How run() starts the program, with `env` added.
  RunOptions with(const std::filesystem::path& cwd, const std::map<std::string, std::string>& env) const {
    RunOptions opt = options(cwd);
    for (const auto& [k, v] : env) opt.env[k] = v;
    return opt;
  }
  // The program run with `args` in `cwd` (with `env` added), held at `point` until released or
  // killed.
  std::unique_ptr<HeldRun> held(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                const std::string& point, const std::string& stdin_text = "",
                                const std::map<std::string, std::string>& env = {}) {
    RunOptions opt = with(cwd, env);
    opt.stdin_text = stdin_text;
    return std::make_unique<HeldRun>(args, opt, dir_.path() / ("hold-" + std::to_string(++holds_)), point);
  }

 private:
  int holds_ = 0;
};

}  // namespace hv::test
