// VGA: the register units (sequencer, graphics controller, attribute controller, CRT controller,
// DAC), the miscellaneous output, input status 1, four 64 KiB planes behind the A000h window
// and the raster timing of the current mode.
//
//   3C2h write / 3CCh read  miscellaneous output: bit 0 colour I/O (3Dxh), bit 1 RAM enable,
//                           bits 2-3 dot clock (0 25.175 MHz, 1 28.322 MHz)
//   3DAh read               input status 1 (vga_raster.h); also sets the attribute flip-flop to
//                           expect an index
//
// CPU addresses in the open window become plane addresses as the sequencer says: chain 4 takes
// the plane from bits 0-1 and keeps the address with those bits clear (mode 13h uses every
// fourth byte of each plane, which the CRT controller's double-word addressing reads back);
// odd/even takes the plane from bit 0 the same way; otherwise the map mask (writes) and read
// map select (reads) choose the planes and the address is used as it is.
//
// Blocks of CPU accesses (the processor's string moves) go through the same logic as bytes. Where
// every byte of a block would meet logic that passes it unchanged (planar addressing, write mode
// 0 with no rotation, replace, no set/reset on the enabled planes, bit mask FFh; read mode 0 for
// reads) the block moves as one memcpy per plane; anywhere else it goes byte by byte.
//
// What changed: every write that reaches the planes, by byte, by block or by the BIOS's clearing,
// goes through planes_written(), the one place that records it:
//   plane_writes()     a generation number, one up with every such write;
//   written_range()    the plane byte addresses [first, end) written since the last
//                      clear_written_range(), in any of the four planes (first == end: none).
// A consumer that keeps something derived from the planes (the renderer's pixels) redoes what
// lies in the range and then clears it; with one such consumer the range is exact. plane(p) is a
// back door for tests and bypasses both.
#pragma once

#include <cstdint>

#include "platform/virtual_pc/clock.h"
#include "platform/virtual_pc/port_map.h"
#include "platform/virtual_pc/vga_attribute.h"
#include "platform/virtual_pc/vga_crtc.h"
#include "platform/virtual_pc/vga_dac.h"
#include "platform/virtual_pc/vga_graphics.h"
#include "platform/virtual_pc/vga_raster.h"
#include "platform/virtual_pc/vga_sequencer.h"

namespace vpc {

// A register or DAC change made while the beam was drawing the display period of `frame`, at
// beam position (line, dot), with the value it replaced, so that the state the period began with
// can be found again. Kinds: crtc and attribute registers (index), the attribute index byte
// (its palette source bit blanks the screen), a DAC entry (index, old colour in old_rgb) and
// the pel mask.
struct ScanChange {
    enum class Kind : uint8_t { crtc, attribute, attribute_index, dac, pel_mask } kind;
    uint8_t index = 0;
    uint8_t old_value = 0;
    uint8_t new_value = 0;
    uint8_t old_rgb[3] = {};
    uint8_t new_rgb[3] = {};
    uint32_t line = 0;
    uint32_t dot = 0;
};

// How the VGA tells the machine about the raster, without knowing the machine.
class RasterListener {
public:
    virtual ~RasterListener() = default;
    // Vertical retrace number `frame` begins (the first after power-on is 1).
    virtual void vertical_retrace_start(uint64_t frame) = 0;
    // The display period after retrace `frame` begins: the moment a frame snapshot is taken.
    virtual void display_start(uint64_t frame) = 0;
    // That display period ends: the beam reached the vertical display end, or a change of
    // timing cut the period short. Every change made under the beam in it is in the scan log.
    virtual void display_end(uint64_t frame) = 0;
};

namespace misc_output {
constexpr uint8_t clock_select_shift = 2;
constexpr int64_t clock_25_mhz = 25'175'000;
constexpr int64_t clock_28_mhz = 28'322'000;
}  // namespace misc_output

// The ports the VGA decodes (colour I/O addresses).
constexpr uint16_t vga_first_port = 0x3C0;
constexpr uint16_t vga_last_port = 0x3DF;

class Vga : public TimedDevice, public PortDevice {
public:
    explicit Vga(const Clock& clock);

    void set_raster_listener(RasterListener* listener) { listener_ = listener; }

    uint8_t read_port(uint16_t port) override;
    void write_port(uint16_t port, uint8_t value) override;
    // `linear` lies in A0000h-BFFFFh.
    uint8_t read_memory(uint32_t linear);
    void write_memory(uint32_t linear, uint8_t value);
    // `count` bytes from `linear` upwards; linear + count stays within A0000h-BFFFFh.
    void read_memory_block(uint32_t linear, uint8_t* bytes, uint32_t count);
    void write_memory_block(uint32_t linear, const uint8_t* bytes, uint32_t count);
    // The BIOS's mode set: plane p's first `bytes[p]` bytes to `fill[p]`.
    void clear_planes(const uint32_t (&bytes)[4], const uint8_t (&fill)[4]);

    struct PlaneRange {
        uint32_t first = 0;
        uint32_t end = 0;
        bool empty() const { return first >= end; }
    };
    uint64_t plane_writes() const { return plane_writes_; }
    PlaneRange written_range() const { return written_; }
    void clear_written_range() { written_ = {}; }

    // When a read of `port` will give (value & mask) == awaited, or no_event if not foreseeable.
    Nanoseconds when_port_reads(uint16_t port, uint8_t mask, uint8_t awaited) const override;

    Nanoseconds next_event() const override;
    void run_events(Nanoseconds now) override;

    // State, for the BIOS, the renderer, hosts and tests.
    const VgaSequencer& sequencer() const { return sequencer_; }
    const VgaGraphics& graphics() const { return graphics_; }
    const VgaAttribute& attribute() const { return attribute_; }
    const VgaCrtc& crtc() const { return crtc_; }
    const VgaDac& dac_unit() const { return dac_; }
    VgaDac& dac_unit() { return dac_; }
    const VgaRaster& raster() const { return raster_; }
    uint8_t misc_output() const { return misc_output_; }

    // 768 bytes: 256 entries of red, green, blue, 6 bits each.
    const uint8_t* dac() const { return dac_.entries(); }
    uint8_t pel_mask() const { return dac_.pel_mask(); }
    uint8_t attribute_register(uint8_t index) const { return attribute_.get(index); }
    uint8_t sequencer_register(uint8_t index) const { return sequencer_.get(index); }
    uint8_t graphics_register(uint8_t index) const { return graphics_.get(index); }
    uint8_t crtc_register(uint8_t index) const { return crtc_.get(index); }
    const uint8_t* plane(int p) const { return planes_[static_cast<size_t>(p & 3)].data(); }
    uint8_t* plane(int p) { return planes_[static_cast<size_t>(p & 3)].data(); }
    uint8_t input_status() const;
    // Vertical retraces begun since power-on.
    uint64_t frames() const { return raster_.frames(); }

    // DAC log (vga_dac.h): every completed entry write, with time and frame.
    void set_dac_logging(bool enabled) { dac_.set_logging(enabled); }
    const std::vector<DacWrite>& dac_log() const { return dac_.log(); }
    void clear_dac_log() { dac_.clear_log(); }

    // The changes made while the beam draws the display period of frame `scan_frame()`, in the
    // order made. Only the last display period begun is kept: a change in a later one starts the
    // log afresh, and a change of timing (which restarts the raster) empties it.
    const std::vector<ScanChange>& scan_log() const { return scan_log_; }
    uint64_t scan_frame() const { return scan_frame_; }
    // The log of the display period of frame frames() as far as the beam has drawn it; empty when
    // nothing changed in it (always so at display start).
    // A period in which the layout itself was reprogrammed (timing, addressing, scan lines per
    // row, the graphics or 256-colour bits: what a frame's size and shape come from) has no
    // replay: it is drawn from the registers as they stand, as a mode set draws.
    bool scanned_changes() const { return !scan_log_.empty() && scan_frame_ == frames() && !scan_reprogrammed_; }

    // Register loads that bypass the ports' side effects, for the BIOS's mode set.
    void load_sequencer(uint8_t index, uint8_t value);
    void load_crtc(uint8_t index, uint8_t value);
    void load_graphics(uint8_t index, uint8_t value) { graphics_.set(index, value); }
    void load_misc_output(uint8_t value);

private:
    void retime();
    // The plane address and the planes a CPU access at `linear` reaches; false outside the window.
    bool map_address(uint32_t linear, uint16_t& address, uint8_t& write_planes, uint8_t& read_plane) const;
    // True when `count` bytes from `linear` map to ascending plane addresses from `address`, in
    // one stretch of the planes (planar addressing, inside the open window, below 64 KiB).
    bool map_block(uint32_t linear, uint32_t count, uint16_t& address, uint8_t& write_planes,
                   uint8_t& read_plane) const;
    void planes_written(uint32_t first, uint32_t count);
    // Where a change at this moment lands, or false outside the display period (then it shows
    // from the top of the next frame as the registers stand there).
    bool beam_in_display(VgaRaster::Beam& beam) const;
    void log_change(const ScanChange& change);
    // Logs `change` at the beam's position when the beam is inside the display period.
    void note_change(ScanChange change);
    void write_attribute(uint8_t value);
    void write_pel_mask(uint8_t value);
    void write_dac_entry(uint8_t value);
    void write_crtc_data(uint8_t value);

    const Clock& clock_;
    RasterListener* listener_ = nullptr;
    VgaSequencer sequencer_;
    VgaGraphics graphics_;
    VgaAttribute attribute_;
    VgaCrtc crtc_;
    VgaDac dac_;
    VgaRaster raster_;
    uint8_t misc_output_ = 0;
    Planes planes_{};
    uint64_t plane_writes_ = 0;
    PlaneRange written_;
    std::vector<ScanChange> scan_log_;
    uint64_t scan_frame_ = 0;
    bool scan_reprogrammed_ = false;
    void note_reprogrammed();
};

}  // namespace vpc
