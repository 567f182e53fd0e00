// SPDX-License-Identifier: GPL-2.0-or-later
#include "fake_parport.h"

#include "parport_port.h"

namespace {

// Replaces the opening of real parallel ports with lookups in plans that a test has stored in one
// shared state. Both open functions first record the call as text, then find a plan by name or by
// index and turn it into a port or a null pointer. The port ignores writes and answers 0x7F as its
// status. Its constructor and destructor keep open_ports in step with the ports still alive.
class fake_port final : public port_backend {
public:
  fake_port() { ++fake_parport().open_ports; }
  ~fake_port() override { --fake_parport().open_ports; }
  void write_register(unsigned, uint8_t) override {}
  uint8_t read_status() override { return 0x7F; }
};

std::unique_ptr<port_backend> open_as_planned(const fake_port_plan *plan, uint16_t *base,
                                              std::string *reason) {
  // A missing plan leaves *reason as the caller had it; a plan marked absent overwrites it, even
  // with an empty text. *base is written only on success.
  if (!plan || !plan->present) {
    if (plan) *reason = plan->reason;
    return nullptr;
  }
  *base = plan->base;
  return std::make_unique<fake_port>();
}

// The result points into the map, so it must be used before the plans are replaced.
template <typename Map, typename Key> const fake_port_plan *find(const Map &plans, const Key &key) {
  auto it = plans.find(key);
  return it == plans.end() ? nullptr : &it->second;
}

}  // namespace

fake_parport_state &fake_parport() {
  static fake_parport_state state;
  return state;
}

std::unique_ptr<port_backend> parport_open_named(int lpt, const std::string &name, uint16_t *base,
                                                 std::string *reason) {
  fake_parport().calls.push_back("named " + std::to_string(lpt) + " " + name);
  return open_as_planned(find(fake_parport().by_name, name), base, reason);
}

std::unique_ptr<port_backend> parport_open_nth(int lpt, int index, uint16_t *base,
                                               std::string *reason) {
  fake_parport().calls.push_back("nth " + std::to_string(lpt) + " " + std::to_string(index));
  return open_as_planned(find(fake_parport().by_index, index), base, reason);
}
