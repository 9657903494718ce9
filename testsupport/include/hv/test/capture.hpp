// A command context that writes into memory, for the printer tests.
#pragma once

#include <memory>
#include <string>

#include "hv/cmd/context.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::testing {

struct Capture {
  CommandContext ctx;
  hv::core::StringWriter* out = nullptr;
  hv::core::StringWriter* err = nullptr;

  explicit Capture(bool json = false) {
    auto o = std::make_unique<hv::core::StringWriter>();
    auto e = std::make_unique<hv::core::StringWriter>();
    out = o.get();
    err = e.get();
    ctx.stdout_ = std::move(o);
    ctx.stderr_ = std::move(e);
    ctx.json = json;
  }

  // Standard output replaced by a writer that fails like a closed pipe.
  void close_stdout() {
    ctx.stdout_ = std::make_unique<hv::core::FailingWriter>();
    out = nullptr;
  }
  void close_stderr() {
    ctx.stderr_ = std::make_unique<hv::core::FailingWriter>();
    err = nullptr;
  }

  const std::string& text() const { return out->text(); }
};

inline hv::core::Json json(std::string_view text) { return hv::core::parse_json(text); }

// What `printer` writes to standard output, in text mode, for the answer `answer` (JSON text).
template <class Printer>
std::string text_of(Printer printer, std::string_view answer) {
  Capture cap;
  printer(cap.ctx, json(answer));
  return cap.text();
}

}  // namespace hv::cmd::testing
