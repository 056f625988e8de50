// The software PC: memory, DOS, BIOS video, VGA, keyboard controller, interrupt controller and
// the processor's interrupt flag, on one clock. platform/pc.h calls land here (pc_calls.cpp).
//
// Time moves only inside the machine, at each I/O cycle and in waits, on either clock (a real
// clock also waits for the host at each frame). At every platform call, due raster and keyboard
// events are carried out and, while the interrupt flag is set, a pending interrupt enters the
// handler that its vector points at.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/bios_video.h"
#include "platform/virtual_pc/clock.h"
#include "platform/virtual_pc/dos.h"
#include "platform/virtual_pc/interrupt_controller.h"
#include "platform/virtual_pc/keyboard_controller.h"
#include "platform/virtual_pc/memory.h"
#include "platform/virtual_pc/port_map.h"
#include "platform/virtual_pc/vga.h"

namespace vpc {

struct MachineConfig {
    Timing timing = Timing::virtual_time;
    uint32_t conventional_kib = 640;
    std::filesystem::path folder = ".";
    std::ostream* standard_output = nullptr;  // DOS function 09h; nullptr: the host's stdout
    Nanoseconds io_cycle = 1000;              // virtual time taken by one port access
    // Real time: the host's moment of power-on; by default the machine's construction. A host
    // that sets up its window first gives the moment it started, so that the first frames'
    // time is not spent again after it.
    std::optional<std::chrono::steady_clock::time_point> power_on;
};

// What the host sees of a running machine. All calls come from inside platform calls.
class MachineObserver {
public:
    virtual ~MachineObserver() = default;
    virtual void vertical_retrace_start(uint64_t /*frame*/) {}
    virtual void display_start(uint64_t /*frame*/) {}
    // The display period after retrace `frame` is over (RasterListener::display_end): what the
    // beam drew in it, with the changes made under the beam, can be rendered now.
    virtual void display_end(uint64_t /*frame*/) {}
    // Real time only, once a frame: the host's clock has not reached machine time `until` yet
    // (Clock::host_time). The host sleeps until then, handling its own events meanwhile; it may
    // return early, and the machine then runs ahead of the host until the next frame.
    virtual void idle_until(Nanoseconds until);
};

// How a run of the system ended.
struct RunResult {
    enum class End { terminated, powered_off, returned } end = End::returned;
    uint8_t status = 0;  // DOS function 4Ch's status when terminated
};

// Thrown by DOS function 4Ch to unwind the system code back to Machine::run.
struct ProgramTerminated {
    uint8_t status;
};
// Thrown from a platform call after power_off(), to end a run from the host.
struct PoweredOff {};

// One entry of the interrupt-flag log: a platform call, or the system's word that it is about to
// touch state shared with an interrupt handler (pc::shared_state_access).
struct FlagRecord {
    enum class Kind : uint8_t { call, disable_interrupts, enable_interrupts, shared_state } kind;
    bool interrupt_flag;                   // as it stood when the call or access began
    bool in_handler;                       // made by an interrupt handler the machine had entered
    const char* call = nullptr;            // calls: the pc.h function
    const volatile void* state = nullptr;  // shared_state: the object touched
};

struct PortAccess {
    enum class Kind : uint8_t { read, write } kind;
    uint16_t port;
    uint8_t value;
    Nanoseconds time;
};

class Machine : private MemoryBus, private RasterListener {
public:
    explicit Machine(MachineConfig config = {});
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs `entry` (the system's main) until it terminates through DOS, the host powers off, or
    // it returns.
    RunResult run(void (*entry)());

    void set_observer(MachineObserver* observer) { observer_ = observer; }
    // Ends the run at the next platform call.
    void power_off() { power_off_requested_ = true; }

    // Units, for hosts and tests.
    Memory& memory() { return memory_; }
    Dos& dos() { return dos_; }
    Vga& vga() { return vga_; }
    BiosVideo& bios_video() { return bios_video_; }
    KeyboardController& keyboard() { return keyboard_; }
    InterruptController& interrupt_controller() { return pic_; }
    const Clock& clock() const { return clock_; }
    const MachineConfig& config() const { return config_; }

    // Real time: the host's clock moved so that machine time `t` is due now (Clock::bring_forward).
    void bring_host_clock_forward(Nanoseconds t) { clock_.bring_forward(t); }
    Nanoseconds now() const { return clock_.now(); }
    // Lets time pass until `t`, carrying out events and delivering interrupts on the way.
    void advance_to(Nanoseconds t);
    // Carries out every event due by now and delivers pending interrupts (a platform call's entry).
    void service();

    // Processor
    bool interrupt_flag() const { return interrupt_flag_; }
    void set_interrupt_flag(bool enabled);

    // Port bus
    uint8_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);
    void wait_port(uint16_t port, uint8_t mask, uint8_t awaited);
    uint64_t port_reads(uint16_t port) const;  // reads of `port` since power-on

    // A log of every port access, for tests; off unless enabled.
    void set_port_logging(bool enabled) { port_logging_ = enabled; }
    const std::vector<PortAccess>& port_log() const { return port_log_; }
    void clear_port_log() { port_log_.clear(); }

    // The interrupt flag at every platform call and every access to shared state, for tests; off
    // unless enabled.
    void set_flag_logging(bool enabled) { flag_logging_ = enabled; }
    const std::vector<FlagRecord>& flag_log() const { return flag_log_; }
    void clear_flag_log() { flag_log_.clear(); }
    void note_flag(FlagRecord::Kind kind, const char* call, const volatile void* state = nullptr) {
        if (flag_logging_) flag_log_.push_back({kind, interrupt_flag_, in_service_, call, state});
    }

    // Memory bus (processor view)
    uint8_t read_memory(uint16_t segment, uint16_t offset) { return read_byte(linear_address(segment, offset)); }
    void write_memory(uint16_t segment, uint16_t offset, uint8_t value) {
        write_byte(linear_address(segment, offset), value);
    }
    uint8_t read_byte(uint32_t linear) override;
    void write_byte(uint32_t linear, uint8_t value) override;
    // `count` bytes from `linear` upwards (linear + count at most 1 MiB), as that many byte
    // accesses in ascending order: plain memory moves as one memcpy, the video window through the
    // VGA's block path.
    void read_block(uint32_t linear, uint8_t* bytes, uint32_t count);
    void write_block(uint32_t linear, const uint8_t* bytes, uint32_t count);

    // Interrupt entries: system handlers get far addresses in the BIOS segment.
    pc::FarAddress register_handler(pc::InterruptHandler handler);
    pc::FarAddress vector(uint8_t number) const;
    static constexpr pc::FarAddress bios_keyboard_handler{0xF000, 0xE987};
    static constexpr pc::FarAddress bios_iret{0xF000, 0xFF53};

    // The machine that platform/pc.h calls reach: the one constructed last and still alive.
    static Machine& current();
    static bool has_current();

    // Frames: the number of vertical retraces that have begun since power-on.
    uint64_t frames() const { return frames_; }

    // Goes up with every write that can change what the screen shows (VGA ports, the video
    // window, BIOS video calls), so that a host can skip rendering a frame equal to the last. A
    // block write into the window counts once; what it wrote: Vga::written_range().
    uint64_t display_writes() const { return display_writes_; }
    void note_display_write() { ++display_writes_; }

private:
    void vertical_retrace_start(uint64_t frame) override;
    void display_start(uint64_t frame) override;
    void display_end(uint64_t frame) override;

    void run_due_events();
    void deliver_interrupts();
    void enter_interrupt(pc::FarAddress target);
    void bios_keyboard_interrupt();
    void io_cycle();
    Nanoseconds earliest_event() const;
    bool interrupt_deliverable() const;
    void check_power();
    // Real time: waits until the host reaches machine time `until`.
    void pace(Nanoseconds until);
    // How far machine time may run ahead of the host's where no retrace paces it.
    static constexpr Nanoseconds longest_lead = 100'000'000;

    MachineConfig config_;
    Clock clock_;
    Memory memory_;
    InterruptController pic_;
    KeyboardController keyboard_;
    Vga vga_;
    BiosVideo bios_video_;
    Dos dos_;
    std::vector<TimedDevice*> devices_;
    PortMap ports_;

    MachineObserver* observer_ = nullptr;
    bool interrupt_flag_ = true;
    bool in_service_ = false;
    bool power_off_requested_ = false;
    bool port_logging_ = false;
    bool flag_logging_ = false;
    std::vector<FlagRecord> flag_log_;
    std::vector<PortAccess> port_log_;
    // Reads of each of the 65,536 ports, zeroed by calloc: fresh pages, no pass over 512 KiB
    // (the picture report builds a machine for each picture it reads).
    struct FreeCounts {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint64_t[], FreeCounts> port_read_counts_;
    std::vector<pc::InterruptHandler> handlers_;
    uint64_t frames_ = 0;
    uint64_t display_writes_ = 0;
    Machine* previous_current_ = nullptr;
};

}  // namespace vpc
