#include "platform/virtual_pc/machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace vpc {
namespace {

Machine* current_machine = nullptr;

constexpr uint16_t handler_segment = 0xF000;
constexpr uint16_t first_handler_offset = 0xC000;
constexpr uint16_t handler_stride = 4;
constexpr uint8_t vector_count = 0xFF;

}  // namespace

void MachineObserver::idle_until(Nanoseconds) {}

Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      clock_(config_.timing),
      keyboard_(clock_, pic_),
      vga_(clock_),
      bios_video_(vga_),
      dos_(*this, memory_, DosConfig{config_.conventional_kib, config_.folder, config_.standard_output}),
      devices_{&vga_, &keyboard_},
      port_read_counts_(static_cast<uint64_t*>(std::calloc(0x10000, sizeof(uint64_t)))) {
    if (port_read_counts_ == nullptr) throw std::bad_alloc();
    vga_.set_raster_listener(this);
    // An end of interrupt reaches the device whose IRQ it takes out of service through the
    // controller, so a specific EOI counts as well and a stray one frees nothing.
    ports_.claim(pc::port::pic_command, pc::port::pic_data, pic_);
    ports_.claim(pc::port::keyboard_data, pc::port::keyboard_data, keyboard_);
    ports_.claim(pc::port::system_control, pc::port::system_control, keyboard_);
    ports_.claim(pc::port::keyboard_status, pc::port::keyboard_status, keyboard_);
    ports_.claim(vga_first_port, vga_last_port, vga_, PortMap::Writes::display);
    // Every vector points at the BIOS's iret, the keyboard's at the BIOS keyboard handler.
    for (unsigned v = 0; v <= vector_count; ++v) {
        pc::FarAddress target = v == pc::keyboard_vector ? bios_keyboard_handler : bios_iret;
        uint32_t at = v * 4u;
        memory_.write(at, static_cast<uint8_t>(target.offset));
        memory_.write(at + 1, static_cast<uint8_t>(target.offset >> 8));
        memory_.write(at + 2, static_cast<uint8_t>(target.segment));
        memory_.write(at + 3, static_cast<uint8_t>(target.segment >> 8));
    }
    previous_current_ = current_machine;
    current_machine = this;
    // The power-on mode set happened at time 0.
    clock_.start(config_.power_on.value_or(std::chrono::steady_clock::now()));
}

Machine::~Machine() {
    if (current_machine == this) current_machine = previous_current_;
}

Machine& Machine::current() { return *current_machine; }
bool Machine::has_current() { return current_machine != nullptr; }

RunResult Machine::run(void (*entry)()) {
    Machine* before = current_machine;
    current_machine = this;
    RunResult result;
    try {
        entry();
        result.end = RunResult::End::returned;
    } catch (const ProgramTerminated& t) {
        result.end = RunResult::End::terminated;
        result.status = t.status;
    } catch (const PoweredOff&) {
        result.end = RunResult::End::powered_off;
    }
    current_machine = before;
    return result;
}

void Machine::check_power() {
    if (power_off_requested_) throw PoweredOff{};
}

void Machine::run_due_events() {
    for (;;) {
        TimedDevice* due = nullptr;
        Nanoseconds earliest = no_event;
        for (TimedDevice* d : devices_) {
            Nanoseconds t = d->next_event();
            if (t < earliest) {
                earliest = t;
                due = d;
            }
        }
        if (due == nullptr || earliest > clock_.now()) return;
        due->run_events(clock_.now());
    }
}

void Machine::advance_to(Nanoseconds target) {
    for (;;) {
        // Whatever is due now goes first: an interrupt raised since the last platform call is
        // taken before time moves on.
        service();
        Nanoseconds next = std::min(target, earliest_event());
        // Frames pace a real clock (vertical_retrace_start); where no retrace comes (timings
        // without one), time is kept from running far ahead of the host's here.
        if (clock_.timing() == Timing::real_time && next - clock_.host_now() > longest_lead) pace(next - longest_lead);
        clock_.advance(next);
        run_due_events();
        deliver_interrupts();
        if (clock_.now() >= target) return;
    }
}

void Machine::pace(Nanoseconds until) {
    // Without an observer the machine sleeps by itself.
    if (observer_ != nullptr) {
        observer_->idle_until(until);
    } else {
        std::this_thread::sleep_until(clock_.host_time(until));
    }
    clock_.give_up_long_backlog();
}

void Machine::service() {
    check_power();
    run_due_events();
    deliver_interrupts();
}

void Machine::io_cycle() {
    if (config_.io_cycle <= 0) {
        service();
        return;
    }
    Nanoseconds target = clock_.now() + config_.io_cycle;
    // Most cycles end before anything is due and with no interrupt to take: then time just
    // moves on, as advance_to would move it.
    if (earliest_event() > target && !interrupt_deliverable()) {
        check_power();
        clock_.advance(target);
        return;
    }
    advance_to(target);
}

Nanoseconds Machine::earliest_event() const {
    Nanoseconds earliest = no_event;
    for (const TimedDevice* d : devices_) earliest = std::min(earliest, d->next_event());
    return earliest;
}

bool Machine::interrupt_deliverable() const { return interrupt_flag_ && !in_service_ && pic_.pending(); }

void Machine::set_interrupt_flag(bool enabled) {
    interrupt_flag_ = enabled;
    // sti takes an instruction's time, as a port access does: a program that polls its key queue
    // with interrupts enabled lets virtual time, and with it the keyboard, move on.
    if (enabled) io_cycle();
}

void Machine::deliver_interrupts() {
    // The handler itself runs with the flag clear, so this never nests.
    while (interrupt_deliverable()) {
        uint8_t number = pic_.acknowledge();
        enter_interrupt(vector(number));
    }
}

void Machine::enter_interrupt(pc::FarAddress target) {
    bool saved_flag = interrupt_flag_;  // pushed with the flags
    interrupt_flag_ = false;
    in_service_ = true;
    struct Iret {
        Machine& m;
        bool flag;
        ~Iret() {
            m.in_service_ = false;
            m.interrupt_flag_ = flag;
        }
    } iret{*this, saved_flag};

    if (target.segment == handler_segment && target.offset >= first_handler_offset &&
        (target.offset - first_handler_offset) % handler_stride == 0) {
        size_t index = (target.offset - first_handler_offset) / handler_stride;
        if (index < handlers_.size()) {
            handlers_[index]();
            return;
        }
    }
    if (target.segment == bios_keyboard_handler.segment && target.offset == bios_keyboard_handler.offset) {
        bios_keyboard_interrupt();
    }
    // Anything else: as the BIOS's default handler, an iret.
}

void Machine::bios_keyboard_interrupt() {
    // Takes the byte, acknowledges it and drops it: no program of ours reads the BIOS buffer.
    read_port(pc::port::keyboard_data);
    uint8_t v = read_port(pc::port::system_control);
    write_port(pc::port::system_control, static_cast<uint8_t>(v | pc::system_control_keyboard_ack));
    write_port(pc::port::system_control, static_cast<uint8_t>(v & ~pc::system_control_keyboard_ack));
    write_port(pc::port::pic_command, pc::pic_end_of_interrupt);
}

pc::FarAddress Machine::register_handler(pc::InterruptHandler handler) {
    for (size_t i = 0; i < handlers_.size(); ++i) {
        if (handlers_[i] == handler)
            return {handler_segment, static_cast<uint16_t>(first_handler_offset + i * handler_stride)};
    }
    handlers_.push_back(handler);
    return {handler_segment, static_cast<uint16_t>(first_handler_offset + (handlers_.size() - 1) * handler_stride)};
}

pc::FarAddress Machine::vector(uint8_t number) const {
    uint32_t at = number * 4u;
    return {static_cast<uint16_t>(memory_.read(at + 2) | (memory_.read(at + 3) << 8)),
            static_cast<uint16_t>(memory_.read(at) | (memory_.read(at + 1) << 8))};
}

uint8_t Machine::read_port(uint16_t port) {
    io_cycle();
    const PortMap::Claim* claim = ports_.find(port);
    uint8_t value = claim != nullptr ? claim->device->read_port(port) : 0xFF;
    ++port_read_counts_[port];
    if (port_logging_) port_log_.push_back({PortAccess::Kind::read, port, value, clock_.now()});
    return value;
}

void Machine::write_port(uint16_t port, uint8_t value) {
    io_cycle();
    if (port_logging_) port_log_.push_back({PortAccess::Kind::write, port, value, clock_.now()});
    const PortMap::Claim* claim = ports_.find(port);
    if (claim == nullptr) return;
    if (claim->writes == PortMap::Writes::display) ++display_writes_;
    claim->device->write_port(port, value);
}

uint64_t Machine::port_reads(uint16_t port) const { return port_read_counts_[port]; }

void Machine::wait_port(uint16_t port, uint8_t mask, uint8_t awaited) {
    for (;;) {
        uint8_t value = read_port(port);
        if ((value & mask) == awaited) return;
        Nanoseconds when = no_event;
        if (const PortMap::Claim* claim = ports_.find(port)) when = claim->device->when_port_reads(port, mask, awaited);
        // Unforeseeable: poll again after a microsecond.
        if (when == no_event || when <= clock_.now()) when = clock_.now() + 1000;
        advance_to(when);
    }
}

uint8_t Machine::read_byte(uint32_t linear) {
    if (linear >= video_window_start && linear < video_window_end) return vga_.read_memory(linear);
    return memory_.read(linear);
}

void Machine::write_byte(uint32_t linear, uint8_t value) {
    if (linear >= video_window_start && linear < video_window_end) {
        ++display_writes_;
        vga_.write_memory(linear, value);
        return;
    }
    memory_.write(linear, value);
}

void Machine::read_block(uint32_t linear, uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        uint32_t part = count;
        if (linear < video_window_start) {
            part = std::min(count, video_window_start - linear);
            std::memcpy(bytes, memory_.data() + linear, part);
        } else if (linear < video_window_end) {
            part = std::min(count, video_window_end - linear);
            vga_.read_memory_block(linear, bytes, part);
        } else {
            std::memcpy(bytes, memory_.data() + linear, part);
        }
        linear += part;
        bytes += part;
        count -= part;
    }
}

void Machine::write_block(uint32_t linear, const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        uint32_t part = count;
        if (linear < video_window_start) {
            part = std::min(count, video_window_start - linear);
            std::memcpy(memory_.data() + linear, bytes, part);
        } else if (linear < video_window_end) {
            part = std::min(count, video_window_end - linear);
            ++display_writes_;
            vga_.write_memory_block(linear, bytes, part);
        } else {
            std::memcpy(memory_.data() + linear, bytes, part);
        }
        linear += part;
        bytes += part;
        count -= part;
    }
}

void Machine::vertical_retrace_start(uint64_t frame) {
    frames_ = frame;
    if (observer_ != nullptr) observer_->vertical_retrace_start(frame);
    // On a real clock each frame begins when the host reaches it: one wait a frame.
    if (clock_.timing() == Timing::real_time) pace(clock_.now());
}

void Machine::display_start(uint64_t frame) {
    if (observer_ != nullptr) observer_->display_start(frame);
}

void Machine::display_end(uint64_t frame) {
    if (observer_ != nullptr) observer_->display_end(frame);
}

}  // namespace vpc
