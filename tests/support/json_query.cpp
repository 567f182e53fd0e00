// SPDX-License-Identifier: GPL-2.0-or-later
#include "json_query.h"

#include "process_runner.h"

namespace {

// Bad JSON and a missing field are printed as answers with exit status 0, so a nonzero status
// means the script did not run to its end. For a list the key is turned into a number, so "-1"
// gives the last element.
const char *const script = R"(import json, sys
try:
    value = json.loads(sys.argv[1])
except ValueError as e:
    print("PARSE ERROR: " + str(e)); sys.exit(0)
for key in sys.argv[2:]:
    try:
        value = value[int(key)] if isinstance(value, list) else value[key]
    except (KeyError, IndexError, ValueError, TypeError):
        print("NO SUCH FIELD"); sys.exit(0)
print(json.dumps(value, separators=(",", ":")))
)";

}  // namespace

std::string json_at(const std::string &json, const std::vector<std::string> &path) {
  process_options options;
  // After -c the script sees json as sys.argv[1] and the path from sys.argv[2] on.
  options.argv = {"/usr/bin/python3", "-c", script, json};
  options.argv.insert(options.argv.end(), path.begin(), path.end());
  options.time_limit_seconds = 20;
  process_result r = run_process(options);
  if (r.status != 0) return "python3 failed: " + r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}
