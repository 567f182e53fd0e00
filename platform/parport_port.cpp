// Placeholder until the libieee1284 backend lands: real ports are absent.
#include "parport_port.h"

std::unique_ptr<port_backend> parport_open_named(int lpt, const std::string &name, uint16_t *,
                                                 std::string *reason) {
  *reason = "LPT" + std::to_string(lpt) + ": cannot open parport:" + name +
            ": real parallel ports are not supported by this build";
  return nullptr;
}

std::unique_ptr<port_backend> parport_open_nth(int, int, uint16_t *, std::string *) {
  return nullptr;
}
