// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink doctor: the checks of the system that platform/ makes, then the
// port opened and the link tried step by step, one line each: ok, or the
// problem with its fix. Done only when the cartridge answered.
#include <cstdio>
#include <string>
#include <vector>

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "interrupt.h"
#include "port_doctor.h"
#include "port_io.h"
#include "printable_text.h"

namespace {

class check_list {
public:
  explicit check_list(job_context &ctx) : ctx_(ctx) {}

  void add(const port_check &c) {
    json_object item;
    item.add("check", c.name).add("status", check_status_name(c.status)).add("text", c.text);
    if (c.fix.empty())
      item.add_null("fix");
    else
      item.add("fix", c.fix);
    items_.add_json(item.text());
    if (c.status == check_status::fail) last_failure_ = c.name + ": " + c.text;
    // A kernel port shown with its modes and found fine has SPP.
    if (c.status == check_status::ok && c.name.rfind("port ", 0) == 0 &&
        c.text.find("modes ") != std::string::npos)
      spp_shown_ = true;
    if (ctx_.json) return;
    std::printf("%-4s  %s: %s%s%s\n", check_status_name(c.status), c.name.c_str(), c.text.c_str(),
                c.fix.empty() ? "" : "; ", c.fix.c_str());
    std::fflush(stdout);
  }
  void ok(const std::string &name, const std::string &text) {
    add({name, check_status::ok, text, ""});
  }
  void fail(const std::string &name, const std::string &text, const std::string &fix) {
    add({name, check_status::fail, text, fix});
  }
  std::string text() const { return items_.text(); }
  // "wake-up: no answer on LPT1 (...)": the last check that failed.
  const std::string &last_failure() const { return last_failure_; }
  // Whether a check showed the port's modes with SPP among them.
  bool spp_shown() const { return spp_shown_; }

private:
  job_context &ctx_;
  json_array items_;
  std::string last_failure_;
  bool spp_shown_ = false;
};

// The mask keeps the low byte, so the text is four characters, such as 0x48, and fits the buffer.
std::string hex_byte(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
  return text;
}

// The link, step by step, on an open port. True when the cartridge answered.
bool link_checks(job_context &ctx, check_list &list) {
  const std::string lpt = "LPT" + std::to_string(ctx.port);
  const int16_t idle = link_read_idle_status();
  if (idle >= 0) {
    // Bit 3 is the cartridge's handshake line; it rests low between commands.
    if (idle & 0x08)
      list.fail("idle status", hex_byte(idle) + ": the handshake line is high with nothing asked",
                "check that the cable sits in the port and the cartridge, and the PSX is on");
    else
      list.ok("idle status", hex_byte(idle) + ": the handshake line rests low");
  }
  if (cart_connect() != 0) {
    // A port that another program holds (a virtual cable serving another
    // tool) says so: no advice about the PSX's power or the BIOS then.
    if (const char *problem = lpt_port_problem(static_cast<int16_t>(ctx.port))) {
      std::string why = problem;
      if (why.rfind(lpt + ": ", 0) == 0) why.erase(0, lpt.size() + 2);
      list.fail("wake-up", why, "");
      return false;
    }
    // What to look at follows what the report showed: no BIOS setup for
    // a port shown with SPP, no PSX for the virtual cable's far end.
    std::string fix;
    if (port_table_kind(ctx.port) == "cable")
      fix = "check that what serves " + ctx.port_text +
            " (cartsim serve) is running and answers as the cartridge";
    else if (list.spp_shown())
      fix = "switch the PSX on with the cartridge in, and check the cable";
    else
      fix =
          "switch the PSX on with the cartridge in, check the cable, and set the port to SPP in "
          "the BIOS setup";
    list.fail("wake-up", "no answer on " + lpt + " (" + ctx.port_text + ")", fix);
    return false;
  }
  list.ok("wake-up", "the cartridge answered");
  const int16_t mode = cart_query_mode();
  if (mode < 0) {
    list.fail("mode", "the link broke off while the cartridge sent its mode byte",
              "check the cable; a long or unshielded cable loses nibbles");
    return false;
  }
  const uint8_t m = static_cast<uint8_t>(mode);
  ctx.result.add("mode", static_cast<int>(m)).add("mode_name", mode_name(m));
  list.ok("mode", hex_byte(m) + " (" + mode_meaning(m) + ")");

  version_record record;
  if (!read_version_record(ctx, &record)) {
    list.fail("version", "the link broke off while the cartridge sent its version record",
              "check the cable; a long or unshielded cable loses nibbles");
    return false;
  }
  list.ok("version", record.leading + " \"" + printable(record.text) + "\"");
  return true;
}

}  // namespace

job_result doctor_job(job_context &ctx) {
  ctx.result.add("answered", false)
      .add_json("checks", "[]")
      .add_nulls({"mode", "mode_name", "version", "version_text"});
  check_list list(ctx);
  for (const port_check &c : port_system_checks(ctx.port)) list.add(c);

  // The port itself, opened as every job opens it.
  const std::string lpt = "LPT" + std::to_string(ctx.port);
  const uint16_t base = lpt_base_address(static_cast<int16_t>(ctx.port));
  link_select_port(base);
  ctx.port_text = port_description(ctx.port);
  bool answered = false;
  if (base == 0) {
    const char *problem = lpt_port_problem(static_cast<int16_t>(ctx.port));
    std::string why = problem ? problem : "no port (" + ctx.port_text + ")";
    if (why.rfind(lpt + ": ", 0) == 0) why.erase(0, lpt.size() + 2);
    list.fail("open " + lpt, why, problem ? "" : "give one with --device or CARTLINK_" + lpt);
  } else {
    char where[16];
    std::snprintf(where, sizeof where, "0x%x", base);
    list.ok("open " + lpt, ctx.port_text + ", base " + where);
    answered = link_checks(ctx, list);
  }
  ctx.result.add("answered", answered).add_json("checks", list.text());
  if (interrupted()) return job_result::link_failed;
  if (answered) return job_result::done;
  // The port or the link failed: the check that stopped the run is the reason.
  ctx.problem("The cartridge was not reached: %s.\n", list.last_failure().c_str());
  return job_result::link_failed;
}
