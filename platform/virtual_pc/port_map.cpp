#include "platform/virtual_pc/port_map.h"

#include <stdexcept>

namespace vpc {

void PortMap::claim(uint16_t first, uint16_t last, PortDevice& device, Writes writes) {
    // Two devices on one port is a wiring fault of the machine, found at its construction.
    if (last < first) throw std::logic_error("port claim: the range ends before it begins");
    for (const Claim& c : claims_)
        if (first <= c.last && c.first <= last) throw std::logic_error("port claim: the ports are claimed already");
    claims_.push_back({first, last, &device, writes});
}

}  // namespace vpc
