// SPDX-License-Identifier: GPL-2.0-or-later
// cartsim: an emulated PSX cartridge at the far end of the virtual cable.
#include <cstdio>
#include <string>

#include "cartsim_commands.h"
#include "cartsim_options.h"
#include "cartsim_session.h"
#include "standard_descriptors.h"

int main(int argc, char **argv) {
  if (!open_missing_standard_descriptors()) return 2;
  cartsim_options options;
  std::string error;
  // Status 2 marks a failure before serve or run is entered; their own set-up failures return 1.
  if (!parse_cartsim_args(argc, argv, options, error)) {
    cartsim_session::complain(error);
    return 2;
  }
  // Notes go to stderr, so stdout carries nothing but the help or version text.
  for (const std::string &note : options.notes) cartsim_session::complain(note);
  if (options.what == cartsim_options::command::help) {
    std::fputs(cartsim_usage().c_str(), stdout);
    return 0;
  }
  if (options.what == cartsim_options::command::version) {
    std::printf("cartsim (cartlink) %s\n", CARTLINK_VERSION);
    return 0;
  }
  cartsim_session session;
  if (!session.start(options, error)) {
    cartsim_session::complain(error);
    return 2;
  }
  // Help and version have returned by now, and the parser refuses a command line without a
  // command, so anything but serve is run.
  return options.what == cartsim_options::command::serve ? cartsim_serve(session, options)
                                                         : cartsim_run(session, options);
}
