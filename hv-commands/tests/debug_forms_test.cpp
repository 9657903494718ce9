/*
 * Compares the debug text of error and diagnostic values with literal expected strings, in which
 * quotes, newlines and tabs appear as escapes and optional fields read as None or Some(...). The
 * diagnostic's expected text is built once and reused inside the API error's, so the nested form
 * has to match the standalone one.
 */
#include "hv/cmd/debug_forms.hpp"

#include <gtest/gtest.h>

namespace hv::cmd {
namespace {

using hv::core::Json;

TEST(DebugForms, UsageErrorAndRecordingImportError) {
  EXPECT_EQ(debug_form(hv::UsageError("bad \"x\"\n")), R"(UsageError("bad \"x\"\n"))");
  using hv::runner::RecordingImportError;
  EXPECT_EQ(debug_form(RecordingImportError(RecordingImportError::Kind::InvalidRecording, "no steps")),
            R"(Recording("no steps"))");
  EXPECT_EQ(debug_form(RecordingImportError(RecordingImportError::Kind::InvalidTest, "t")), R"(Test("t"))");
}

TEST(DebugForms, DiagnosticAndApiError) {
  hv::core::Diagnostic d;
  d.level = hv::core::Level::Sandbox;
  d.severity = hv::core::Severity::Warning;
  d.code = "c";
  d.message = "m\t";
  d.path = "spec.x";
  d.line = 4;
  // The level is set to Sandbox but prints as L3, while severity prints under its enumerator name.
  const std::string diagnostic =
      R"(Diagnostic { level: L3, severity: Warning, code: "c", message: "m\t", file: None, path: Some("spec.x"), )"
      R"(line: Some(4), host: None, agent_kind: None, agent_version: None, artifact_hash: None, secret: None })";
  EXPECT_EQ(debug_form(d), diagnostic);

  // The body's keys go in as b, a and come out as a, b, because the JSON object sorts them.
  const ApiError error(422, "invalid", "Unprocessable", std::string("bad spec"), {d, d}, Json::parse(R"({"b":1,"a":[true]})"));
  EXPECT_EQ(debug_form(error), R"(ApiError { status: 422, code: "invalid", title: "Unprocessable", detail: Some("bad spec"), )"
                               "diagnostics: [" + diagnostic + ", " + diagnostic + R"(], body: {"a":[true],"b":1} })");
  const ApiError bare(500, "", "", std::nullopt, {}, Json("oops"));
  EXPECT_EQ(debug_form(bare), R"(ApiError { status: 500, code: "", title: "", detail: None, diagnostics: [], body: "oops" })");
}

TEST(DebugForms, WasmErrorUsesTheHostsForm) {
  const auto error = hv::wasm::WasmError::exit(3, "boom\n");
  EXPECT_EQ(debug_form(error), error.debug());
  // Nine characters is the length of OutOfFuel, so this pins the variant name and leaves the rest
  // of the text open.
  EXPECT_EQ(debug_form(hv::wasm::WasmError::out_of_fuel()).substr(0, 9), "OutOfFuel");
}

}  // namespace
}  // namespace hv::cmd
