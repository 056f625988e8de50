// LAYER.COM: checks the real machine's layer and the modules on it against a real DOS and VGA
// (DOSBox), and writes what it saw to LAYER.TXT for the host test (tests/dosbox/layer_test.cpp),
// which judges it. One "name=value" line per fact, values in hexadecimal; the program judges
// nothing itself, so a wrong value shows up in the host test's message as it was read.
//
// The keyboard part needs the host: after the handler is installed the program writes READY.TXT,
// the host types a, b, c and holds Left Shift; once the program has seen Shift held it writes
// HELD.TXT, and the host lets Shift go.
//
// Built with the same start-up as INTRO.COM, which calls intro::main: this file is that main.
#include <stddef.h>
#include <stdint.h>

#include "platform/msdos/msdos.h"
#include "platform/pc.h"
#include "system/display/display.h"
#include "system/display/fader.h"
#include "system/dos/dos.h"
#include "system/keyboard/keyboard.h"
#include "tests/dosbox/dos_report.h"

// Counts the DOS read calls (function 3Fh) that pass vector 21h, then goes on to DOS.
extern "C" {
uint16_t layer_read_count = 0;
uint16_t layer_old_dos_vector[2] = {0, 0};
void layer_dos_hook();
}
asm(R"(
    .section .text.layer_dos_hook, "ax", @progbits
    .globl layer_dos_hook
layer_dos_hook:
    cmpb $0x3F, %ah
    jne 1f
    incw %cs:layer_read_count
1:  ljmpw *%cs:layer_old_dos_vector
    .text
)");

namespace {

constexpr uint8_t dos_vector = 0x21;

// ---------------------------------------------------------------------------------------------
// The report

dos_report::Report<4096> report;

void fact(const char* name, uint32_t value, uint8_t digits = 4) { report.fact(name, value, digits); }
void fact_bytes(const char* name, const uint8_t* bytes, uint16_t count) { report.fact_bytes(name, bytes, count); }

using dos_report::near_address;
using dos_report::near_offset;
using dos_report::write_file;

uint16_t first_free_handle() {
    uint16_t handle = 0;
    if (!pc::dos_open("LAYER.COM", pc::dos_access_read, handle)) return 0xFFFF;
    pc::dos_close(handle);
    return handle;
}

void wait_frames(uint16_t frames) {
    for (uint16_t i = 0; i < frames; ++i) {
        intro::wait_retrace_start();
        intro::wait_retrace_end();
    }
}

uint8_t read_indexed(uint16_t index_port, uint8_t index) {
    pc::out(index_port, index);
    return pc::in(static_cast<uint16_t>(index_port + 1));
}

// ---------------------------------------------------------------------------------------------
// Memory blocks

uint16_t big_block = 0;  // room for the 153,600-byte file and a canary paragraph behind it

void check_memory() {
    pc::FarAddress top = pc::stack_top();
    uint16_t psp = pc::program_segment();
    fact("stack_segment_is_psp", top.segment == psp);
    fact("stack_offset", top.offset);
    uint16_t own_paragraphs = static_cast<uint16_t>(top.segment + top.offset / 16u - psp);
    fact("resize", pc::dos_resize_block(psp, own_paragraphs));

    uint16_t segment = 0xAAAA;
    uint16_t largest = 0;
    fact("allocate_ffff", pc::dos_allocate(0xFFFF, segment, largest));
    fact("allocate_ffff_segment", segment);
    fact("largest_free", largest);

    uint16_t first = 0;
    uint16_t second = 0;
    intro::AllocationEntry table[] = {{0x2580, &first}, {0x2580, &second}, {0, nullptr}};
    fact("allocate_blocks", intro::allocate_blocks(table));
    fact("first_block_beyond_program", first > static_cast<uint16_t>(psp + own_paragraphs));
    fact("blocks_apart",
         second >= static_cast<uint16_t>(first + 0x2580) || first >= static_cast<uint16_t>(second + 0x2580));

    uint16_t small = 0;
    uint16_t refused = 0x1234;
    uint16_t untried = 0x5678;
    intro::AllocationEntry refusing[] = {{0x10, &small}, {0xFFFF, &refused}, {0x10, &untried}, {0, nullptr}};
    fact("allocate_refused", intro::allocate_blocks(refusing));
    fact("refused_small_obtained", small != 0);
    fact("refused_destination", refused);
    fact("untried_destination", untried);

    fact("free_block", intro::free_block(second));
    fact("free_block_bogus", intro::free_block(0x0001));
    fact("allocate_block_again", intro::allocate_block(0x2581, big_block));
}

// ---------------------------------------------------------------------------------------------
// Files

// The pattern of BIG.DAT, which the host writes: byte i = (i + i / 256 * 3) mod 256.
uint8_t big_pattern(uint32_t position) { return static_cast<uint8_t>(position + (position >> 8) * 3u); }

void install_read_counter() {
    pc::disable_interrupts();
    layer_old_dos_vector[0] = pc::peek_word(0, pc::vector_offset_address(dos_vector));
    layer_old_dos_vector[1] = pc::peek_word(0, pc::vector_segment_address(dos_vector));
    pc::poke_word(0, pc::vector_offset_address(dos_vector),
                  near_offset(reinterpret_cast<const void*>(&layer_dos_hook)));
    pc::poke_word(0, pc::vector_segment_address(dos_vector), pc::program_segment());
    pc::enable_interrupts();
}

void remove_read_counter() {
    pc::disable_interrupts();
    pc::poke_word(0, pc::vector_offset_address(dos_vector), layer_old_dos_vector[0]);
    pc::poke_word(0, pc::vector_segment_address(dos_vector), layer_old_dos_vector[1]);
    pc::enable_interrupts();
}

void check_files() {
    constexpr uint32_t big_size = 153600;
    uint16_t handle_before = first_free_handle();
    fact("handle_before", handle_before);

    // A canary paragraph just behind the file's room.
    pc::FarAddress canary = pc::huge_address(big_block, big_size);
    pc::fill_far_words(canary, 0xC3C3, 8);

    install_read_counter();
    layer_read_count = 0;
    bool loaded = intro::load_file("BIG.DAT", pc::FarAddress{big_block, 0}, big_size);
    uint16_t reads = layer_read_count;
    remove_read_counter();
    fact("load_big", loaded);
    fact("load_big_reads", reads);

    uint32_t mismatches = 0;
    uint32_t first_mismatch = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < big_size; ++i) {
        pc::FarAddress at = pc::huge_address(big_block, i);
        if (pc::peek(at.segment, at.offset) != big_pattern(i)) {
            if (mismatches == 0) first_mismatch = i;
            ++mismatches;
        }
    }
    fact("load_big_mismatches", mismatches, 8);
    fact("load_big_first_mismatch", first_mismatch, 8);
    fact("load_big_canary", pc::peek_word(canary.segment, canary.offset));

    // A file longer than the room: whatever is reported, nothing lands past the room.
    pc::fill_far_words(pc::FarAddress{big_block, 1000}, 0xC3C3, 8);
    fact("load_over_room", intro::load_file("BIG.DAT", pc::FarAddress{big_block, 0}, 1000));
    fact("load_over_room_canary", pc::peek_word(big_block, 1000));

    pc::poke(big_block, 0, 0x5A);
    fact("load_missing", intro::load_file("MISSING.DAT", pc::FarAddress{big_block, 0}, big_size));
    fact("load_missing_untouched", pc::peek(big_block, 0));

    // An empty file loads, leaving the destination as it was.
    fact("load_empty", intro::load_file("EMPTY.DAT", pc::FarAddress{big_block, 0}, big_size));
    fact("load_empty_untouched", pc::peek(big_block, 0));

    static const char ten[] = "0123456789";
    uint16_t handle = 0;
    fact("open_existing", intro::open_or_create("OLD.DAT", handle));
    fact("write_existing", intro::write_block(handle, 10, near_address(ten)));
    fact("close_existing", intro::close_file(handle));

    fact("open_new", intro::open_or_create("NEW.DAT", handle));
    fact("close_new", intro::close_file(handle));

    fact("open_cut", intro::open_or_create("CUT.DAT", handle));
    fact("write_cut", intro::write_block(handle, 10, near_address(ten)));
    fact("write_cut_zero", intro::write_block(handle, 0, near_address(ten)));
    fact("close_cut", intro::close_file(handle));

    fact("close_closed", intro::close_file(handle));
    fact("handle_after", first_free_handle());
}

// ---------------------------------------------------------------------------------------------
// The VGA

void select_read_plane(uint8_t plane) {
    pc::out(pc::port::graphics_index, 0x04);
    pc::out(pc::port::graphics_data, plane);
}

void select_write_planes(uint8_t mask) {
    pc::out(pc::port::sequencer_index, 0x02);
    pc::out(pc::port::sequencer_data, mask);
}

void check_planes() {
    pc::bios_set_video_mode(0x12);
    static const uint8_t plane_bytes[4] = {0x11, 0x22, 0x44, 0x88};
    for (uint8_t plane = 0; plane < 4; ++plane) {
        select_write_planes(static_cast<uint8_t>(1u << plane));
        pc::poke(pc::video_segment, 0, plane_bytes[plane]);
        pc::copy_to_far(pc::FarAddress{pc::video_segment, 0x100}, &plane_bytes[plane], 1);
    }
    select_write_planes(0x0F);
    pc::poke(pc::video_segment, 1, 0x5A);
    pc::fill_far_words(pc::FarAddress{pc::video_segment, 0xFFFE}, 0xA55A, 1);

    uint8_t seen[4 * 4];
    for (uint8_t plane = 0; plane < 4; ++plane) {
        select_read_plane(plane);
        seen[plane * 4 + 0] = pc::peek(pc::video_segment, 0);
        seen[plane * 4 + 1] = pc::peek(pc::video_segment, 1);
        pc::copy_from_far(&seen[plane * 4 + 2], pc::FarAddress{pc::video_segment, 0x100}, 1);
        seen[plane * 4 + 3] = static_cast<uint8_t>(pc::peek_word(pc::video_segment, 0xFFFE) >> 8);
    }
    fact_bytes("planes", seen, sizeof seen);

    // clear_video_memory reaches every plane's last byte as well as its first.
    intro::clear_video_memory();
    uint8_t cleared[4 * 3];
    for (uint8_t plane = 0; plane < 4; ++plane) {
        select_read_plane(plane);
        cleared[plane * 3 + 0] = pc::peek(pc::video_segment, 0);
        cleared[plane * 3 + 1] = pc::peek(pc::video_segment, 0x8000);
        cleared[plane * 3 + 2] = pc::peek(pc::video_segment, 0xFFFF);
    }
    fact_bytes("cleared", cleared, sizeof cleared);
    select_read_plane(0);
    fact("map_mask_after_clear", read_indexed(pc::port::sequencer_index, 0x02), 2);
}

void read_dac(uint8_t first, uint16_t entries, uint8_t* colours) {
    pc::out(pc::port::dac_read_index, first);
    for (uint16_t i = 0; i < entries * 3u; ++i) colours[i] = pc::in(pc::port::dac_data);
}

void check_dac() {
    uint8_t before[3];
    read_dac(2, 1, before);
    fact_bytes("dac_entry2_before", before, 3);

    // 254, 255, 0, 1; the last byte has bits above the six that count.
    static const uint8_t colours[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
    intro::set_dac(254, 4, colours);
    uint8_t seen[12];
    read_dac(254, 2, seen);
    read_dac(0, 2, seen + 6);
    fact_bytes("dac_wrap", seen, sizeof seen);
    read_dac(2, 1, before);
    fact_bytes("dac_entry2_after", before, 3);

    // A count of 0 is all 256 entries, from entry 5 round to entry 4.
    static uint8_t all[768];
    for (uint16_t i = 0; i < sizeof all; ++i) all[i] = static_cast<uint8_t>(i % 61u);
    intro::set_dac(5, 0, all);
    static uint8_t back[768];
    read_dac(0, 256, back);
    uint16_t wrong = 0;
    for (uint16_t entry = 0; entry < 256; ++entry) {
        uint16_t from = static_cast<uint16_t>(((entry + 256u - 5u) % 256u) * 3u);
        for (uint8_t c = 0; c < 3; ++c) wrong = static_cast<uint16_t>(wrong + (back[entry * 3u + c] != all[from + c]));
    }
    fact("dac_all_wrong", wrong);

    // start_fade takes its colours by far address: here from the DOS block, beyond its first
    // 64 KiB. A set job sends them at the next tick.
    static const uint8_t two[6] = {0x3F, 0x20, 0x01, 0x02, 0x03, 0x04};
    pc::FarAddress far_colours = pc::huge_address(big_block, 0x11230);
    pc::copy_to_far(far_colours, two, sizeof two);
    intro::reset_palettes(0);
    intro::start_fade(2, intro::fade_mode::set, 40, 0, far_colours);
    intro::fade_tick();
    uint8_t faded[9];
    read_dac(40, 3, faded);
    fact_bytes("fade_far", faded, sizeof faded);
}

void check_unchained_and_split() {
    pc::bios_set_video_mode(0x13);
    fact("seq04_mode13", read_indexed(pc::port::sequencer_index, 0x04), 2);
    fact("crtc14_mode13", read_indexed(pc::port::crtc_index, 0x14), 2);
    fact("crtc17_mode13", read_indexed(pc::port::crtc_index, 0x17), 2);
    intro::set_unchained_mode();
    fact("seq04_unchained", read_indexed(pc::port::sequencer_index, 0x04), 2);
    fact("crtc14_unchained", read_indexed(pc::port::crtc_index, 0x14), 2);
    fact("crtc17_unchained", read_indexed(pc::port::crtc_index, 0x17), 2);
    static uint8_t dac[768];
    read_dac(0, 256, dac);
    uint16_t lit = 0;
    for (uint16_t i = 0; i < sizeof dac; ++i) lit = static_cast<uint16_t>(lit + (dac[i] != 0));
    fact("unchained_dac_lit", lit);

    // DOSBox keeps bit 4 of 07h (line compare bit 8) in effect under the CRT controller's write
    // protection, as a VGA does, but reads the register back as it was; with the protection
    // lifted the read-back shows every bit that set_split_line wrote.
    uint8_t vertical_retrace_end = read_indexed(pc::port::crtc_index, 0x11);
    pc::out(pc::port::crtc_data, static_cast<uint8_t>(vertical_retrace_end & 0x7Fu));
    static const uint16_t lines[] = {0x234, 0x1234, 0x100, 0x3FF, 0x000};
    static const char* const names[] = {"split_0234", "split_1234", "split_0100", "split_03ff", "split_0000"};
    for (uint8_t i = 0; i < 5; ++i) {
        // Each line from a known start: 07h and 09h with their other bits as mode 13h left them.
        uint8_t before[3] = {read_indexed(pc::port::crtc_index, 0x18), read_indexed(pc::port::crtc_index, 0x07),
                             read_indexed(pc::port::crtc_index, 0x09)};
        intro::set_split_line(lines[i]);
        uint8_t after[6] = {before[0],
                            before[1],
                            before[2],
                            read_indexed(pc::port::crtc_index, 0x18),
                            read_indexed(pc::port::crtc_index, 0x07),
                            read_indexed(pc::port::crtc_index, 0x09)};
        fact_bytes(names[i], after, sizeof after);
    }
    pc::out(pc::port::crtc_index, 0x11);
    pc::out(pc::port::crtc_data, vertical_retrace_end);
}

// ---------------------------------------------------------------------------------------------
// The keyboard

// Waits up to `frames` frames for key_state[make_code] to read `awaited`.
bool wait_key_state(uint8_t make_code, uint8_t awaited, uint16_t frames) {
    for (uint16_t i = 0; i < frames; ++i) {
        if (intro::key_state[make_code] == awaited) return true;
        wait_frames(1);
    }
    return intro::key_state[make_code] == awaited;
}

constexpr uint8_t make_a = 0x1E, make_b = 0x30, make_c = 0x2E, make_left_shift = 0x2A;
constexpr uint16_t key_wait_frames = 70 * 30;

void report_queue(const char* name) {
    pc::disable_interrupts();
    static uint8_t copy[intro::key_queue_size];
    uint16_t count = intro::key_count;
    for (uint16_t i = 0; i < count && i < intro::key_queue_size; ++i) copy[i] = intro::key_queue[i];
    pc::enable_interrupts();
    fact_bytes(name, copy, count);
}

void check_keyboard() {
    uint16_t vector_before[2] = {pc::peek_word(0, 0x24), pc::peek_word(0, 0x26)};
    intro::install_keyboard_handler();
    pc::FarAddress entry{pc::program_segment(), near_offset(reinterpret_cast<const void*>(&msdos_interrupt_entry))};
    fact("vector_installed", pc::peek_word(0, 0x24) == entry.offset && pc::peek_word(0, 0x26) == entry.segment);

    static const char ready[] = "ready\r\n";
    write_file("READY.TXT", ready, sizeof ready - 1);

    fact("shift_seen", wait_key_state(make_left_shift, intro::key_down, key_wait_frames));
    // The presses of a, b and c came before Shift; give their releases a moment to arrive too.
    wait_frames(10);
    report_queue("queue_held");
    uint8_t held[4] = {intro::key_state[make_a], intro::key_state[make_b], intro::key_state[make_c],
                       intro::key_state[make_left_shift]};
    fact_bytes("state_held", held, sizeof held);

    write_file("HELD.TXT", ready, sizeof ready - 1);
    fact("shift_released", wait_key_state(make_left_shift, intro::key_up, key_wait_frames));
    report_queue("queue_released");

    uint8_t taken[5];
    for (uint8_t i = 0; i < 5; ++i) taken[i] = intro::get_key();
    fact_bytes("taken", taken, sizeof taken);
    fact("count_after_taking", intro::key_count);

    intro::restore_keyboard_handler();
    fact("vector_restored", pc::peek_word(0, 0x24) == vector_before[0] && pc::peek_word(0, 0x26) == vector_before[1]);
}

}  // namespace

namespace intro {

[[noreturn]] void main() {
    check_memory();
    check_files();
    check_planes();
    check_dac();
    check_unchained_and_split();
    check_keyboard();
    pc::bios_set_video_mode(video_mode_text);
    report.put_text("end=1\r\n");
    report.write("LAYER.TXT");
    pc::dos_terminate(0);
}

}  // namespace intro
