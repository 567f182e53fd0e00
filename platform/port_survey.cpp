// SPDX-License-Identifier: GPL-2.0-or-later
#include "port_survey.h"

#include <ieee1284.h>

#include <cstdlib>

#include "parport_order.h"
#include "port_io.h"

port_survey survey_ports() {
  port_survey survey;
  parport_list list{};
  const int code = ieee1284_find_ports(&list, 0);
  if (code == E1284_OK) {
    std::vector<listed_port> listed;
    for (int i = 0; i < list.portc; ++i)
      listed.push_back({list.portv[i]->name ? list.portv[i]->name : "?", list.portv[i]->base_addr});
    for (int i : parport_lpt_order(listed)) {
      const parport *p = list.portv[i];
      survey.system.push_back({listed[i].name, p->filename ? p->filename : "", p->base_addr});
    }
    ieee1284_free_ports(&list);
  } else {
    survey.system_problem = "the system's parallel ports cannot be listed (libieee1284 error " +
                            std::to_string(code) + ")";
  }

  for (int n = 1; n <= 4; ++n) {
    port_entry_survey &e = survey.entries[n - 1];
    e.number = n;
    const std::string variable = "CARTLINK_LPT" + std::to_string(n);
    if (const char *value = std::getenv(variable.c_str())) {
      e.source = variable;
      e.value = value;
      e.target = value;
    } else {
      e.source = "system";
      if (static_cast<size_t>(n) <= survey.system.size()) e.target = survey.system[n - 1].name;
    }
    e.base = port_table_word(n);
    if (const char *problem = port_table_problem(n)) e.problem = problem;
  }
  return survey;
}
