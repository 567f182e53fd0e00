/*
 * Serves a listening socket until SIGINT or SIGTERM sets a flag that cable_serve is handed by
 * pointer, then closes the listener, finishes the session and turns both outcomes into the exit
 * status.
 */
#include <csignal>
#include <string>

#include "cable_server.h"
#include "cartsim_commands.h"

namespace {

volatile std::sig_atomic_t stop_serving = 0;

void on_stop_signal(int) { stop_serving = 1; }

} // namespace

int cartsim_serve(cartsim_session &session, const cartsim_options &options) {
  cable_listener listener;
  std::string error;
  if (!listener.listen(options.socket_path, &error)) {
    cartsim_session::complain(error);
    return 1;
  }
  // Zeroed flags leave out SA_RESTART, so a blocking call interrupted by either signal can fail
  // with EINTR instead of resuming.
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  cartsim_session::complain("serving on " + options.socket_path);
  const int result = cable_serve(
      listener.fd(), session.cartridge(), &stop_serving,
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
