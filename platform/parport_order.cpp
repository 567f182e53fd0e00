// SPDX-License-Identifier: GPL-2.0-or-later
#include "parport_order.h"

#include <algorithm>

bool parport_is_kernel_port(const std::string &name) {
  // More than 7 characters means at least one digit follows; all_of alone would accept a bare
  // "parport".
  return name.size() > 7 && name.compare(0, 7, "parport") == 0 &&
         std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<int> parport_lpt_order(const std::vector<listed_port> &ports) {
  static constexpr unsigned long legacy[] = {0x378, 0x278, 0x3BC, 0x2BC};
  auto rank = [&](int i) {
    if (parport_is_kernel_port(ports[i].name)) return 0;
    for (int k = 0; k < 4; k++)
      if (ports[i].base == legacy[k]) return 1 + k;
    return 5;
  };
  std::vector<int> order(ports.size());
  for (size_t i = 0; i < ports.size(); i++) order[i] = static_cast<int>(i);
  // Stability keeps kernel ports, which all rank 0, as listed. Bases 0x278, 0x378, 0x3BC rank 2,
  // 1, 3, so the order becomes {1, 0, 2}.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rank(a) < rank(b); });
  return order;
}
