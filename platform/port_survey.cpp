// SPDX-License-Identifier: GPL-2.0-or-later
#include "port_survey.h"

#include <ieee1284.h>

#include "parport_order.h"
#include "port_io.h"
#include "port_table.h"
#include "system_files.h"

// Builds one snapshot from two sources: the ports libieee1284 lists, cut down to the reachable
// ones and put in LPT order, and the four entries of the port table. The list comes first because
// an unset entry takes its target name from it. A failed listing only fills system_problem, and
// the entries are surveyed all the same.
port_survey survey_ports() {
  port_survey survey;
  parport_list list{};
  const int code = ieee1284_find_ports(&list, 0);
  if (code == E1284_OK) {
    std::vector<const parport *> reachable;
    for (int i = 0; i < list.portc; ++i)
      if (parport_reachable(list.portv[i]->name, list.portv[i]->filename))
        reachable.push_back(list.portv[i]);
    std::vector<listed_port> listed;
    for (const parport *p : reachable) listed.push_back({p->name ? p->name : "?", p->base_addr});
    for (int i : parport_lpt_order(listed)) {
      const parport *p = reachable[static_cast<size_t>(i)];
      survey.system.push_back({listed[i].name, p->filename ? p->filename : "", p->base_addr});
    }
    // Frees the ports that reachable points to, so their names and files had to be copied before.
    ieee1284_free_ports(&list);
  } else {
    survey.system_problem = "the system's parallel ports cannot be listed (libieee1284 error " +
                            std::to_string(code) + ")";
  }

  for (int n = 1; n <= 4; ++n) {
    port_entry_survey &e = survey.entries[n - 1];
    e.number = n;
    const port_origin from = port_table_origin(n);
    if (from.set()) {
      e.source = from.source;
      e.value = from.value;
      e.target = from.value;
      e.off = from.off();
    } else {
      e.source = "system";
      if (static_cast<size_t>(n) <= survey.system.size()) e.target = survey.system[n - 1].name;
    }
    // Must precede the three calls below, since this is what opens the entry and settles their
    // answers.
    e.base = port_table_word(n);
    if (const char *problem = port_table_problem(n)) e.problem = problem;
    e.device = port_table_device(n);
    e.kind = port_table_kind(n);
  }
  survey.usb_printers = usb_printer_nodes();
  return survey;
}
