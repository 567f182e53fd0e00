// SPDX-License-Identifier: GPL-2.0-or-later
#include "link_observe.h"

// Reports a command to the observer as it starts and as it ends, with link_current carrying its
// figures in between. Begin and end calls must pair, as depth tells outer from inner.
bool link_counting = false;
link_command_report link_current{};

namespace {

link_observer observer = nullptr;
void *observer_context = nullptr;
int depth = 0;

}  // namespace

void link_set_observer(link_observer callback, void *context) {
  observer = callback;
  observer_context = context;
  link_counting = callback != nullptr;
  depth = 0;
}

void link_observe_begin(char command, uint32_t address, int32_t length) {
  if (!observer || depth++ > 0) return;
  link_current = link_command_report{};
  link_current.command = command;
  link_current.address = address;
  link_current.length = length;
  observer(link_current, false, observer_context);
}

int16_t link_observe_end(int16_t result) {
  // With one command inside another, depth goes 1, 2, 1, 0, and only the last end reports.
  if (!observer || --depth > 0) return result;
  link_current.result = result;
  observer(link_current, true, observer_context);
  return result;
}
