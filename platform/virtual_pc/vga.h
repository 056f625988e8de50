// VGA: sequencer, graphics controller, attribute controller, CRT controller, DAC, input status,
// four 64 KiB planes behind the A000h window, and the raster timing of the current mode.
//
// (Stub: the VGA is built by the display unit's owner, one file per register unit.)
#pragma once

#include <cstdint>

#include "platform/virtual_pc/clock.h"

namespace vpc {

// How the VGA tells the machine about the raster, without knowing the machine.
class RasterListener {
public:
    virtual ~RasterListener() = default;
    // Vertical retrace number `frame` begins (the first after power-on is 1).
    virtual void vertical_retrace_start(uint64_t frame) = 0;
    // The display period after retrace `frame` begins: the moment a frame snapshot is taken.
    virtual void display_start(uint64_t frame) = 0;
};

class Vga : public TimedDevice {
public:
    explicit Vga(const Clock& clock);

    void set_raster_listener(RasterListener* listener) { listener_ = listener; }

    uint8_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);
    // `linear` lies in A0000h-BFFFFh.
    uint8_t read_memory(uint32_t linear);
    void write_memory(uint32_t linear, uint8_t value);

    // When a read of `port` will give (value & mask) == awaited, or no_event if not foreseeable.
    Nanoseconds when_port_reads(uint16_t port, uint8_t mask, uint8_t awaited) const;

    Nanoseconds next_event() const override;
    void run_events(Nanoseconds now) override;

private:
    const Clock& clock_;
    RasterListener* listener_ = nullptr;
};

}  // namespace vpc
