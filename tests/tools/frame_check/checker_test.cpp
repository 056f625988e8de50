// intro-frame-check's own verdicts: it finds a frame that differs and names it, holds a
// screenshot to its own frame, prints a PNG's hash for other tests, and tells bad usage (and a
// log that is none) apart.
#include <gtest/gtest.h>

#include "runs.h"
#include "tests/support/scratch_folder.h"

namespace frame_check_test {
namespace {

class Checker : public ::testing::Test {
protected:
    test_support::ScratchFolder scratch;
    fs::path dir = scratch.path();
    fs::path log = dir / "frames.jsonl", mkv = dir / "run.mkv", shot = dir / "shot.png";

    void SetUp() override {
        test_process::Result r = run(player, {"--headless", "-C", samples.string(), "--frame-log", log.string(),
                                              "--record", mkv.string(), "--screenshot", "200:" + shot.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string line_of(uint64_t frame) {
        std::string text = read_text(log), key = "{\"frame\":" + std::to_string(frame) + ",";
        size_t at = text.find(key);
        return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
    }
};

TEST_F(Checker, AFrameThatDiffersIsNamedWithBothHashes) {
    ASSERT_EQ(run(checker, {"--log", log.string(), "--recording", mkv.string()}).status, 0);
    // The log says frame 200, in the first picture's hold, showed something else.
    std::string text = read_text(log), line = line_of(200);
    ASSERT_FALSE(line.empty());
    std::string doctored = line;
    size_t at = doctored.find("\"screen\":\"") + 10;
    doctored[at] = doctored[at] == '0' ? '1' : '0';
    text.replace(text.find(line), line.size(), doctored);
    fs::path bad = dir / "doctored.jsonl";
    std::ofstream(bad) << text;
    test_process::Result r = run(checker, {"--log", bad.string(), "--recording", mkv.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("frame 200 differ: frame 200 is " + doctored.substr(at, 16)), std::string::npos) << r.out;
}

TEST_F(Checker, AScreenshotIsHeldToItsOwnFrameAndHashedForOtherTests) {
    EXPECT_EQ(run(checker, {"--log", log.string(), "--screenshot", "200:" + shot.string()}).status, 0);
    test_process::Result wrong = run(checker, {"--log", log.string(), "--screenshot", "400:" + shot.string()});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("frame 400 is"), std::string::npos) << wrong.out;
    test_process::Result hash = run(checker, {"--hash", shot.string()});
    EXPECT_EQ(hash.status, 0);
    EXPECT_NE(line_of(200).find("\"screen\":\"" + hash.out.substr(0, 16) + "\""), std::string::npos) << hash.out;
    EXPECT_EQ(hash.out.size(), 17u);  // 16 hex digits and a newline
}

TEST_F(Checker, ARecordingCutShortIsAFaultAndBadUsageIsStatus2) {
    // The first half of the file: the frames it still holds end before the log does.
    fs::path cut = dir / "cut.mkv";
    std::string bytes = read_text(mkv);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    test_process::Result r = run(checker, {"--log", log.string(), "--recording", cut.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the log at 608"), std::string::npos) << r.out;

    EXPECT_EQ(run(checker, {}).status, 2);
    EXPECT_EQ(run(checker, {"--log", log.string()}).status, 2);
    EXPECT_EQ(run(checker, {"--log", log.string(), "--recording", mkv.string(), "--against", mkv.string()}).status, 2);
    EXPECT_EQ(run(checker, {"--log", log.string(), "--screenshot", "x:" + shot.string()}).status, 2);
    // What is no frame log is not read to its end: a line with no end, and an endless run of empty
    // lines (each stopped after a minute, as a failure, if the checker reads on).
    const std::string then_check = " --screenshot 200:" + shot.string();
    const std::pair<std::string, std::string> endless[] = {
        {"timeout 60 " + checker + " --log /dev/zero" + then_check, "/dev/zero:1: a line longer than 65536 bytes"},
        {"yes '' | timeout 60 " + checker + " --log /dev/stdin" + then_check, "goes on past 67108864 bytes"},
    };
    for (const auto& [command, said] : endless) {
        test_process::Result r = run("/bin/sh", {"-c", command});
        EXPECT_EQ(r.status, 2) << command << "\n" << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << command << "\n" << r.err;
    }
    // A lossy recording cannot be held to the hashes: it needs a reference.
    fs::path mp4 = dir / "run.mp4";
    ASSERT_EQ(run(player, {"--headless", "-C", samples.string(), "--record", mp4.string()}).status, 0);
    test_process::Result lossy = run(checker, {"--log", log.string(), "--recording", mp4.string()});
    EXPECT_EQ(lossy.status, 2);
    EXPECT_NE(lossy.out.find("--against"), std::string::npos) << lossy.out;
}

}  // namespace
}  // namespace frame_check_test
