// SPDX-License-Identifier: GPL-2.0-or-later
#include "run_program.h"

#include "process_runner.h"

// Translates an argument list and a list of environment changes into the process runner's options,
// runs the program and copies back its status, timeout flag and outputs.
program_result run_program(const std::string &path, const std::vector<std::string> &args,
                           const std::vector<std::string> &env, const std::string &cwd,
                           int timeout_seconds) {
  process_options options;
  options.argv = {path};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // In order, so that a later entry for a name wins over an earlier one.
  for (const auto &change : env) {
    // Splits at the first '=', so A=b=c sets A to b=c.
    const auto sign = change.find('=');
    const std::string name = change.substr(0, sign);
    // Clearing the name from both collections first leaves it in just one: A=1 followed by A
    // removes it, the reverse sets it.
    std::erase(options.unset_env, name);
    options.env.erase(name);
    if (sign == std::string::npos)
      options.unset_env.push_back(name);
    else
      options.env[name] = change.substr(sign + 1);
  }
  options.cwd = cwd;
  options.time_limit_seconds = timeout_seconds;
  const process_result r = run_process(options);
  program_result result;
  result.status = r.status;
  result.timed_out = r.timed_out;
  result.out = r.out;
  result.err = r.err;
  return result;
}
