#include "hv/alloy/queries.hpp"

#include <algorithm>
#include <system_error>

#include "hv/core/dir_listing.hpp"
#include "hv/core/text.hpp"

namespace hv::alloy {

namespace {

bool has_alloy_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "alloy";
}

void expr_references(const AlloyExpr& expr, std::vector<AlloyPath>& out, std::size_t level) {
  switch (expr.kind) {
    case AlloyExpr::Kind::Reference:
      out.push_back(expr.path);
      return;
    case AlloyExpr::Kind::Raw:
      out.insert(out.end(), expr.references.begin(), expr.references.end());
      return;
    case AlloyExpr::Kind::Array:
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      for (const AlloyExpr& element : expr.elements) expr_references(element, out, level + 1);
      return;
    case AlloyExpr::Kind::Object:
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      for (const AlloyObjectEntry& entry : expr.entries) expr_references(entry.value, out, level + 1);
      return;
    default:
      return;
  }
}

void statements_references(const AlloyBody& body, std::vector<AlloyPath>& out, std::size_t level) {
  for (const AlloyStatement& statement : body) {
    if (const AlloyAttribute* attribute = statement.attribute()) {
      expr_references(attribute->value, out, level);
    } else {
      if (level >= kAlloyMaxDepth) throw_alloy_tree_too_deep();
      statements_references(statement.block()->body, out, level + 1);
    }
  }
}

}  // namespace

std::vector<std::filesystem::path> list_alloy_files(const std::filesystem::path& dir,
                                                    std::vector<std::string>& warnings) {
  return core::list_directory(
      dir, core::Missing::error,
      [](const std::filesystem::path& path, const std::filesystem::file_status&) {
        return has_alloy_extension(path);
      },
      warnings);
}

std::vector<const AlloyBlock*> alloy_body_blocks(const AlloyBody& body) {
  std::vector<const AlloyBlock*> out;
  for (const AlloyStatement& statement : body) {
    if (const AlloyBlock* block = statement.block()) out.push_back(block);
  }
  return out;
}

std::vector<const AlloyBlock*> alloy_labelled_blocks(const AlloyBody& body) {
  std::vector<const AlloyBlock*> out;
  for (const AlloyStatement& statement : body) {
    const AlloyBlock* block = statement.block();
    if (block != nullptr && block->label) out.push_back(block);
  }
  return out;
}

std::string alloy_block_name(const AlloyBlock& block) {
  std::string out;
  for (const std::string& segment : block.name) {
    if (!out.empty()) out += '.';
    out += segment;
  }
  return out;
}

std::string alloy_block_display_name(const AlloyBlock& block) {
  std::string out = alloy_block_name(block);
  if (block.label) {
    out += '.';
    out += *block.label;
  }
  return out;
}

const AlloyExpr* find_alloy_attribute(const AlloyBlock& block, std::string_view name) {
  for (const AlloyStatement& statement : block.body) {
    const AlloyAttribute* attribute = statement.attribute();
    if (attribute != nullptr && attribute->name == name) return &attribute->value;
  }
  return nullptr;
}

void alloy_expr_references(const AlloyExpr& expr, std::vector<AlloyPath>& out) {
  expr_references(expr, out, 0);
}

void alloy_statements_references(const AlloyBody& body, std::vector<AlloyPath>& out) {
  statements_references(body, out, 0);
}

std::vector<AlloyPath> alloy_block_references(const AlloyBlock& block) {
  std::vector<AlloyPath> out;
  statements_references(block.body, out, 1);
  return out;
}

void append_sanitized_label(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const core::Utf8Char c = core::decode_utf8(text, i);
    i += std::max<std::size_t>(c.length, 1);
    if (c.code >= 'A' && c.code <= 'Z') {
      out += static_cast<char>(c.code - 'A' + 'a');
    } else if ((c.code >= 'a' && c.code <= 'z') || (c.code >= '0' && c.code <= '9') || c.code == '_') {
      out += static_cast<char>(c.code);
    } else {
      out += '_';
    }
  }
}

}  // namespace hv::alloy
