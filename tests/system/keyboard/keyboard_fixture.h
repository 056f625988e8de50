// A software PC with the keyboard module's state as at load, for the keyboard tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/virtual_pc/key_table.h"
#include "platform/virtual_pc/machine.h"
#include "system/keyboard/key_input.h"
#include "system/keyboard/keyboard.h"

namespace keyboard_test {

inline void reset_keyboard_module() {
    std::memset(intro::key_state, 0, sizeof intro::key_state);
    std::memset(intro::key_queue, 0, sizeof intro::key_queue);
    intro::key_count = 0;
    intro::saved_key_vector[0] = 0;
    intro::saved_key_vector[1] = 0;
    intro::line_length = 0;
    intro::quit_latch = 0;
}

inline const vpc::KeyInfo& key(const char* name) {
    const vpc::KeyInfo* info = vpc::find_key(name);
    if (info == nullptr) ADD_FAILURE() << "no key called " << name;
    static const vpc::KeyInfo none{"", 0, false, false};
    return info != nullptr ? *info : none;
}

inline std::vector<uint8_t> pending_queue() {
    return std::vector<uint8_t>(intro::key_queue, intro::key_queue + intro::key_count);
}

class KeyboardFixture : public ::testing::Test {
protected:
    vpc::MachineConfig machine_config;  // a fixture may change it before SetUp

    void SetUp() override {
        reset_keyboard_module();
        machine_ = std::make_unique<vpc::Machine>(machine_config);
    }
    void TearDown() override {
        machine_.reset();
        reset_keyboard_module();
    }

    vpc::Machine& machine() { return *machine_; }
    vpc::KeyboardController& keyboard() { return machine_->keyboard(); }

    // Bytes from the keyboard, handled by whatever vector 09h points at before this returns.
    void feed(std::initializer_list<uint8_t> bytes) {
        keyboard().send_bytes(bytes);
        machine().service();
    }

private:
    std::unique_ptr<vpc::Machine> machine_;
};

// The same with the system's keyboard handler in the vector from start to end.
class HandlerFixture : public KeyboardFixture {
protected:
    void SetUp() override {
        KeyboardFixture::SetUp();
        intro::install_keyboard_handler();
    }
    void TearDown() override {
        intro::restore_keyboard_handler();
        KeyboardFixture::TearDown();
    }
};

}  // namespace keyboard_test
