// One DOS program's run under DOSBox, as every test here makes it: a fresh folder mounted as C:
// with the program copied in, DOSBox started on the autoexec's commands, files awaited as the
// program writes them, its report read as "name=value" lines, and DOS's own shell tried after it.
// The checks return an AssertionResult carrying DOSBox's log, so that a test asserts on them in
// its own words.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dosbox/dosbox_session.h"
#include "tests/dosbox/test_folder.h"

namespace intro_test {

// A report's lines: name, then the value as the program wrote it (hexadecimal digits).
using Facts = std::map<std::string, std::string>;

inline Facts parse_facts(const std::string& text) {
    Facts facts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t equals = line.find('=');
        if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return facts;
}

// A value written as pairs of hexadecimal digits, byte by byte.
inline std::vector<uint8_t> hex_bytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Bytes as pairs of hexadecimal digits, as the DOS programs' reports write them.
inline std::string hex_text(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}
inline std::string hex_text(const std::vector<uint8_t>& bytes) { return hex_text(bytes.data(), bytes.size()); }

// What the autoexec writes once the program has returned to DOS.
inline const char* const ended_file = "ENDED.TXT";

class ProgramRun {
public:
    // `program` is the build's DOS program; it is copied into the folder as `installed_name`
    // (empty: its own name). The autoexec runs it, then writes ENDED.TXT.
    ProgramRun(const std::string& label, const std::string& program, const std::string& installed_name = {})
        : folder_(label), name_(installed_name.empty() ? program : installed_name) {
        folder_.copy_in(com_program(program), name_);
        commands_ = {name_, std::string("echo done>") + ended_file};
    }

    // Before start(): the autoexec's commands after "c:" in place of the program's run, and
    // DOSBox's emulated adapter (its `machine` setting, e.g. "vgaonly").
    void set_commands(std::vector<std::string> commands) { commands_ = std::move(commands); }
    void set_machine(std::string machine) { machine_ = std::move(machine); }

    TestFolder& folder() { return folder_; }
    dosbox::Session& session() { return *session_; }

    // Starts DOSBox on the folder as it is now: the files a test adds go in before this.
    ::testing::AssertionResult start() {
        session_ = std::make_unique<dosbox::Session>(folder_.path(), commands_, cycles_, machine_);
        if (session_->start()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "DOSBox did not start: " << session_->error();
    }

    // True once the program (or the autoexec) has written `file`; `what` says what its absence means.
    ::testing::AssertionResult wait_for(const std::string& file, std::chrono::milliseconds timeout,
                                        const std::string& what) {
        if (session_->wait_for_file(file, timeout)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name_ << ": " << what << " (no " << file << ")\n" << session_->log();
    }

    // The program has returned to DOS.
    ::testing::AssertionResult ended(std::chrono::milliseconds timeout) {
        return wait_for(ended_file, timeout, "did not end");
    }

    // The report `file`, complete when its last line is "end=1". Fails, with what was there,
    // when the file is missing or cut short.
    ::testing::AssertionResult report(const std::string& file, Facts& facts) const {
        std::string text = folder_.read(file);
        facts = parse_facts(text);
        auto end = facts.find("end");
        if (end != facts.end() && end->second == "1") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << file << " is missing or incomplete:\n" << text;
    }

    // After the program, the DOS shell takes typed keys: a program that kept the keyboard
    // vector would leave it deaf. Then DOSBox is told to exit.
    ::testing::AssertionResult shell_takes_keys() {
        bool typed = session_->type_line("echo typed>typed.txt") && session_->wait_for_file("TYPED.TXT", timeout_);
        bool exited = exit_dos();
        if (!typed) return ::testing::AssertionFailure() << "the DOS shell took no keys after " << name_ << " ended";
        if (!exited) return ::testing::AssertionFailure() << "DOSBox did not take the typed exit";
        return ::testing::AssertionSuccess();
    }

    // Types "exit" at the DOS prompt and waits for DOSBox to end.
    bool exit_dos() {
        session_->type_line("exit");
        return session_->wait_for_exit(timeout_);
    }

private:
    static constexpr std::chrono::seconds timeout_{30};

    static constexpr int cycles_ = 30000;

    TestFolder folder_;
    std::string name_;
    std::vector<std::string> commands_;
    std::string machine_;
    std::unique_ptr<dosbox::Session> session_;
};

}  // namespace intro_test
