/*
 * Writes the short results of commands, as a line of text or as JSON when the context asks for it,
 * and holds the helpers that mask named members and strip a line ending.
 */
#include "hv/cmd/output/print.hpp"

#include <algorithm>


namespace hv::cmd {

void print_line(const CommandContext& ctx, std::string_view text) { ctx.println(text); }

void eprint_line(const CommandContext& ctx, std::string_view text) { ctx.eprintln(text); }

void print_ack(const CommandContext& ctx, const hv::core::Json& answer, std::string_view message) {
  if (ctx.json) {
    if (answer.is_null()) {
      ctx.print_json(hv::core::Json{{"ok", true}});
    } else {
      ctx.print_json(answer);
    }
    return;
  }
  print_line(ctx, message);
}

void print_ack_message(const CommandContext& ctx, std::string_view message) {
  if (ctx.json) {
    ctx.print_json(hv::core::Json{{"message", message}, {"ok", true}});
    return;
  }
  print_line(ctx, message);
}

void print_created_id(const CommandContext& ctx, const hv::core::Json& answer) {
  if (ctx.json) {
    ctx.print_json(answer);
    return;
  }
  std::string_view id;
  if (answer.is_object()) {
    auto it = answer.find("id");
    // Without a string "id" the view stays empty and an empty line is printed.
    if (it != answer.end() && it->is_string()) id = it->get_ref<const std::string&>();
  }
  print_line(ctx, id);
}

namespace {

void redact_in(hv::core::Json& value, std::initializer_list<std::string_view> names) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // A matching name has its whole value replaced, objects and arrays included, at whatever
      // depth it stands. Null stays null, so that an unset value can still be told from a hidden
      // one.
      if (std::find(names.begin(), names.end(), it.key()) != names.end()) {
        if (!it->is_null()) *it = "(redacted)";
      } else {
        redact_in(*it, names);
      }
    }
  } else if (value.is_array()) {
    for (hv::core::Json& element : value) redact_in(element, names);
  }
}

}  // namespace

hv::core::Json redacted(hv::core::Json answer, std::initializer_list<std::string_view> names) {
  redact_in(answer, names);
  return answer;
}

std::string_view trim_line_ending(std::string_view text) {
  // The two-character ending is tested first, or its "\r" would be left behind. Just one ending
  // goes: "a\n\n" becomes "a\n".
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

}  // namespace hv::cmd
