// Display adapter operations. Each one is a fixed sequence of port accesses, window writes or BIOS
// calls; none keeps state. Index/data pairs and read-modify-writes run with interrupts as the
// caller has them: no interrupt handler of the system touches the adapter.
#include "system/display/display.h"

#include "platform/pc.h"

namespace intro {

const uint8_t palette_registers[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                       0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x00};

namespace {

// Attribute controller: bit 5 of an index keeps the display on.
constexpr uint8_t attribute_display_on = 0x20;
constexpr uint8_t attribute_mode_control = 0x10;
constexpr uint8_t attribute_pixel_panning = 0x13;
constexpr uint8_t attribute_panning_split = 0x20;  // mode control bit 5

constexpr uint8_t sequencer_map_mask = 0x02;
constexpr uint8_t sequencer_memory_mode = 0x04;
constexpr uint8_t memory_odd_even_off = 0x04;
constexpr uint8_t memory_chain_4 = 0x08;
constexpr uint8_t all_planes = 0x0F;

constexpr uint8_t graphics_mode = 0x05;
constexpr uint8_t graphics_shift_256 = 0x40;

constexpr uint8_t crtc_overflow = 0x07;
constexpr uint8_t crtc_maximum_scan_line = 0x09;
constexpr uint8_t crtc_start_high = 0x0C;
constexpr uint8_t crtc_start_low = 0x0D;
constexpr uint8_t crtc_underline = 0x14;
constexpr uint8_t crtc_mode_control = 0x17;
constexpr uint8_t crtc_line_compare = 0x18;
constexpr uint8_t overflow_line_compare_8 = 0x10;
constexpr uint8_t scan_line_compare_9 = 0x40;
constexpr uint8_t underline_double_word = 0x40;
constexpr uint8_t mode_control_byte_mode = 0x40;

constexpr uint16_t dac_entry_count = 256;
constexpr uint16_t video_words = 0x8000;  // 64 KiB

void write_indexed(uint16_t index_port, uint8_t index, uint8_t value) {
    pc::out(index_port, index);
    pc::out(static_cast<uint16_t>(index_port + 1), value);
}

// Sends the index once, reads the data port, writes (value & keep) | set back.
void modify_indexed(uint16_t index_port, uint8_t index, uint8_t keep, uint8_t set) {
    uint16_t data_port = static_cast<uint16_t>(index_port + 1);
    pc::out(index_port, index);
    uint8_t value = pc::in(data_port);
    pc::out(data_port, static_cast<uint8_t>((value & keep) | set));
}

}  // namespace

void enable_display() {
    pc::out(pc::port::attribute_write, attribute_display_on);
    pc::in(pc::port::input_status_1);
}

void set_start_address(uint16_t address) {
    write_indexed(pc::port::crtc_index, crtc_start_high, static_cast<uint8_t>(address >> 8));
    write_indexed(pc::port::crtc_index, crtc_start_low, static_cast<uint8_t>(address));
}

void set_write_mode(uint8_t mode) {
    write_indexed(pc::port::graphics_index, graphics_mode, static_cast<uint8_t>(mode | graphics_shift_256));
}

void set_pixel_panning(uint8_t shift) {
    pc::out(pc::port::attribute_write, attribute_display_on | attribute_pixel_panning);
    pc::out(pc::port::attribute_write, static_cast<uint8_t>(shift << 1));
}

void set_unchained_mode() {
    clear_video_memory();
    wait_retrace_start();
    wait_retrace_end();
    pc::bios_set_video_mode(video_mode_320x200x256);
    // The index wraps, so 256 triplets reach every entry once from any start.
    pc::out(pc::port::dac_write_index, 0);
    for (uint16_t i = 0; i < dac_entry_count * 3u; ++i) pc::out(pc::port::dac_data, 0);
    modify_indexed(pc::port::sequencer_index, sequencer_memory_mode, static_cast<uint8_t>(~memory_chain_4),
                   memory_odd_even_off);
    modify_indexed(pc::port::crtc_index, crtc_underline, static_cast<uint8_t>(~underline_double_word), 0);
    modify_indexed(pc::port::crtc_index, crtc_mode_control, 0xFF, mode_control_byte_mode);
}

void set_split_line(uint16_t line) {
    write_indexed(pc::port::crtc_index, crtc_line_compare, static_cast<uint8_t>(line));
    modify_indexed(pc::port::crtc_index, crtc_overflow, static_cast<uint8_t>(~overflow_line_compare_8),
                   (line & 0x100u) != 0 ? overflow_line_compare_8 : 0);
    modify_indexed(pc::port::crtc_index, crtc_maximum_scan_line, static_cast<uint8_t>(~scan_line_compare_9),
                   (line & 0x200u) != 0 ? scan_line_compare_9 : 0);
}

void protect_split_from_panning() {
    pc::out(pc::port::attribute_write, attribute_display_on | attribute_mode_control);
    uint8_t value = pc::in(pc::port::attribute_read);
    pc::out(pc::port::attribute_write, static_cast<uint8_t>(value | attribute_panning_split));
}

void clear_video_memory() {
    write_indexed(pc::port::sequencer_index, sequencer_map_mask, all_planes);
    pc::fill_far_words(pc::FarAddress{pc::video_segment, 0}, 0, video_words);
}

void wait_retrace_start() {
    pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, pc::status_vertical_retrace);
}

void wait_retrace_end() { pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, 0); }

void wait_display_off() {
    pc::wait_port(pc::port::input_status_1, pc::status_display_disabled, pc::status_display_disabled);
}

void wait_display_on() { pc::wait_port(pc::port::input_status_1, pc::status_display_disabled, 0); }

void set_text_mode() { pc::bios_set_video_mode(video_mode_text); }

void set_dac(uint8_t first, uint8_t count, const uint8_t* colours) {
    uint16_t entries = count == 0 ? dac_entry_count : count;
    pc::out(pc::port::dac_write_index, first);
    for (uint16_t i = 0; i < entries * 3u; ++i) pc::out(pc::port::dac_data, colours[i]);
}

}  // namespace intro
