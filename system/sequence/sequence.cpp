// The intro's one flow of control: start-up, the two pictures, shutdown.
//
// Every frame loop is paced by the vertical retrace, and the only work inside a retrace is one
// fade_tick, so colour changes never tear a picture line. The key poll comes after the retrace
// has ended, which makes each pass of a loop exactly one frame long.
#include "system/sequence/sequence.h"

#include "platform/pc.h"
#include "system/display/display.h"
#include "system/display/fader.h"
#include "system/dos/dos.h"
#include "system/ilbm/picture.h"
#include "system/keyboard/keyboard.h"

namespace intro {

const AllocationEntry allocation_table[3] = {
    {picture_paragraphs, &picture_buffer},
    {picture_paragraphs, &load_buffer},
    {0, nullptr},
};

uint16_t frame_count = 0;

namespace {

// DOS function 09h prints up to the '$'.
const char allocation_failure_message[] = "ERROR: Memory allocation failed!\r\n$";

constexpr uint8_t faded_colours = 16;
constexpr uint8_t first_faded_colour = 0;
constexpr uint8_t fade_in_ticks_per_step = 2;
constexpr uint8_t fade_out_ticks_per_step = 1;
constexpr uint8_t black_level = 0;
constexpr uint8_t exit_status = 0;

// Keeps the prefix, the code, the data and the stack; the rest of memory goes back to DOS for
// the two picture buffers. DOS may refuse, in which case the allocation reports the shortage.
void shrink_program_block() {
    pc::FarAddress stack = pc::stack_top();
    uint16_t psp = pc::program_segment();
    uint16_t paragraphs = static_cast<uint16_t>(stack.segment + stack.offset / pc::paragraph_bytes - psp);
    pc::dos_resize_block(psp, paragraphs);
}

void prepare_display() {
    pc::bios_set_video_mode(video_mode_640x480x16);
    pc::bios_set_palette_registers(palette_registers);
    clear_video_memory();
    reset_palettes(black_level);
}

// One frame: the fader moves while the beam is off the picture.
void paced_fade_tick() {
    wait_retrace_start();
    fade_tick();
    wait_retrace_end();
}

// Holds until a key code is taken or the limit is reached; the fade-in runs inside the hold.
void hold_picture() {
    frame_count = 0;
    for (;;) {
        paced_fade_tick();
        uint8_t code = get_key();
        ++frame_count;
        if (frame_count == hold_frames) return;
        if (code != 0) return;
    }
}

void fade_out_picture() {
    fade_to_level(black_level, fade_out_ticks_per_step, first_faded_colour, faded_colours);
    do {
        paced_fade_tick();
    } while (active_fades() != 0);
}

// False when the file could not be loaded: the sequence then ends with no message.
bool play_picture(const char* name) {
    if (!load_file(name, pc::FarAddress{load_buffer, 0}, picture_bytes)) return false;
    show_picture();
    start_fade(faded_colours, fade_mode::fade, first_faded_colour, fade_in_ticks_per_step, picture_palette);
    hold_picture();
    fade_out_picture();
    return true;
}

[[noreturn]] void shut_down() {
    restore_keyboard_handler();
    pc::dos_terminate(exit_status);
}

}  // namespace

void main() {
    shrink_program_block();
    install_keyboard_handler();
    if (!allocate_blocks(allocation_table)) {
        pc::dos_print(allocation_failure_message);
        shut_down();
    }
    prepare_display();
    for (const char* name : picture_files) {
        if (!play_picture(name)) break;
    }
    shut_down();
}

}  // namespace intro
