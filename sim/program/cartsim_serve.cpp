// SPDX-License-Identifier: GPL-2.0-or-later
#include <csignal>
#include <string>

#include "cable_server.h"
#include "cartsim_commands.h"
#include "signal_inbox.h"

int cartsim_serve(cartsim_session &session, const cartsim_options &options) {
  cable_listener listener;
  std::string error;
  if (!listener.listen(options.socket_path, &error)) {
    cartsim_session::complain(error);
    return 1;
  }
  // A closed terminal or ssh session (SIGHUP) is a stop request like the
  // other two: the state is saved and the socket removed.
  signal_inbox signals;
  if (!signals.open({SIGINT, SIGTERM, SIGHUP}, error)) {
    cartsim_session::complain(error);
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  session.start_cpu();
  bool stopping = false;
  const cable_stop stop{nullptr, signals.fd(), [&] {
                          if (!signals.take().empty()) stopping = true;
                          return stopping;
                        }};

  cartsim_session::complain("serving on " + options.socket_path);
  const int result = cable_serve(
      listener.fd(), session.peer(), stop,
      [](const std::string &problem) { cartsim_session::complain("connection: " + problem); },
      &error);
  listener.close();
  const bool saved = session.finish();
  if (result == CABLE_ACCEPT_FAILED) {
    cartsim_session::complain(error);
    return 1;
  }
  return saved ? 0 : 1;
}
