// Text for standard output gathered into blocks of about 64 KiB, each written with one write:
// a long output never waits whole in memory, a short one still goes out in one write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hv/cmd/context.hpp"

namespace hv::cmd::detail {

class OutputBlocks {
 public:
  // `write` is how a block goes out: CommandContext::print for text, print_json_text for JSON.
  using Write = void (CommandContext::*)(std::string_view) const;
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

  OutputBlocks(const CommandContext& ctx, Write write) : ctx_(ctx), write_(write) { block_.reserve(kBlockBytes + 1024); }

  // Room for what is appended to it; call done() after each append.
  std::string& block() { return block_; }
  // Writes the block once it is full. Throws hv::IoError.
  void done() {
    if (block_.size() >= kBlockBytes) flush();
  }
  // Writes `piece` after what is gathered. Throws hv::IoError.
  void add(std::string_view piece) {
    if (block_.empty() && piece.size() >= kBlockBytes) return (ctx_.*write_)(piece);
    block_.append(piece);
    done();
  }
  // Adds `piece` of a line, the block left to done() at the line's end: blocks hold whole lines,
  // but for a line longer than kLineBytes, which goes out in pieces (a piece that long in a
  // write of its own), so that no line is held whole. Throws hv::IoError.
  static constexpr std::size_t kLineBytes = std::size_t{1} << 20;
  void part(std::string_view piece) {
    if (block_.size() + piece.size() < kLineBytes) {
      block_.append(piece);
      return;
    }
    flush();
    if (piece.size() >= kLineBytes) return (ctx_.*write_)(piece);
    block_.append(piece);
  }
  // Writes what is left. Throws hv::IoError.
  void flush() {
    if (!block_.empty()) (ctx_.*write_)(block_);
    block_.clear();
  }

 private:
  const CommandContext& ctx_;
  Write write_;
  std::string block_;
};

}  // namespace hv::cmd::detail
