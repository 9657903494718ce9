#include "hv/wasm/cache_note.hpp"

#include <mutex>

#include "hv/core/io.hpp"

namespace hv::wasm {

namespace {

struct Note {
  std::mutex mutex;
  std::optional<std::string> line;
  bool noted = false;
};

Note& note() {
  static Note* n = new Note;  // used until the process ends
  return *n;
}

}  // namespace

void note_cache_unwritable(const std::filesystem::path& path, const hv::Error& error) {
  Note& n = note();
  const std::lock_guard<std::mutex> hold(n.mutex);
  if (n.noted) return;
  n.noted = true;
  // The error names the file already, most of the time; the folder is named in front.
  n.line = "note: the module cache " + hv::core::path_text(path) + " cannot be written (" + error.full() +
           "); running without it";
}

std::optional<std::string> take_cache_note() {
  Note& n = note();
  const std::lock_guard<std::mutex> hold(n.mutex);
  std::optional<std::string> out = std::move(n.line);
  n.line.reset();
  n.noted = false;
  return out;
}

}  // namespace hv::wasm
