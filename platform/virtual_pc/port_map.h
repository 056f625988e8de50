// The I/O port bus: each device claims its ports once, and every access finds its device here.
//
//   20h-21h   interrupt controller (interrupt_controller.h)
//   60h       keyboard controller data     61h  system control     64h  keyboard status
//   3C0h-3DFh VGA (vga.h): attribute, misc output, sequencer, DAC, graphics, CRTC, input status 1
//
// A port no device claims reads FFh (the bus floats) and ignores writes. A device that can tell
// when a poll of one of its ports will hold says so through when_port_reads, so that a wait on
// it sleeps instead of spinning; the others are polled again a microsecond later.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/virtual_pc/clock.h"

namespace vpc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t read_port(uint16_t port) = 0;
    virtual void write_port(uint16_t port, uint8_t value) = 0;
    // When a read of `port` will give (value & mask) == awaited; no_event if not foreseeable.
    virtual Nanoseconds when_port_reads(uint16_t /*port*/, uint8_t /*mask*/, uint8_t /*awaited*/) const {
        return no_event;
    }
};

class PortMap {
public:
    // What a claim says of writes to its ports, beside the device's own handling.
    enum class Writes : uint8_t {
        plain,
        display,  // can change what the screen shows (Machine::display_writes)
    };
    struct Claim {
        uint16_t first = 0;
        uint16_t last = 0;
        PortDevice* device = nullptr;
        Writes writes = Writes::plain;
    };

    // Ports first to last (inclusive) belong to `device`; a port is claimed at most once.
    void claim(uint16_t first, uint16_t last, PortDevice& device, Writes writes = Writes::plain);
    // The claim that holds `port`, or null for a port nobody claims.
    const Claim* find(uint16_t port) const {
        for (const Claim& c : claims_)
            if (port >= c.first && port <= c.last) return &c;
        return nullptr;
    }

private:
    std::vector<Claim> claims_;
};

}  // namespace vpc
