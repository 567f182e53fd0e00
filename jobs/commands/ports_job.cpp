// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink ports: the four LPT entries and the system's parallel ports.
#include <algorithm>
#include <cstdio>

#include "cartlink_jobs.h"
#include "port_survey.h"
#include "system_files.h"

namespace {

// Hex without padding, unlike hex_address: 888 gives "0x378".
std::string base_text(unsigned long base) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", base);
  return text;
}

// Where the entry comes from, as one word: VARIABLE=VALUE or system.
std::string origin(const port_entry_survey &e) {
  // A system entry has no VARIABLE=VALUE to show, so its target stands in, if there is one.
  if (e.source == "system")
    return e.target.empty() ? "system (none listed)" : "system: " + e.target;
  return e.source + "=" + e.value;
}

// A problem as the line of its entry shows it, without the "LPTn: " that
// the line begins with, and its advice (after the first "; ", if any), which
// the listing gives once for all the entries it applies to.
struct problem_parts {
  std::string reason, advice;
};

problem_parts split_problem(int lpt, std::string problem) {
  const std::string prefix = "LPT" + std::to_string(lpt) + ": ";
  // rfind from position 0 can match only at the very start, so the same text further on is left
  // alone.
  if (problem.rfind(prefix, 0) == 0) problem.erase(0, prefix.size());
  // Only the first "; " cuts. For lpt 2, "LPT2: no access; join the group; log in" gives the
  // reason "no access" and the advice "join the group; log in".
  const size_t cut = problem.find("; ");
  if (cut == std::string::npos) return {problem, ""};
  return {problem.substr(0, cut), problem.substr(cut + 2)};
}

}  // namespace

// One survey feeds both forms of output. The JSON fields are built in either case, the text is
// printed only without ctx.json, and what the survey finds wrong is part of the listing: the job
// still ends as done.
job_result ports_job(job_context &ctx) {
  const port_survey survey = survey_ports();
  json_array entries;
  std::vector<std::string> advice;  // each once, in the order of the entries
  for (const port_entry_survey &e : survey.entries) {
    json_object entry;
    entry.add("lpt", e.number).add("source", e.source);
    if (e.source == "system")
      entry.add_null("value");
    else
      entry.add("value", e.value);
    if (e.target.empty())
      entry.add_null("target");
    else
      entry.add("target", e.target);
    // A base of 0 means the entry has no usable port: base is then null and usable false.
    if (e.base != 0)
      entry.add("base", base_text(e.base));
    else
      entry.add_null("base");
    entry.add("usable", e.base != 0);
    if (e.device.empty())
      entry.add_null("device").add_null("port_kind");
    else
      entry.add("device", e.device).add("port_kind", e.kind);
    entry.add("off", e.off);
    if (e.problem.empty())
      entry.add_null("problem");
    else
      entry.add("problem", e.problem);
    entries.add_json(entry.text());

    // The entry is already in the array here; printing its line as well would mix text into the
    // JSON on stdout.
    if (ctx.json) continue;
    const problem_parts problem = split_problem(e.number, e.problem);
    // Two entries with the same advice lead to a single "To do" line at the end.
    if (!problem.advice.empty() &&
        std::find(advice.begin(), advice.end(), problem.advice) == advice.end())
      advice.push_back(problem.advice);
    // The order decides: a base counts before a problem, and a problem before off, so an entry
    // that is off but has a problem shows as "does not open".
    std::string state = e.base != 0          ? "base " + base_text(e.base) + ", opens"
                        : !e.problem.empty() ? "does not open: " + problem.reason
                        : e.off              ? std::string("switched off")
                                             : "no port";
    std::printf("LPT%d  %s  %s\n", e.number, origin(e).c_str(), state.c_str());
  }

  json_array system;
  for (const system_port_survey &p : survey.system) {
    json_object port;
    port.add("name", p.name);
    if (p.file.empty())
      port.add_null("file");
    else
      port.add("file", p.file);
    port.add("base", base_text(p.base));
    system.add_json(port.text());
  }
  json_array usb;
  // The array stores its items as they are, so a bare name has to be quoted and escaped first.
  for (const std::string &node : survey.usb_printers) usb.add_json(json_string(node));
  // These texts are JSON already; add would turn each array into one quoted string.
  ctx.result.add_json("entries", entries.text())
      .add_json("system_ports", system.text())
      .add_json("usb_printers", usb.text());
  if (survey.system_problem.empty())
    ctx.result.add_null("system_problem");
  else
    ctx.result.add("system_problem", survey.system_problem);
  if (ctx.json) return job_result::done;

  // The problem takes the place of the list, so that an empty list is not shown as "none" when the
  // survey reported trouble.
  if (!survey.system_problem.empty()) {
    std::printf("System ports: %s\n", survey.system_problem.c_str());
  } else if (survey.system.empty()) {
    std::printf("System ports: none\n");
  } else {
    std::printf("System ports:\n");
    for (const system_port_survey &p : survey.system)
      std::printf("  %s  %s  base %s\n", p.name.c_str(),
                  p.file.empty() ? "(no device file)" : p.file.c_str(), base_text(p.base).c_str());
  }
  if (!survey.usb_printers.empty()) {
    std::printf("USB printer adapters:\n");
    for (const std::string &node : survey.usb_printers)
      std::printf("  %s  cannot drive the cable: %s; %s\n", node.c_str(), USB_PRINTER_CANNOT,
                  USB_PRINTER_INSTEAD);
  }
  for (const std::string &a : advice) std::printf("To do: %s\n", a.c_str());
  return job_result::done;
}
