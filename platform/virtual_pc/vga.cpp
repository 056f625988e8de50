#include "platform/virtual_pc/vga.h"

#include <cstring>

#include "platform/pc.h"

namespace vpc {

Vga::Vga(const Clock& clock) : clock_(clock) { retime(); }

void Vga::retime() {
    RasterTiming t;
    int64_t clock = ((misc_output_ >> misc_output::clock_select_shift) & 3) == 1 ? misc_output::clock_28_mhz
                                                                                 : misc_output::clock_25_mhz;
    if (sequencer_.half_dot_clock()) clock /= 2;
    uint32_t character = sequencer_.eight_dot_characters() ? 8 : 9;
    t.dot_clock_hz = clock;
    t.line_dots = crtc_.horizontal_total_characters() * character;
    t.display_dots = crtc_.horizontal_display_characters() * character;
    t.lines = crtc_.vertical_total_lines();
    t.display_lines = crtc_.vertical_display_lines();
    t.retrace_start = crtc_.vertical_retrace_start_line();
    t.retrace_end = t.retrace_start + crtc_.vertical_retrace_lines();
    if (t.retrace_end > t.lines) t.retrace_end = t.lines;
    // Events due before the change belong to the old timing. One due at the very instant of the
    // change does not: the power-on registers (all 0) put a retrace at line 0, and the power-on
    // mode set's register loads, all at time 0, would each count it as a frame.
    raster_.run_events(clock_.now() - 1, listener_);
    if (!(t == raster_.timing())) {
        scan_log_.clear();
        scan_frame_ = frames();
        scan_reprogrammed_ = true;
    }
    raster_.retime(t, clock_.now());
}

void Vga::load_sequencer(uint8_t index, uint8_t value) {
    sequencer_.set(index, value);
    retime();
}

void Vga::load_crtc(uint8_t index, uint8_t value) {
    crtc_.set(index, value);
    retime();
}

void Vga::load_misc_output(uint8_t value) {
    misc_output_ = value;
    retime();
    note_reprogrammed();
}

uint8_t Vga::input_status() const { return raster_.status(clock_.now()); }

uint8_t Vga::read_port(uint16_t port) {
    switch (port) {
        case pc::port::attribute_write: return attribute_.read_index();
        case pc::port::attribute_read: return attribute_.read_data();
        case pc::port::sequencer_index: return sequencer_.read_index();
        case pc::port::sequencer_data: return sequencer_.read_data();
        case pc::port::dac_pel_mask: return dac_.pel_mask();
        case pc::port::dac_read_index: return dac_.state();
        case pc::port::dac_write_index: return dac_.write_index_value();
        case pc::port::dac_data: return dac_.read_data();
        case pc::port::misc_output_read: return misc_output_;
        case pc::port::graphics_index: return graphics_.read_index();
        case pc::port::graphics_data: return graphics_.read_data();
        case pc::port::crtc_index: return crtc_.read_index();
        case pc::port::crtc_data: return crtc_.read_data();
        case pc::port::input_status_1: attribute_.reset_flip_flop(); return input_status();
        default: return 0xFF;
    }
}

bool Vga::beam_in_display(VgaRaster::Beam& beam) const {
    // Where the raster's events place the beam outside the display there is no need to work it out.
    if (frames() == 0 || raster_.known_outside_display(clock_.now())) return false;
    beam = raster_.beam(clock_.now());
    const RasterTiming& t = raster_.timing();
    // Frame 0 (before the first retrace) has no display period of its own.
    return frames() > 0 && beam.line < t.display_lines && beam.line < t.lines;
}

namespace {
// The register bits that the beam reads as it goes (line compare, offset, start address,
// pixel panning and its mode) and the colours; any other bit shapes the frame.
bool scanned_bits(const ScanChange& c) {
    uint8_t changed = c.old_value ^ c.new_value;
    switch (c.kind) {
        case ScanChange::Kind::crtc:
            switch (c.index) {
                case crtc::overflow: return (changed & ~crtc::overflow_line_compare_8) == 0;
                case crtc::maximum_scan_line: return (changed & ~crtc::scan_line_compare_9) == 0;
                case crtc::line_compare:
                case crtc::offset:
                case crtc::start_address_high:
                case crtc::start_address_low: return true;
                default: return false;
            }
        case ScanChange::Kind::attribute:
            return c.index != attribute::mode_control ||
                   (changed & ~(attribute::mode_panning_split | attribute::mode_palette_54_select)) == 0;
        default: return true;
    }
}
}  // namespace

void Vga::note_reprogrammed() {
    VgaRaster::Beam beam;
    if (!beam_in_display(beam)) return;
    if (scan_frame_ != frames()) {
        scan_log_.clear();
        scan_frame_ = frames();
    }
    scan_reprogrammed_ = true;
}

void Vga::log_change(const ScanChange& change) {
    if (scan_frame_ != frames()) {
        scan_log_.clear();
        scan_frame_ = frames();
        scan_reprogrammed_ = false;
    }
    if (!scanned_bits(change)) scan_reprogrammed_ = true;
    scan_log_.push_back(change);
}

void Vga::note_change(ScanChange change) {
    VgaRaster::Beam beam;
    if (!beam_in_display(beam)) return;
    change.line = beam.line;
    change.dot = beam.dot;
    log_change(change);
}

void Vga::write_attribute(uint8_t value) {
    bool data = !attribute_.expects_index();
    uint8_t index = attribute_.read_index();
    uint8_t r = index & attribute::index_register_bits;
    uint8_t old = data ? attribute_.get(r) : index;
    attribute_.write(value);
    uint8_t now = data ? attribute_.get(r) : attribute_.read_index();
    if (now == old) return;
    ScanChange c{data ? ScanChange::Kind::attribute : ScanChange::Kind::attribute_index};
    c.index = r;
    c.old_value = old;
    c.new_value = now;
    note_change(c);
}

void Vga::write_pel_mask(uint8_t value) {
    if (value != dac_.pel_mask()) {
        ScanChange c{ScanChange::Kind::pel_mask};
        c.old_value = dac_.pel_mask();
        c.new_value = value;
        note_change(c);
    }
    dac_.set_pel_mask(value);
}

void Vga::write_dac_entry(uint8_t value) {
    // A fade step writes its colours in the retrace: nothing to note there.
    if (frames() == 0 || raster_.known_outside_display(clock_.now())) {
        dac_.write_data(value, clock_.now(), raster_.frames());
        return;
    }
    uint8_t entry = dac_.write_index_value();
    ScanChange c{ScanChange::Kind::dac};
    std::memcpy(c.old_rgb, dac_.entries() + entry * 3u, 3);
    dac_.write_data(value, clock_.now(), raster_.frames());
    std::memcpy(c.new_rgb, dac_.entries() + entry * 3u, 3);
    if (std::memcmp(c.old_rgb, c.new_rgb, 3) == 0) return;
    c.index = entry;
    note_change(c);
}

void Vga::write_crtc_data(uint8_t value) {
    uint8_t index = crtc_.read_index();
    uint8_t old = crtc_.get(index);
    crtc_.write_data(value);
    uint8_t now = crtc_.get(index);
    retime();
    if (now == old) return;
    ScanChange c{ScanChange::Kind::crtc};
    c.index = index;
    c.old_value = old;
    c.new_value = now;
    note_change(c);
}

// The writes that can change the picture under the beam go through handlers that log them; the
// rest, and the first two components of a DAC entry, stay plain.
void Vga::write_port(uint16_t port, uint8_t value) {
    switch (port) {
        case pc::port::attribute_write: write_attribute(value); break;
        case pc::port::sequencer_index: sequencer_.write_index(value); break;
        case pc::port::sequencer_data:
            sequencer_.write_data(value);
            // Of the sequencer only the clocking mode (character width, dot clock) times the raster.
            if (sequencer_.read_index() == sequencer::clocking_mode) {
                retime();
                note_reprogrammed();
            }
            break;
        case pc::port::dac_pel_mask: write_pel_mask(value); break;
        case pc::port::dac_read_index: dac_.read_index(value); break;
        case pc::port::dac_write_index: dac_.write_index(value); break;
        case pc::port::dac_data:
            // The entry changes when its third component lands, and the index moves on then.
            if (dac_.completes_entry()) {
                write_dac_entry(value);
            } else {
                dac_.write_data(value, clock_.now(), raster_.frames());
            }
            break;
        case pc::port::misc_output_write: load_misc_output(value); break;
        case pc::port::graphics_index: graphics_.write_index(value); break;
        case pc::port::graphics_data: {
            bool shift_256 = graphics_.shift_256();
            graphics_.write_data(value);
            if (graphics_.shift_256() != shift_256) note_reprogrammed();
            break;
        }
        case pc::port::crtc_index: crtc_.write_index(value); break;
        case pc::port::crtc_data: write_crtc_data(value); break;
        default: break;
    }
}

bool Vga::map_address(uint32_t linear, uint16_t& address, uint8_t& write_planes, uint8_t& read_plane) const {
    uint32_t start = graphics_.window_start();
    if (linear < start || linear >= start + graphics_.window_size()) return false;
    uint32_t offset = linear - start;
    write_planes = sequencer_.map_mask();
    read_plane = graphics_.read_map();
    if (sequencer_.chain_4()) {
        uint8_t p = offset & 3;
        write_planes &= static_cast<uint8_t>(1u << p);
        read_plane = p;
        offset &= ~3u;
    } else if (sequencer_.odd_even()) {
        uint8_t odd = offset & 1;
        write_planes &= odd ? 0x0A : 0x05;
        if (graphics_.host_odd_even()) read_plane = static_cast<uint8_t>((read_plane & 2) | odd);
        offset &= ~1u;
    }
    address = static_cast<uint16_t>(offset);  // the 128 KiB map repeats the planes' 64 KiB
    return true;
}

uint8_t Vga::read_memory(uint32_t linear) {
    uint16_t address = 0;
    uint8_t write_planes = 0;
    uint8_t read_plane = 0;
    if (!map_address(linear, address, write_planes, read_plane)) return 0xFF;
    return graphics_.cpu_read(planes_, address, read_plane);
}

void Vga::write_memory(uint32_t linear, uint8_t value) {
    uint16_t address = 0;
    uint8_t write_planes = 0;
    uint8_t read_plane = 0;
    if (!map_address(linear, address, write_planes, read_plane)) return;
    graphics_.cpu_write(planes_, address, value, write_planes);
    if (write_planes != 0) planes_written(address, 1);
}

bool Vga::map_block(uint32_t linear, uint32_t count, uint16_t& address, uint8_t& write_planes,
                    uint8_t& read_plane) const {
    if (sequencer_.chain_4() || sequencer_.odd_even() || count == 0) return false;
    uint32_t start = graphics_.window_start();
    if (linear < start || linear - start + count > graphics_.window_size()) return false;
    uint32_t offset = linear - start;
    if ((offset & 0xFFFFu) + count > plane_bytes) return false;
    address = static_cast<uint16_t>(offset);
    write_planes = sequencer_.map_mask();
    read_plane = graphics_.read_map();
    return true;
}

void Vga::read_memory_block(uint32_t linear, uint8_t* bytes, uint32_t count) {
    uint16_t address = 0;
    uint8_t write_planes = 0;
    uint8_t read_plane = 0;
    if (graphics_.plain_read() && map_block(linear, count, address, write_planes, read_plane)) {
        graphics_.read_block(planes_, address, bytes, count, read_plane);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) bytes[i] = read_memory(linear + i);
}

void Vga::write_memory_block(uint32_t linear, const uint8_t* bytes, uint32_t count) {
    uint16_t address = 0;
    uint8_t write_planes = 0;
    uint8_t read_plane = 0;
    if (map_block(linear, count, address, write_planes, read_plane) && graphics_.plain_write(write_planes)) {
        graphics_.write_block(planes_, address, bytes, count, write_planes);
        if (write_planes != 0) planes_written(address, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) write_memory(linear + i, bytes[i]);
}

void Vga::clear_planes(const uint32_t (&bytes)[4], const uint8_t (&fill)[4]) {
    uint32_t most = 0;
    for (int p = 0; p < plane_count; ++p) {
        uint32_t n = bytes[p] < plane_bytes ? bytes[p] : plane_bytes;
        std::memset(planes_[static_cast<size_t>(p)].data(), fill[p], n);
        if (n > most) most = n;
    }
    if (most != 0) planes_written(0, most);
}

void Vga::planes_written(uint32_t first, uint32_t count) {
    ++plane_writes_;
    uint32_t end = first + count;
    if (written_.empty()) {
        written_ = {first, end};
        return;
    }
    if (first < written_.first) written_.first = first;
    if (end > written_.end) written_.end = end;
}

Nanoseconds Vga::when_port_reads(uint16_t port, uint8_t mask, uint8_t awaited) const {
    if (port != pc::port::input_status_1) return no_event;
    if ((awaited & ~(input_status_display_disabled | input_status_vertical_retrace) & mask) != 0) return no_event;
    return raster_.when_status(mask & (input_status_display_disabled | input_status_vertical_retrace), awaited & mask,
                               clock_.now());
}

Nanoseconds Vga::next_event() const { return raster_.next_event(); }

void Vga::run_events(Nanoseconds now) { raster_.run_events(now, listener_); }

}  // namespace vpc
