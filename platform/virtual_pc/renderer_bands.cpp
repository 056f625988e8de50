// Colours: the colour table an index shows through, and the replay of the scan log (the changes
// made while the beam drew a display period) as the registers the period began with and the
// colour bands the changes put in place.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/virtual_pc/renderer_walk.h"

namespace vpc {
namespace {

// The colour registers as a replay of the log has them at a beam position.
struct ColourRegisters {
    VgaAttribute attribute;
    std::array<uint8_t, dac_bytes> dac{};
    uint8_t pel_mask = 0;

    // Applies one change, newer (`forward`) or undone; true when the colours may have moved.
    bool apply(const ScanChange& e, bool forward) {
        const uint8_t value = forward ? e.new_value : e.old_value;
        switch (e.kind) {
            case ScanChange::Kind::crtc: return false;
            case ScanChange::Kind::attribute: attribute.load(e.index, value); return true;
            case ScanChange::Kind::attribute_index: attribute.load_index(value); return true;
            case ScanChange::Kind::dac:
                std::memcpy(&dac[e.index * 3u], forward ? e.new_rgb : e.old_rgb, 3);
                return true;
            case ScanChange::Kind::pel_mask: pel_mask = value; return true;
        }
        return false;
    }
};

// Where a colour change at beam position (line, dot) lands in the frame: from the pixel the beam
// draws next, and for a row that is not on the row's last scan line (the one a frame row shows),
// from the row's start. False when it lands below the frame.
bool band_position(uint32_t line, uint32_t dot, uint32_t display_dots, uint32_t width, uint32_t lines_per_row,
                   uint32_t height, uint32_t& row, uint32_t& x) {
    uint32_t at_line = line;
    x = (dot * width + display_dots - 1) / display_dots;
    if (x >= width) {
        ++at_line;
        x = 0;
    }
    row = at_line / lines_per_row;
    if (at_line % lines_per_row != lines_per_row - 1) x = 0;
    return row < height;
}

// widen_colour of a DAC entry through a table of the widened components: a fade step makes 16
// (or 256) of them.
constexpr std::array<uint8_t, 256> make_widened() {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(((v & 0x3F) << 2) | ((v & 0x3F) >> 4));
    return t;
}
constexpr std::array<uint8_t, 256> widened = make_widened();

inline uint32_t dac_colour(const uint8_t* rgb) {
    return (uint32_t{widened[rgb[0]]} << 16) | (uint32_t{widened[rgb[1]]} << 8) | widened[rgb[2]];
}

}  // namespace

void Renderer::refresh_from(const Vga& vga, bool planes_unchanged) {
    replayed_ = vga.scanned_changes();
    if (!replayed_) {
        refresh(View{vga, vga.crtc(), vga.attribute(), vga.dac(), vga.pel_mask()}, planes_unchanged);
        return;
    }
    // Changes were made while the beam drew this period: undo them, newest first, to find the
    // registers it began with, then replay them line by line.
    const std::vector<ScanChange>& log = vga.scan_log();
    VgaCrtc crtc = vga.crtc();
    ColourRegisters colours{vga.attribute()};
    std::memcpy(colours.dac.data(), vga.dac(), dac_bytes);
    colours.pel_mask = vga.pel_mask();
    for (auto e = log.rbegin(); e != log.rend(); ++e) {
        if (e->kind == ScanChange::Kind::crtc)
            crtc.set(e->index, e->old_value);
        else
            colours.apply(*e, false);
    }
    View start{vga, crtc, colours.attribute, colours.dac.data(), colours.pel_mask, &log};
    refresh(start, planes_unchanged);
}

void Renderer::colours_of(const View& vga, Mode mode, bool blanked, std::array<uint32_t, 256>& colours) const {
    const uint8_t* dac = vga.dac();
    if (blanked || mode == Mode::black) {
        std::fill_n(colours.begin(), colour_count_of(mode), 0u);
    } else if (mode == Mode::planar) {
        // The palette registers' index into the DAC, with colour select's bits and the pel mask,
        // is one mask and one set of bits for all sixteen.
        const uint8_t control = vga.attribute_register(attribute::mode_control);
        const uint8_t select = vga.attribute_register(attribute::colour_select);
        const uint8_t plane_enable = vga.attribute_register(attribute::colour_plane_enable) & 0x0F;
        const bool palette_54 = (control & attribute::mode_palette_54_select) != 0;
        const uint8_t keep = palette_54 ? 0x0F : 0x3F;
        const auto set = static_cast<uint8_t>((palette_54 ? (select & 0x03) << 4 : 0) | ((select & 0x0C) << 4));
        const uint8_t pel_mask = vga.pel_mask();
        for (unsigned v = 0; v < 16; ++v) {
            const uint8_t p = vga.attribute_register(static_cast<uint8_t>(v & plane_enable));
            const unsigned index = static_cast<uint8_t>(((p & keep) | set) & pel_mask);
            colours[v] = dac_colour(dac + index * 3);
        }
    } else {
        uint8_t mask = vga.pel_mask();
        for (unsigned v = 0; v < 256; ++v) {
            unsigned index = v & mask;
            colours[v] = dac_colour(dac + index * 3);
        }
    }
}

void Renderer::update_colours(const View& vga, Mode mode, bool blanked) {
    // A 16-colour table is made, compared and stored over its 16 entries: the rest of the
    // frame's table is 0 from the moment a 16-colour table replaced a 256-colour one.
    const size_t count = colour_count_of(mode);
    std::array<uint32_t, 256> colours;  // NOLINT(cppcoreguidelines-pro-type-member-init): first `count` set
    colours_of(vga, mode, blanked, colours);
    bool changed = std::memcmp(colours.data(), frame_.colours.data(), count * sizeof colours[0]) != 0;
    if (count < colours.size() && colours_tail_used_) {
        changed = changed || std::any_of(frame_.colours.begin() + static_cast<std::ptrdiff_t>(count),
                                         frame_.colours.end(), [](uint32_t c) { return c != 0; });
        std::fill(frame_.colours.begin() + static_cast<std::ptrdiff_t>(count), frame_.colours.end(), 0u);
        colours_tail_used_ = false;
    }
    if (!changed) return;
    std::memcpy(frame_.colours.data(), colours.data(), count * sizeof colours[0]);
    if (count == colours.size()) colours_tail_used_ = true;
    change_.colours = true;
}

std::vector<ColourBand> Renderer::bands_of(const View& start, Mode mode) const {
    std::vector<ColourBand> bands;
    ColourRegisters now{start.attribute()};
    std::memcpy(now.dac.data(), start.dac(), dac_bytes);
    now.pel_mask = start.pel_mask();
    const bool screen_off = start.sequencer().screen_off();
    const RasterTiming& t = start.raster().timing();
    const uint32_t display_dots = std::max<uint32_t>(std::min(t.display_dots, t.line_dots), 1);
    const uint32_t width = static_cast<uint32_t>(frame_.width);
    const uint32_t lines_per_row = static_cast<uint32_t>(std::max(scan_lines_per_row_, 1));
    const std::array<uint32_t, 256>* last = &frame_.colours;
    const std::vector<ScanChange>& log = *start.log;
    for (size_t i = 0; i < log.size();) {
        // The changes made at one beam position take effect together.
        const uint32_t line = log[i].line;
        const uint32_t dot = log[i].dot;
        bool colours_changed = false;
        for (; i < log.size() && log[i].line == line && log[i].dot == dot; ++i)
            colours_changed = now.apply(log[i], true) || colours_changed;
        uint32_t row = 0;
        uint32_t x = 0;
        if (!colours_changed ||
            !band_position(line, dot, display_dots, width, lines_per_row, static_cast<uint32_t>(frame_.height), row, x))
            continue;
        View at{start.source, start.crtc(), now.attribute, now.dac.data(), now.pel_mask};
        std::array<uint32_t, 256> colours{};
        colours_of(at, mode, screen_off || !now.attribute.palette_source_display(), colours);
        if (!bands.empty() && bands.back().row == static_cast<int>(row) && bands.back().x == static_cast<int>(x)) {
            bands.back().colours = colours;
        } else if (colours != *last) {
            bands.push_back(ColourBand{static_cast<int>(row), static_cast<int>(x), colours});
        }
        last = bands.empty() ? &frame_.colours : &bands.back().colours;
    }
    return bands;
}

void Renderer::add_bands(const View& start, Mode mode) {
    // The colours change from the pixel the beam draws next, so a change lands at a pixel of its
    // line; a frame row shows its last scan line, so a change on an earlier line of the row covers
    // the whole row.
    std::vector<ColourBand> bands;
    if (start.log != nullptr && mode != Mode::black && frame_.width > 0 && frame_.height > 0)
        bands = bands_of(start, mode);
    if (bands != frame_.bands) {
        frame_.bands.swap(bands);
        change_.colours = true;
    }
}

}  // namespace vpc
