// The port bus: each claimed port reaches its device, an unclaimed one floats, and a port is
// claimed once.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/port_map.h"

namespace {

class Latch : public vpc::PortDevice {
public:
    uint8_t read_port(uint16_t port) override { return static_cast<uint8_t>(value + (port & 1)); }
    void write_port(uint16_t, uint8_t v) override { value = v; }
    uint8_t value = 0;
};

TEST(PortMap, APortIsClaimedOnceAndFoundInItsRangeOnly) {
    vpc::PortMap map;
    Latch a, b;
    map.claim(0x100, 0x103, a);
    map.claim(0x104, 0x104, b, vpc::PortMap::Writes::display);
    EXPECT_THROW(map.claim(0x103, 0x105, b), std::logic_error);
    EXPECT_THROW(map.claim(0x200, 0x1FF, b), std::logic_error);
    struct Case {
        uint16_t port;
        const vpc::PortDevice* device;
    } cases[] = {{0xFF, nullptr}, {0x100, &a}, {0x103, &a}, {0x104, &b}, {0x105, nullptr}};
    for (const Case& c : cases) {
        const vpc::PortMap::Claim* claim = map.find(c.port);
        EXPECT_EQ(claim != nullptr ? claim->device : nullptr, c.device) << std::hex << c.port;
    }
    EXPECT_EQ(map.find(0x104)->writes, vpc::PortMap::Writes::display);
}

TEST(PortMap, TheMachinesDevicesAnswerOnTheirPortsAndOnlyTheVgaCountsAsADisplayWrite) {
    vpc::Machine machine;
    struct Case {
        uint16_t port;
        uint8_t value;
        bool reads_back;  // the register reads back what was written
        bool display;
    } cases[] = {
        {pc::port::pic_data, 0xB8, true, false},        // interrupt mask
        {pc::port::sequencer_index, 0x02, true, true},  // VGA index registers read back
        {pc::port::graphics_index, 0x05, true, true},
        {pc::port::system_control, 0x00, false, false},  // keyboard controller: no display write
        {0x0378, 0x55, false, false},                    // a printer port nobody models
    };
    for (const Case& c : cases) {
        uint64_t before = machine.display_writes();
        machine.write_port(c.port, c.value);
        EXPECT_EQ(machine.display_writes() - before, c.display ? 1u : 0u) << std::hex << c.port;
        if (c.reads_back) {
            EXPECT_EQ(machine.read_port(c.port), c.value) << std::hex << c.port;
        }
    }
    EXPECT_EQ(machine.read_port(0x0378), 0xFF);  // the bus floats
}

}  // namespace
