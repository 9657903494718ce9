#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/module_script.hpp"

namespace hv::spec {
namespace {

TEST(ModuleScript, ImportsOrImportStatementsOrUnreadableScripts) {
  struct Case {
    std::vector<std::string> imports;
    std::string script;
    bool expected;
  };
  const std::vector<Case> cases = {
      // Listed imports decide without a scan, even for a script that does not scan.
      {{"common"}, "", true},
      {{"common"}, "import { a from 'b'", true},
      {{}, "import { a } from 'common';\nimport { b } from 'common';\nawait a();", true},
      {{}, "import 'side';", true},
      {{}, "const m = await import('common');\nconsole.log(import.meta.url);", false},
      {{}, "await page.goto('https://example.com');", false},
      {{}, "", false},
      // The scan fails: the modules are sent rather than left out.
      {{}, "import { a from 'b'", true},
      {{}, "import { a } from './lib.js';", true},
      {{}, "import { a } from 'Common';", true},
  };
  for (const auto& c : cases) {
    spec::Test test;
    test.imports = c.imports;
    test.script = c.script;
    EXPECT_EQ(is_module_script(test), c.expected) << c.script;
  }
}

}  // namespace
}  // namespace hv::spec
